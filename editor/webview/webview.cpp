#include "webview.h"

#include "platform/browser.h"

namespace BrevaneQZ {

namespace {

// The page's sequence numbers are whole numbers that a script's number holds exactly.
constexpr int64_t kMaxSequence = (int64_t{1} << 53) - 1;

bool readSequence(const nlohmann::json& id, int64_t& out) {
    if (id.is_number_unsigned()) {
        const auto value = id.get<uint64_t>();
        if (value > static_cast<uint64_t>(kMaxSequence)) return false;
        out = static_cast<int64_t>(value);
        return true;
    }
    if (id.is_number_integer()) {
        const auto value = id.get<int64_t>();
        if (value < 0 || value > kMaxSequence) return false;
        out = value;
        return true;
    }
    return false;
}

}  // namespace

std::string scriptJson(const nlohmann::json& value) {
    return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

Webview::~Webview() {
    for (auto it = destroyCallbacks.rbegin(); it != destroyCallbacks.rend(); ++it) (*it)(this);
}

void Webview::whenDestroyed(std::function<void(Webview*)> callback) {
    destroyCallbacks.push_back(std::move(callback));
}

void Webview::BindScriptFunction(const std::string& name, ScriptFunction handler) {
    auto [it, inserted] = functions.insert_or_assign(name, std::move(handler));
    if (inserted) names.push_back(name);
}

bool Webview::isBound(std::string_view name) const { return functions.find(name) != functions.end(); }

void* Webview::BrowserWindowHandle() const { return browser ? browser->windowHandle() : nullptr; }

void Webview::EvaluateScript(const std::string& script) {
    if (browser) browser->evaluateScript(script);
}

void Webview::CallPageFunction(std::string_view name, const Json& argument) {
    EvaluateScript("(function(f){if(typeof f==='function')f(" + scriptJson(argument) + ");})(window[" +
                   scriptJson(std::string(name)) + "]);");
}

std::string Webview::startupScript() const {
    // Each call gets its promise in window._rpc under a fresh id; the answer script resolves and
    // removes it. WebView2 and WebKit offer different message ports; the page sees neither.
    return "(function(){"
           "window._rpc=window._rpc||{};var seq=0;"
           "function post(text){"
           "if(window.chrome&&window.chrome.webview)window.chrome.webview.postMessage(text);"
           "else window.webkit.messageHandlers.brevaneqz.postMessage(text);}"
           "function bind(name){window[name]=function(){"
           "var params=Array.prototype.slice.call(arguments);var id=++seq;"
           "return new Promise(function(resolve,reject){"
           "window._rpc[id]={resolve:resolve,reject:reject};"
           "post(JSON.stringify({id:id,method:name,params:params}));});};}"
           "var names=" +
           scriptJson(names) +
           ";for(var i=0;i<names.length;i++)bind(names[i]);})();";
}

bool Webview::call(const std::string& name, const Json& arguments, Json& reply, int64_t sequence) {
    const auto it = functions.find(name);
    if (it == functions.end()) return false;
    // A copy: the handler may rebind its own name while it runs.
    const ScriptFunction handler = it->second;
    try {
        reply = handler(this, sequence, name, arguments);
    } catch (...) {
        reply = nullptr;
    }
    return true;
}

std::string Webview::handleMessage(std::string_view message) {
    try {
        const auto call = Json::parse(message, nullptr, false);
        if (!call.is_object()) return {};
        const auto id = call.find("id");
        const auto method = call.find("method");
        int64_t sequence = 0;
        if (id == call.end() || !readSequence(*id, sequence)) return {};
        if (method == call.end() || !method->is_string()) return {};
        const auto params = call.find("params");
        // A call whose arguments are not an array is answered without running its function.
        Json reply;
        const auto& name = method->get_ref<const std::string&>();
        if (params == call.end() || !params->is_array()) {
            if (!isBound(name)) return {};
        } else if (!this->call(name, *params, reply, sequence)) {
            return {};
        }
        const auto n = std::to_string(sequence);
        return "window._rpc[" + n + "].resolve(" + scriptJson(reply) + "); delete window._rpc[" + n + "]";
    } catch (...) {
        // Only memory exhaustion gets here; the page's promise then stays open.
        return {};
    }
}

void Webview::setBrowser(Platform::Browser* newBrowser) { browser = newBrowser; }

}  // namespace BrevaneQZ

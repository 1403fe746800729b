#pragma once
// The page side of the editor: the script functions bound by name, the call protocol the page
// speaks and the calls made into the page. Plain C++ over the browser seam, so the protocol is
// tested without a browser. Everything here runs on the host's UI thread.
//
// A call from the page is the web message {"id": n, "method": name, "params": [...]}; the answer
// is the script "window._rpc[n].resolve(reply); delete window._rpc[n]" run in the page. The
// script that defines the page's functions runs at the start of every document.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace BrevaneQZ {

namespace Platform {
class Browser;
}

class Webview {
public:
    using Json = nlohmann::json;
    // (web view, the call's sequence number, the function's name, the argument array) -> reply.
    using ScriptFunction = std::function<Json(Webview* webview, int64_t sequence, const std::string& name,
                                              const Json& arguments)>;

    Webview() = default;
    // Runs the destruction callbacks, latest first.
    ~Webview();
    Webview(const Webview&) = delete;
    Webview& operator=(const Webview&) = delete;

    // Runs `callback` when this web view is destroyed, so that whoever keeps a pointer to it (a
    // parameter subscription) lets it go with the page.
    void whenDestroyed(std::function<void(Webview*)> callback);

    // A later binding of the same name replaces the earlier one.
    void BindScriptFunction(const std::string& name, ScriptFunction handler);
    bool isBound(std::string_view name) const;
    // The names in the order they were first bound.
    const std::vector<std::string>& boundNames() const { return names; }

    // The browser's window (an HWND on Windows, an X11 window id on Linux), or null.
    void* BrowserWindowHandle() const;

    // Runs a script in the page; dropped while there is no browser.
    void EvaluateScript(const std::string& script);
    // Calls the page's global function `name` with one argument, when the page defines it.
    void CallPageFunction(std::string_view name, const Json& argument);

    // The script that defines window._rpc and one global function per bound name.
    std::string startupScript() const;
    // A web message from the page in, the script that answers it out; empty for no answer (a
    // message that is not a call, or a name without handler). Never throws.
    std::string handleMessage(std::string_view message);
    // Calls a bound function directly; a handler that throws answers null. False for an unbound name.
    bool call(const std::string& name, const Json& arguments, Json& reply, int64_t sequence = 0);

    // The browser the scripts go to; null detaches it. Not owned.
    void setBrowser(Platform::Browser* browser);

private:
    std::map<std::string, ScriptFunction, std::less<>> functions;
    std::vector<std::string> names;
    std::vector<std::function<void(Webview*)>> destroyCallbacks;
    Platform::Browser* browser = nullptr;
};

// JSON text safe to place in a script: only ASCII (so U+2028 and U+2029 are escaped), invalid
// UTF-8 replaced by U+FFFD. Never throws.
std::string scriptJson(const nlohmann::json& value);

}  // namespace BrevaneQZ

#pragma once
// Calls script functions exactly as the page does: a web message in, the answering script out,
// the reply read back from that script.

#include "editor/webview/webview.h"
#include "platform/browser.h"

#include <optional>
#include <string>
#include <vector>

namespace BrevaneQZ::Testing {

// Records what the web view sends to the page.
class RecordingBrowser final : public Platform::Browser {
public:
    void navigate(const std::string& url, const std::string& script) override {
        pageUrl = url;
        startupScript = script;
    }
    void showNotice(const std::string& text) override { notice = text; }
    void evaluateScript(const std::string& script) override { scripts.push_back(script); }
    void resize(int32_t w, int32_t h) override {
        width = w;
        height = h;
    }
    void setScale(double s) override { scale = s; }
    void* windowHandle() const override { return window; }

    std::string pageUrl, startupScript, notice;
    std::vector<std::string> scripts;
    int32_t width = 0, height = 0;
    double scale = 0.0;
    void* window = nullptr;
};

// The reply inside an answer script, or nothing when the text is not one.
inline std::optional<nlohmann::json> replyOfAnswer(const std::string& script) {
    const std::string open = ".resolve(", close = "); delete window._rpc[";
    const auto begin = script.find(open);
    const auto end = script.rfind(close);
    if (begin == std::string::npos || end == std::string::npos || end < begin) return std::nullopt;
    const auto text = script.substr(begin + open.size(), end - begin - open.size());
    auto reply = nlohmann::json::parse(text, nullptr, false);
    if (reply.is_discarded()) return std::nullopt;
    return reply;
}

// Calls `name` with the argument array given as JSON text ("[1, \"a\"]"); nothing when the web
// view gives no answer.
inline std::optional<nlohmann::json> callScript(Webview& webview, const std::string& name,
                                                const std::string& paramsJson = "[]", int64_t id = 1) {
    const auto message = "{\"id\":" + std::to_string(id) + ",\"method\":" + nlohmann::json(name).dump() +
                         ",\"params\":" + paramsJson + "}";
    const auto answer = webview.handleMessage(message);
    if (answer.empty()) return std::nullopt;
    return replyOfAnswer(answer);
}

}  // namespace BrevaneQZ::Testing

#pragma once
// The embedded browser that shows the editor page: one backend per platform, a helper process
// running WebKitGTK on Linux (the host's process loads no toolkit) and WebView2 on Windows. Every
// call and callback happens on the host's UI thread.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace Steinberg {
class IPlugFrame;
}

namespace BrevaneQZ::Platform {

struct BrowserOptions {
    int32_t width = 1040;  // pixels
    int32_t height = 640;
    double scale = 1.0;    // the page's zoom: logical pixels to pixels
};

class BrowserClient {
public:
    // The browser can navigate; until then navigate and evaluateScript are dropped.
    virtual void browserReady() = 0;
    // A web message from a page; sourceUrl is the URL of the document that sent it.
    virtual void browserMessage(std::string_view message, std::string_view sourceUrl) = 0;
    // The browser is gone (its process died, or it failed after creation); the view stays empty
    // unless the client starts another. Said from inside the browser's own calls: the client
    // keeps it until later.
    virtual void browserLost() = 0;

protected:
    ~BrowserClient() = default;
};

class Browser {
public:
    virtual ~Browser() = default;

    // Loads the page at pageUrl (a file URL) with startupScript running at the start of every
    // document. Only that page may load: any other navigation, new window or frame is refused.
    virtual void navigate(const std::string& pageUrl, const std::string& startupScript) = 0;
    // Shows a short text instead of a page (no scripts run); also after the browser was lost,
    // where the platform can draw one without it.
    virtual void showNotice(const std::string& text) = 0;
    virtual void evaluateScript(const std::string& script) = 0;
    virtual void resize(int32_t width, int32_t height) = 0;
    virtual void setScale(double scale) = 0;
    // The browser's window (HWND, or the X11 window id), or null before it exists.
    virtual void* windowHandle() const = 0;
    // Whether a new browser may work where this one was lost: true where the loss is a process
    // that ended (Linux), false where it is the runtime failing (Windows shows why instead).
    virtual bool restartsAfterLoss() const { return false; }
};

// Creates the browser inside parent (HWND on Windows, X11 window id on Linux). On Linux the host's
// frame must offer a run loop; the helper's socket is served on the module's, which the view
// offers while attached (ViewRunLoop in ui_timer.h). Null when no browser can be had (no run loop,
// the helper missing): the view then stays empty and the plug-in keeps working. Says why on
// stderr. On Windows a missing or failing WebView2 runtime still gives a browser, whose window
// shows a notice saying so and which never becomes ready.
std::unique_ptr<Browser> createBrowser(void* parent, Steinberg::IPlugFrame* frame, const BrowserOptions& options,
                                       BrowserClient& client);

}  // namespace BrevaneQZ::Platform

#pragma once
// The plug-in's window as a web page: an SDK editor view that, while attached to the host's
// window, runs a browser there, binds the page's script functions and loads the bundle's page.
// A browser that cannot be had leaves the view empty and the plug-in working; one whose process
// ends while the view is attached is started again, a few times a minute at most.

#include "bindings.h"
#include "webview.h"

#include "platform/browser.h"
#include "platform/ui_timer.h"

#include "base/source/timer.h"
#include "public.sdk/source/vst/vsteditcontroller.h"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace BrevaneQZ {

// The page the bundle ships: "Resources/index.html" one folder above the library's folder;
// empty when the library's path is unknown.
std::string bundlePagePath();

class WebviewPluginView : public Steinberg::Vst::EditorView,
                          public Platform::BrowserClient,
                          public Steinberg::ITimerCallback {
public:
    // A lost browser is started again this long after the loss, at most kMaxRestarts times in
    // kRestartWindow; after that the view says so until it is attached again.
    static constexpr Steinberg::uint32 kRestartDelayMs = 200;
    static constexpr int kMaxRestarts = 3;
    static constexpr std::chrono::seconds kRestartWindow{60};
    static constexpr char kKeepsFailingNotice[] = "the page's browser keeps failing; reopen the editor to try again";

    // bindings are borrowed and bound, in order, to each page the view shows. An empty pagePath
    // is the bundle's page.
    WebviewPluginView(Steinberg::Vst::EditController* controller, std::string title, std::vector<Bindings*> bindings,
                      Steinberg::ViewRect* size = nullptr, std::string pagePath = {});
    ~WebviewPluginView() override;

    Steinberg::tresult PLUGIN_API isPlatformTypeSupported(Steinberg::FIDString type) override;
    Steinberg::tresult PLUGIN_API attached(void* parent, Steinberg::FIDString type) override;
    void attachedToParent() override;
    void removedFromParent() override;

    // A scale not above 0 is ignored; else it is the page's zoom, now or once the browser exists.
    void applyBrowserScale(double scale);

    const std::string& pageUrl() const { return url; }
    // The page's web view while attached, else null.
    Webview* webview() const { return page.get(); }

    void browserReady() override;
    void browserMessage(std::string_view message, std::string_view sourceUrl) override;
    void browserLost() override;

    void onTimer(Steinberg::Timer* timer) override;

protected:
    // Sizes the browser's window to the view's pixels.
    void resizeBrowser(Steinberg::int32 width, Steinberg::int32 height);

private:
    // A fresh page and a browser for it; false when no browser could be had.
    bool openBrowser();
    void closeBrowser();
    void stopRestartTimer();

    std::string title;
    std::vector<Bindings*> bindings;
    std::string pagePath;
    std::string url;
    double browserScale = 1.0;
    std::unique_ptr<Webview> page;  // one per attachment, so that a page's subscriptions end with it
    std::unique_ptr<Platform::Browser> browser;
    // A lost browser is kept until the next loss or the view's removal: it may be reporting its
    // loss from inside one of its own calls. After the last restart it shows why the view is empty.
    std::unique_ptr<Platform::Browser> lostBrowser;
    Steinberg::IPtr<Steinberg::Timer> restartTimer;
    std::vector<std::chrono::steady_clock::time_point> restarts;  // within kRestartWindow
    // The plug frame's run loop, offered to the module's timers and browsers while attached.
    Platform::ViewRunLoop runLoop;
    bool creatingBrowser = false;
    bool readyWhileCreating = false;
    bool pageBound = false;
};

}  // namespace BrevaneQZ

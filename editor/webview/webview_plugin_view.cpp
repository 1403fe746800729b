#include "webview_plugin_view.h"

#include "platform/file_url.h"
#include "platform/module_path.h"
#include "platform/utf8_path.h"

#include "pluginterfaces/gui/iplugview.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace BrevaneQZ {

using namespace Steinberg;

namespace {

#ifdef _WIN32
const FIDString kPlatformType = kPlatformTypeHWND;
#else
const FIDString kPlatformType = kPlatformTypeX11EmbedWindowID;
#endif


// The address a document reports, without its query and fragment.
std::string_view documentAddress(std::string_view url) { return url.substr(0, url.find_first_of("?#")); }

}  // namespace

std::string bundlePagePath() {
    const std::string library = Platform::modulePath();
    if (library.empty()) return {};
    return Platform::utf8FromPath(Platform::pathFromUtf8(library).parent_path().parent_path() / "Resources" /
                                  "index.html");
}

WebviewPluginView::WebviewPluginView(Vst::EditController* controller, std::string title,
                                     std::vector<Bindings*> bindings, ViewRect* size, std::string pagePath)
    : EditorView(controller, size),
      title(std::move(title)),
      bindings(std::move(bindings)),
      pagePath(pagePath.empty() ? bundlePagePath() : std::move(pagePath)),
      url(this->pagePath.empty() ? std::string() : Platform::fileUrl(this->pagePath)) {}

WebviewPluginView::~WebviewPluginView() { closeBrowser(); }

tresult PLUGIN_API WebviewPluginView::isPlatformTypeSupported(FIDString type) {
    return type && std::strcmp(type, kPlatformType) == 0 ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API WebviewPluginView::attached(void* parent, FIDString type) {
    if (!parent || isAttached() || isPlatformTypeSupported(type) != kResultTrue) return kResultFalse;
    return EditorView::attached(parent, type);
}

void WebviewPluginView::attachedToParent() {
    EditorView::attachedToParent();
    runLoop.attach(plugFrame);
    // Reopening the editor retries, however often the browser failed before.
    restarts.clear();
    openBrowser();
}

bool WebviewPluginView::openBrowser() {
    page = std::make_unique<Webview>();
    pageBound = false;
    const Platform::BrowserOptions options{rect.getWidth(), rect.getHeight(), browserScale};
    creatingBrowser = true;
    readyWhileCreating = false;
    try {
        browser = Platform::createBrowser(systemWindow, plugFrame, options, *this);
    } catch (...) {
        browser = nullptr;
    }
    creatingBrowser = false;
    if (!browser) return false;
    page->setBrowser(browser.get());
    if (readyWhileCreating) browserReady();
    return true;
}

void WebviewPluginView::removedFromParent() {
    closeBrowser();
    // Timers on the frame's loop move to another view's, or wait, before the frame goes.
    runLoop.detach();
    EditorView::removedFromParent();
}

void WebviewPluginView::closeBrowser() {
    stopRestartTimer();
    if (page) page->setBrowser(nullptr);
    browser.reset();
    lostBrowser.reset();
    // The page's subscriptions go with its web view.
    page.reset();
}

void WebviewPluginView::stopRestartTimer() {
    if (restartTimer) restartTimer->stop();
    restartTimer = nullptr;
}

void WebviewPluginView::applyBrowserScale(double scale) {
    if (!(scale > 0.0)) return;
    browserScale = scale;
    if (browser) browser->setScale(scale);
}

void WebviewPluginView::resizeBrowser(int32 width, int32 height) {
    if (browser) browser->resize(width, height);
    else if (lostBrowser) lostBrowser->resize(width, height);
}

void WebviewPluginView::browserReady() {
    if (!browser) {
        readyWhileCreating = creatingBrowser;
        return;
    }
    if (pageBound || !page) return;
    pageBound = true;
    try {
        for (Bindings* each : bindings)
            if (each) each->Bind(page.get());
        std::error_code error;
        if (!pagePath.empty() && std::filesystem::is_regular_file(Platform::pathFromUtf8(pagePath), error)) {
            browser->navigate(url, page->startupScript());
        } else {
            const std::string where = pagePath.empty() ? std::string("Resources/index.html in the bundle") : pagePath;
            std::fprintf(stderr, "%s: no editor page at %s\n", title.c_str(), where.c_str());
            browser->showNotice(title + " cannot show its editor: the page belongs in " + where + ".");
        }
    } catch (...) {
        // Only memory exhaustion gets here: the view stays empty.
    }
}

void WebviewPluginView::browserMessage(std::string_view message, std::string_view sourceUrl) {
    // Only the bundle's own page may call the plug-in's functions.
    if (!page || !browser || url.empty() || documentAddress(sourceUrl) != url) return;
    const std::string answer = page->handleMessage(message);
    if (!answer.empty() && page) page->EvaluateScript(answer);
}

void WebviewPluginView::browserLost() {
    if (page) page->setBrowser(nullptr);
    if (!browser) return;
    const bool restart = browser->restartsAfterLoss();
    // The earlier lost one is on no stack any more.
    lostBrowser = std::move(browser);
    // Not from in here: the lost browser and its page may be inside their own calls.
    if (restart && !restartTimer) restartTimer = owned(Timer::create(this, kRestartDelayMs));
}

void WebviewPluginView::onTimer(Timer*) {
    stopRestartTimer();
    if (!isAttached() || browser) return;
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(restarts, [now](auto at) { return now - at >= kRestartWindow; });
    if (static_cast<int>(restarts.size()) >= kMaxRestarts) {
        std::fprintf(stderr, "%s: %s\n", title.c_str(), kKeepsFailingNotice);
        if (lostBrowser) lostBrowser->showNotice(kKeepsFailingNotice);
        return;
    }
    restarts.push_back(now);
    // A browser that could not even start counts as one more failure.
    if (!openBrowser() && !restartTimer) restartTimer = owned(Timer::create(this, kRestartDelayMs));
}

}  // namespace BrevaneQZ

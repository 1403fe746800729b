#include "fake_editor_platform.h"

#include <memory>

namespace BrevaneQZ {

namespace Testing {

FakeBrowser::~FakeBrowser() {
    auto& backend = fakeBrowserBackend();
    ++backend.destroyed;
    if (backend.browser == this) backend.browser = nullptr;
}

void FakeBrowser::navigate(const std::string& url, const std::string& script) {
    pageUrl = url;
    startupScript = script;
    calls.push_back("navigate");
}

void FakeBrowser::showNotice(const std::string& text) {
    notice = text;
    calls.push_back("notice");
}

void FakeBrowser::evaluateScript(const std::string& script) {
    scripts.push_back(script);
    calls.push_back("script");
}

void FakeBrowser::resize(int32_t w, int32_t h) {
    width = w;
    height = h;
    calls.push_back("resize " + std::to_string(w) + "x" + std::to_string(h));
}

void FakeBrowser::setScale(double s) {
    scale = s;
    calls.push_back("scale " + std::to_string(s));
}

bool FakeBrowser::restartsAfterLoss() const { return fakeBrowserBackend().restartable; }

FakeBrowserBackend& fakeBrowserBackend() {
    static FakeBrowserBackend backend;
    return backend;
}

FakeDisplay& fakeDisplay() {
    static FakeDisplay display;
    return display;
}

}  // namespace Testing

namespace Platform {

std::unique_ptr<Browser> createBrowser(void* parent, Steinberg::IPlugFrame*, const BrowserOptions& options,
                                       BrowserClient& client) {
    auto& backend = Testing::fakeBrowserBackend();
    backend.parent = parent;
    backend.options = options;
    backend.client = &client;
    if (backend.refuse) return nullptr;
    ++backend.created;
    auto browser = std::make_unique<Testing::FakeBrowser>();
    backend.browser = browser.get();
    if (backend.readyAtCreation) client.browserReady();
    return browser;
}

DisplayInfo displayUnderPointer() { return Testing::fakeDisplay().pointer; }

DisplayInfo displayOfWindow(void* window) {
    Testing::fakeDisplay().windowsAsked.push_back(window);
    return Testing::fakeDisplay().window;
}

}  // namespace Platform

}  // namespace BrevaneQZ

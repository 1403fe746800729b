#pragma once
// A browser backend and a display of the tests' own, linked in place of the platform's: the test
// decides whether a browser can be had and what the monitors report, and sees every call.

#include "platform/browser.h"
#include "platform/display.h"

#include <string>
#include <vector>

namespace BrevaneQZ::Testing {

// Records what the view asks of its browser, in order ("navigate", "notice", "script", "resize
// WxH", "scale S").
class FakeBrowser final : public Platform::Browser {
public:
    ~FakeBrowser() override;
    void navigate(const std::string& url, const std::string& script) override;
    void showNotice(const std::string& text) override;
    void evaluateScript(const std::string& script) override;
    void resize(int32_t width, int32_t height) override;
    void setScale(double scale) override;
    void* windowHandle() const override { return window; }
    bool restartsAfterLoss() const override;

    std::string pageUrl, startupScript, notice;
    std::vector<std::string> scripts;
    std::vector<std::string> calls;
    int32_t width = 0, height = 0;
    double scale = 0.0;
    void* window = reinterpret_cast<void*>(0x5eed);
};

struct FakeBrowserBackend {
    bool refuse = false;          // createBrowser answers null
    bool readyAtCreation = false;  // browserReady from inside createBrowser
    bool restartable = false;      // what its browsers answer to restartsAfterLoss
    int created = 0;
    int destroyed = 0;
    // Of the last creation.
    void* parent = nullptr;
    Platform::BrowserOptions options;
    Platform::BrowserClient* client = nullptr;
    FakeBrowser* browser = nullptr;  // null once destroyed
};

// Reset by each test's fixture.
FakeBrowserBackend& fakeBrowserBackend();

struct FakeDisplay {
    Platform::DisplayInfo pointer;             // what displayUnderPointer answers
    Platform::DisplayInfo window;              // what displayOfWindow answers
    std::vector<void*> windowsAsked;  // the windows displayOfWindow was asked about
};

FakeDisplay& fakeDisplay();

}  // namespace BrevaneQZ::Testing

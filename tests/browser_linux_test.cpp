// The Linux browser for real: the helper runs WebKitGTK under an X server of the test's own, its
// window is embedded in a host window, the socket is served from a run loop the test drives, and
// a fixture page calls the host's functions and reports what it got.

#include "browser_test_host.h"
#include "editor/webview/webview.h"
#include "platform/browser.h"
#include "platform/ui_timer.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>

namespace BrevaneQZ::Platform {
namespace {

using namespace Testing;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kHelper = "brevaneqz-webview";
constexpr uint32_t kPageColour = 0x22AA66;    // the fixture page's background
constexpr uint32_t kNoticeColour = 0x202226;  // the notice's background

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

const std::string& pageUrl() {
    static const std::string url = "file://" + std::string(BREVANEQZ_TEST_BUNDLE) + "/Contents/Resources/index.html";
    return url;
}

// The host side of one editor: the web view with the test's functions, the browser and what the
// page reported.
class PageHost final : public BrowserClient {
public:
    PageHost() {
        webview.BindScriptFunction("add", [](Webview*, int64_t, const std::string&, const Json& a) -> Json {
            return a.at(0).get<double>() + a.at(1).get<double>();
        });
        webview.BindScriptFunction("echo", [](Webview*, int64_t, const std::string&, const Json& a) { return a.at(0); });
        webview.BindScriptFunction("tick", [this](Webview*, int64_t, const std::string&, const Json&) -> Json {
            return ++ticks;
        });
        webview.BindScriptFunction("report", [this](Webview*, int64_t, const std::string&, const Json& a) -> Json {
            reports[a.at(0).get<std::string>()] = a.size() > 1 ? a[1] : Json();
            return true;
        });
    }

    bool open(const HostWindow& window, Steinberg::IPlugFrame* frame, const BrowserOptions& options = {}) {
        createdAt = Clock::now();
        browser = createBrowser(window.handle(), frame, options, *this);
        return browser != nullptr;
    }
    void close() {
        webview.setBrowser(nullptr);
        browser.reset();
    }

    void browserReady() override {
        readyMs = msSince(createdAt);
        webview.setBrowser(browser.get());
        if (notice.empty())
            browser->navigate(url, webview.startupScript());
        else
            browser->showNotice(notice);
    }
    void browserMessage(std::string_view message, std::string_view sourceUrl) override {
        if (sourceUrl != url) {
            ++foreignMessages;
            return;
        }
        if (!reports.count("loaded")) loadedMs = msSince(createdAt);
        const auto answer = webview.handleMessage(message);
        if (!answer.empty()) browser->evaluateScript(answer);
    }
    void browserLost() override {
        lost = true;
        webview.setBrowser(nullptr);
    }

    bool has(const std::string& key) const { return reports.count(key) > 0; }

    Webview webview;
    std::unique_ptr<Browser> browser;
    std::map<std::string, Json> reports;
    std::string url = pageUrl();
    std::string notice;  // shown instead of the page when set
    Clock::time_point createdAt;
    double readyMs = -1.0, loadedMs = -1.0;
    int64_t ticks = 0;
    int foreignMessages = 0;
    bool lost = false;
};

class RealBrowser : public XvfbSuite {
protected:
    void SetUp() override {
        XvfbSuite::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(window.valid());
        viewLoop.attach(&frame);
    }
    void TearDown() override {
        viewLoop.detach();
        EXPECT_EQ(loop.registrations(), 0u);
        EXPECT_EQ(loop.changesInCallbacks(), 0);
    }

    // Opens the page and serves the run loop until it has made its calls.
    void openPage(PageHost& host) {
        ASSERT_TRUE(host.open(window, &frame));
        ASSERT_TRUE(loop.serveUntil([&] { return host.has("calls") || host.lost; }, kLoadTimeout))
            << "the page did not load";
        ASSERT_FALSE(host.lost);
    }

    bool serveUntilReported(PageHost& host, const std::string& key, milliseconds timeout = kReplyTimeout) {
        return loop.serveUntil([&] { return host.has(key); }, timeout);
    }

    // The processes the test started besides the X server (the helper and, once it has ended,
    // WebKit's processes that it left behind).
    std::vector<pid_t> strayProcesses() const {
        auto all = childProcesses();
        std::erase(all, server->serverPid());
        return all;
    }

    HostWindow window{1040, 640};
    PollRunLoop loop;
    RunLoopPlugFrame frame{&loop};
    ViewRunLoop viewLoop;  // as the view offers its frame's loop while attached
};

TEST_F(RealBrowser, PageCallsTheHostHearsFromItAndFollowsItsSize) {
    PageHost host;
    openPage(host);
    std::printf("[ timing ] helper's window after %.0f ms, page's first call after %.0f ms\n", host.readyMs,
                host.loadedMs);

    const auto& loaded = host.reports["loaded"];
    EXPECT_EQ(loaded["href"], pageUrl());
    EXPECT_EQ(loaded["width"], 1040);
    EXPECT_EQ(loaded["height"], 640);
    const auto& calls = host.reports["calls"];
    EXPECT_EQ(calls["sum"], 5);
    EXPECT_EQ(calls["echoed"], true) << "text with quotes, U+2028 and non-ASCII came back changed";
    EXPECT_EQ(calls["unknown"], "no answer");
    EXPECT_EQ(calls["unboundIsUndefined"], true);
    std::printf("[ timing ] one call page -> handler -> page: %.3f ms\n", calls["roundTripMs"].get<double>());
    EXPECT_EQ(host.foreignMessages, 0);

    // The plug sits in the host's window.
    const auto plug = static_cast<XWindowId>(reinterpret_cast<uintptr_t>(host.browser->windowHandle()));
    EXPECT_NE(plug, 0u);
    EXPECT_EQ(window.children(), std::vector<XWindowId>{plug});

    host.webview.CallPageFunction("fromHost", Json{{"text", "from the host \u2028\u00e9"}});
    ASSERT_TRUE(serveUntilReported(host, "fromHost"));
    EXPECT_EQ(host.reports["fromHost"], (Json{{"text", "from the host \u2028\u00e9"}}));

    // A resize reaches the page, and the scale turns pixels into fewer CSS pixels.
    struct Step {
        int width, height;
        double scale;
        int cssWidth, cssHeight;
    };
    for (const Step step : {Step{800, 500, 1.0, 800, 500}, Step{800, 500, 2.0, 400, 250}, Step{1040, 640, 1.0, 1040, 640}}) {
        host.reports.erase("size");
        host.browser->resize(step.width, step.height);
        host.browser->setScale(step.scale);
        ASSERT_TRUE(loop.serveUntil(
            [&] { return host.has("size") && host.reports["size"]["width"] == step.cssWidth; }, kReplyTimeout))
            << step.width << " x " << step.height << " at " << step.scale;
        EXPECT_EQ(host.reports["size"]["height"], step.cssHeight);
    }

    loop.serveFor(milliseconds(300));  // let the page paint at its full size
    const auto artifacts = std::filesystem::path(BREVANEQZ_TEST_ARTIFACTS);
    std::filesystem::create_directories(artifacts);
    EXPECT_TRUE(window.writePng((artifacts / "browser-page.png").string()));
    EXPECT_GT(window.shareOfColour(kPageColour), 0.5) << "the page is not showing in the host's window";

    // Frames, windows, links and navigations away from the page are all refused.
    host.webview.CallPageFunction("tryToLeave", nullptr);
    ASSERT_TRUE(serveUntilReported(host, "stayed"));
    loop.serveFor(milliseconds(300));
    EXPECT_EQ(host.reports["stayed"], pageUrl());
    EXPECT_FALSE(host.has("escaped")) << host.reports["escaped"];
    EXPECT_EQ(host.foreignMessages, 0);

    host.close();
    EXPECT_EQ(loop.registrations(), 0u);
    EXPECT_TRUE(window.children().empty());
    EXPECT_TRUE(childProcesses(kHelper).empty());
}

TEST_F(RealBrowser, LoadsAPageWhosePathNeedsEscaping) {
    // A user's folder with a space, non-ASCII letters and a character URLs reserve.
    const auto folder = std::filesystem::path(BREVANEQZ_TEST_ARTIFACTS) / "Pl\u00fcg-ins & more";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::filesystem::copy(std::filesystem::path(BREVANEQZ_TEST_BUNDLE) / "Contents" / "Resources", folder);
    std::string url = "file://";
    for (const unsigned char c : (folder / "index.html").string()) {
        const bool plain = std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~';
        char escape[4];
        std::snprintf(escape, sizeof escape, "%%%02X", c);
        url += plain ? std::string(1, static_cast<char>(c)) : std::string(escape);
    }

    PageHost host;
    host.url = url;
    openPage(host);
    EXPECT_EQ(host.reports["loaded"]["href"], url);
    EXPECT_EQ(host.reports["calls"]["sum"], 5);
    EXPECT_EQ(host.foreignMessages, 0);
    host.close();
}

TEST_F(RealBrowser, AClickGivesThePageTheKeyboard) {
    PageHost host;
    openPage(host);
    // The host's window has the focus and the pointer is elsewhere: keys are the host's.
    window.takeFocus();
    window.movePointer(1200, 760, true);
    window.typeKey("b");
    loop.serveFor(milliseconds(300));
    EXPECT_FALSE(host.has("key"));

    window.click(500, 300);
    loop.serveFor(milliseconds(200));
    window.movePointer(1200, 760, true);
    window.typeKey("a");
    ASSERT_TRUE(serveUntilReported(host, "key")) << "a key typed after a click did not reach the page";
    EXPECT_EQ(host.reports["key"], "a");
    host.close();
}

TEST_F(RealBrowser, AHostSessionsGtkScaleDoesNotScaleThePageAgain) {
    // The browser's scale is the page's zoom alone; GTK's own scale would shrink the page twice.
    setenv("GDK_SCALE", "2", 1);
    setenv("GDK_DPI_SCALE", "2", 1);
    PageHost host;
    openPage(host);
    unsetenv("GDK_SCALE");
    unsetenv("GDK_DPI_SCALE");
    EXPECT_EQ(host.reports["loaded"]["width"], 1040);
    EXPECT_EQ(host.reports["loaded"]["height"], 640);
    host.close();
}

TEST_F(RealBrowser, KeepsUpWithAPagePollingAt60Hz) {
    PageHost host;
    openPage(host);
    host.webview.CallPageFunction("startPolling", 2000);
    ASSERT_TRUE(serveUntilReported(host, "polling", milliseconds(15000)));
    const auto& polling = host.reports["polling"];
    std::printf("[ timing ] 60 Hz polling for 2 s: %d calls, at most %d outstanding\n", polling["issued"].get<int>(),
                polling["mostOutstanding"].get<int>());
    EXPECT_GT(polling["issued"].get<int>(), 30);
    EXPECT_EQ(polling["answered"], polling["issued"]);
    // A helper that fell behind would pile up calls over the two seconds.
    EXPECT_LT(polling["mostOutstanding"].get<int>(), 30);
}

TEST_F(RealBrowser, ClosingLeavesNoProcessBehind) {
    PageHost host;
    openPage(host);
    EXPECT_EQ(childProcesses(kHelper).size(), 1u);

    const auto start = Clock::now();
    host.close();
    std::printf("[ timing ] closing the browser took %.1f ms\n", msSince(start));
    EXPECT_TRUE(childProcesses(kHelper).empty());
    EXPECT_EQ(loop.registrations(), 0u);
    // WebKit's own processes end once the helper is gone.
    const auto deadline = Clock::now() + milliseconds(10000);
    while (!strayProcesses().empty() && Clock::now() < deadline) loop.serveFor(milliseconds(50));
    EXPECT_TRUE(strayProcesses().empty());
}

TEST_F(RealBrowser, SurvivesItsHelperBeingKilledAndOpensAgain) {
    {
        PageHost host;
        openPage(host);
        const auto helpers = childProcesses(kHelper);
        ASSERT_EQ(helpers.size(), 1u);
        kill(helpers[0], SIGKILL);
        ASSERT_TRUE(loop.serveUntil([&] { return host.lost; }, kReplyTimeout));
        EXPECT_EQ(host.browser->windowHandle(), nullptr);
        EXPECT_TRUE(childProcesses(kHelper).empty());
        EXPECT_TRUE(window.children().empty());
        EXPECT_TRUE(host.browser->restartsAfterLoss());
        // A lost browser takes every call and does nothing.
        host.browser->evaluateScript("1");
        host.browser->navigate(pageUrl(), "");
        host.browser->resize(900, 600);
        host.browser->setScale(1.5);
        loop.serveFor(milliseconds(100));
        EXPECT_TRUE(window.children().empty());
        // But it can still say why the view is empty, drawn without a helper.
        host.browser->showNotice("the page's browser keeps failing");
        ASSERT_NE(host.browser->windowHandle(), nullptr);
        ASSERT_TRUE(loop.serveUntil([&] { return window.shareOfColour(0xFFFFFF) > 0.0; }, kReplyTimeout))
            << "the notice's text is not showing";
        EXPECT_EQ(window.children().size(), 1u);
        host.close();
        EXPECT_TRUE(window.children().empty());
        EXPECT_EQ(loop.registrations(), 0u);
    }
    PageHost again;
    openPage(again);
    EXPECT_EQ(again.reports["calls"]["sum"], 5);
    again.close();
    EXPECT_TRUE(childProcesses(kHelper).empty());
}

TEST_F(RealBrowser, ShowsANoticeWithoutRunningItsText) {
    PageHost host;
    host.notice = "<script>report('ran', 1)</script> Put the editor page into Resources/index.html & reopen.";
    ASSERT_TRUE(host.open(window, &frame));
    ASSERT_TRUE(loop.serveUntil([&] { return host.browser->windowHandle() != nullptr; }, kLoadTimeout));
    ASSERT_TRUE(loop.serveUntil([&] { return window.shareOfColour(kNoticeColour) > 0.5; }, kLoadTimeout))
        << "the notice is not showing";
    EXPECT_TRUE(host.reports.empty());
    EXPECT_EQ(host.foreignMessages, 0);
    host.close();
}

TEST_F(RealBrowser, NoBrowserWithoutARunLoopOrAWindow) {
    PageHost host;
    RunLoopPlugFrame withoutLoop(nullptr);
    EXPECT_FALSE(host.open(window, &withoutLoop));
    EXPECT_EQ(createBrowser(nullptr, &frame, {}, host), nullptr);
    // An id that names no window of the display.
    EXPECT_EQ(createBrowser(reinterpret_cast<void*>(uintptr_t{0x1FFFFF0}), &frame, {}, host), nullptr);
    EXPECT_EQ(loop.registrations(), 0u);
    EXPECT_TRUE(childProcesses(kHelper).empty());
}

}  // namespace
}  // namespace BrevaneQZ::Platform

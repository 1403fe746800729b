// The plug-in side when its helper misbehaves: the host keeps a working plug-in and no process or
// run-loop registration is left behind. The helper here is tests/fake_browser_helper.

#include "browser_test_host.h"
#include "platform/browser.h"
#include "platform/ui_timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace BrevaneQZ::Platform {
namespace {

using namespace Testing;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class CountingClient final : public BrowserClient {
public:
    void browserReady() override { ++ready; }
    void browserMessage(std::string_view, std::string_view) override { ++messages; }
    void browserLost() override { ++lost; }
    int ready = 0, messages = 0, lost = 0;
};

class BrowserFailure : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.running()) << "Xvfb could not be started";
        ASSERT_TRUE(window.valid());
        viewLoop.attach(&frame);
    }
    void TearDown() override {
        unsetenv("BREVANEQZ_FAKE_HELPER");
        viewLoop.detach();
        EXPECT_EQ(loop.registrations(), 0u);
        EXPECT_EQ(loop.changesInCallbacks(), 0);
    }

    std::unique_ptr<Browser> open(const char* mode) {
        setenv("BREVANEQZ_FAKE_HELPER", mode, 1);
        return createBrowser(window.handle(), &frame, {}, client);
    }
    std::vector<pid_t> helpers() const {
        auto all = childProcesses();
        std::erase(all, server.serverPid());
        return all;
    }

    XvfbServer server;
    HostWindow window{640, 480};
    PollRunLoop loop;
    RunLoopPlugFrame frame{&loop};
    ViewRunLoop viewLoop;
    CountingClient client;
};

TEST_F(BrowserFailure, AHelperThatEndsOrBreaksItsStreamIsLost) {
    const std::string foreignWindow = std::to_string(reinterpret_cast<uintptr_t>(window.handle()));
    setenv("BREVANEQZ_FAKE_WINDOW", foreignWindow.c_str(), 1);
    // "foreign" names the host's own window, which is no plug: it must not be taken.
    for (const char* mode : {"exit", "garbage", "foreign"}) {
        client = {};
        auto browser = open(mode);
        if (!browser) {
            // A helper that ends before it has taken its start-up record gives no browser at all.
            EXPECT_STREQ(mode, "exit");
            EXPECT_EQ(loop.registrations(), 0u);
            EXPECT_TRUE(helpers().empty());
            continue;
        }
        EXPECT_TRUE(loop.serveUntil([&] { return client.lost > 0; }, milliseconds(10000))) << mode;
        EXPECT_EQ(client.ready, 0) << mode;
        EXPECT_EQ(browser->windowHandle(), nullptr) << mode;
        EXPECT_TRUE(helpers().empty()) << mode;
        EXPECT_TRUE(window.children().empty()) << mode;
        // Lost from inside the socket's callback: the loop's tables stay as they were until then.
        EXPECT_EQ(loop.changesInCallbacks(), 0) << mode;
        browser.reset();
        EXPECT_EQ(client.lost, 1) << mode;
        // The view's removal is the next safe point: nothing is left on its loop.
        viewLoop.detach();
        EXPECT_EQ(loop.registrations(), 0u) << mode;
        viewLoop.attach(&frame);
    }
    unsetenv("BREVANEQZ_FAKE_WINDOW");
}

TEST_F(BrowserFailure, AHelperThatWillNotEndIsEndedWithoutHangingTheHost) {
    for (const char* mode : {"silent", "stubborn"}) {
        client = {};
        auto browser = open(mode);
        ASSERT_NE(browser, nullptr) << mode;
        loop.serveFor(milliseconds(200));
        ASSERT_EQ(helpers().size(), 1u) << mode;
        const auto start = Clock::now();
        browser.reset();
        std::printf("[ timing ] ending a %s helper took %.0f ms\n", mode,
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        EXPECT_TRUE(helpers().empty()) << mode;
        EXPECT_EQ(loop.registrations(), 0u) << mode;
        EXPECT_EQ(client.lost, 0) << mode;  // closed by the host, not lost
    }
}

}  // namespace
}  // namespace BrevaneQZ::Platform

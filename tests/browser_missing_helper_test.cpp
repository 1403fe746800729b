// Without brevaneqz-webview beside the plug-in there is no browser, and nothing else changes.

#include "browser_test_host.h"
#include "platform/browser.h"
#include "platform/ui_timer.h"

#include <gtest/gtest.h>

namespace BrevaneQZ::Platform {
namespace {

using namespace Testing;

// Each callback fails the test, because a browser that was never created has nobody to report to,
// not even a loss.
class NoClient final : public BrowserClient {
public:
    void browserReady() override { ADD_FAILURE(); }
    void browserMessage(std::string_view, std::string_view) override { ADD_FAILURE(); }
    void browserLost() override { ADD_FAILURE(); }
};

TEST(BrowserWithoutHelper, GivesNoBrowser) {
    XvfbServer server;
    ASSERT_TRUE(server.running()) << "Xvfb could not be started";
    HostWindow window(640, 480);
    PollRunLoop loop;
    RunLoopPlugFrame frame(&loop);
    ViewRunLoop viewLoop;
    viewLoop.attach(&frame);
    NoClient client;
    EXPECT_EQ(createBrowser(window.handle(), &frame, {}, client), nullptr);
    // A failed creation must leave nothing registered in the host's run loop.
    EXPECT_EQ(loop.registrations(), 0u);
    // The X server is itself a child of this process, so its pid is expected; a helper left behind
    // would add a second entry.
    EXPECT_EQ(childProcesses(), std::vector<pid_t>{server.serverPid()});
}

}  // namespace
}  // namespace BrevaneQZ::Platform

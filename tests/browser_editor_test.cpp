// The controller's editor in the real browser, as a Linux host opens it: the controller makes the
// "editor" view, the host attaches it to its X11 window and serves the run loop, the fixture page
// (the bundle's Resources, beside this program) drives the parameter functions and reports back
// through "sendMessage", which the controller's peer receives.

#include "editor_in_browser.h"

#include "engine/parameters.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

namespace BrevaneQZ {
namespace {

using namespace Testing;
using namespace Steinberg;
using namespace Steinberg::Vst;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class EditorInRealBrowser : public EditorInBrowserSuite {
protected:
    EditorInRealBrowser() : EditorInBrowserSuite(1280, 800) {}
};

TEST_F(EditorInRealBrowser, ThePageEditsParametersHearsOfChangesAndFollowsTheViewsSize) {
    const double gainBefore = controller->getParamNormalized(kInputGain);
    IPtr<IPlugView> view = owned(controller->createView(ViewType::kEditor));
    ASSERT_TRUE(view);
    ASSERT_EQ(view->setFrame(&frame), kResultOk);
    const auto attachedAt = Clock::now();
    ASSERT_EQ(view->attached(window.handle(), kPlatformTypeX11EmbedWindowID), kResultOk);
    ASSERT_TRUE(loop.serveUntil([&] { return peer.has("calls"); }, kLoadTimeout)) << "the page did not report";
    std::printf("[ timing ] attach to the page's first report: %.0f ms\n",
                std::chrono::duration<double, std::milli>(*peer.firstAt - attachedAt).count());

    ViewRect size;
    ASSERT_EQ(view->getSize(&size), kResultOk);
    EXPECT_EQ(peer.reports["loaded"]["width"], size.getWidth());
    EXPECT_EQ(peer.reports["loaded"]["height"], size.getHeight());

    const auto& calls = peer.reports["calls"];
    EXPECT_DOUBLE_EQ(calls["before"].get<double>(), gainBefore);
    EXPECT_EQ(calls["began"], true);
    EXPECT_EQ(calls["performed"], true);
    EXPECT_EQ(calls["ended"], true);
    EXPECT_DOUBLE_EQ(calls["after"].get<double>(), 0.75);
    EXPECT_TRUE(calls["unknownId"].is_null());
    EXPECT_EQ(calls["unknown"], "no answer");
    EXPECT_EQ(calls["subscribed"], true);
    // The edit reached the controller and, as one gesture, the host.
    EXPECT_DOUBLE_EQ(controller->getParamNormalized(kInputGain), 0.75);
    const std::vector<FakeComponentHandler::Edit> edits = {
        {'b', kInputGain, 0.0}, {'p', kInputGain, 0.75}, {'e', kInputGain, 0.0}};
    EXPECT_EQ(handler.edits, edits);

    // A change the host makes reaches the page.
    controller->setParamNormalized(kInputGain, 0.25);
    ASSERT_TRUE(loop.serveUntil([&] { return peer.has("notify"); }, kReplyTimeout));
    EXPECT_EQ(peer.reports["notify"]["id"], kInputGain);
    EXPECT_DOUBLE_EQ(peer.reports["notify"]["normalizedValue"].get<double>(), 0.25);

    // The host resizes the view: the page follows.
    ViewRect larger(0, 0, size.getWidth() + 100, size.getHeight() + 60);
    ASSERT_EQ(view->checkSizeConstraint(&larger), kResultTrue);
    ASSERT_EQ(view->onSize(&larger), kResultOk);
    ASSERT_TRUE(loop.serveUntil(
        [&] { return peer.has("size") && peer.reports["size"]["width"] == larger.getWidth(); }, kReplyTimeout));
    EXPECT_EQ(peer.reports["size"]["height"], larger.getHeight());

    loop.serveFor(milliseconds(300));
    const auto artifacts = std::filesystem::path(BREVANEQZ_TEST_ARTIFACTS);
    std::filesystem::create_directories(artifacts);
    EXPECT_TRUE(window.writePng((artifacts / "browser-editor.png").string()));

    ASSERT_EQ(view->removed(), kResultOk);
    view = nullptr;
    EXPECT_TRUE(childProcesses("brevaneqz-webview").empty());
    EXPECT_EQ(loop.registrations(), 0u);
    EXPECT_TRUE(window.children().empty());
}

TEST_F(EditorInRealBrowser, AViewWhoseHelperDiesGetsANewOneAndTheNextViewWorks) {
    {
        IPtr<IPlugView> view = owned(controller->createView(ViewType::kEditor));
        ASSERT_TRUE(view);
        view->setFrame(&frame);
        ASSERT_EQ(view->attached(window.handle(), kPlatformTypeX11EmbedWindowID), kResultOk);
        ASSERT_TRUE(loop.serveUntil([&] { return peer.has("calls"); }, kLoadTimeout));
        const auto helpers = childProcesses("brevaneqz-webview");
        ASSERT_EQ(helpers.size(), 1u);
        peer.reports.clear();
        kill(helpers[0], SIGKILL);
        // The view starts a helper of its own accord and the page loads again.
        ASSERT_TRUE(loop.serveUntil([&] { return peer.has("calls"); }, kLoadTimeout));
        EXPECT_EQ(peer.reports["calls"]["performed"], true);
        EXPECT_EQ(childProcesses("brevaneqz-webview").size(), 1u);
        ViewRect rect(0, 0, 1100, 700);
        EXPECT_EQ(view->onSize(&rect), kResultOk);
        EXPECT_EQ(view->removed(), kResultOk);
    }
    EXPECT_EQ(loop.registrations(), 0u);
    EXPECT_EQ(loop.changesInCallbacks(), 0);
    peer.reports.clear();
    IPtr<IPlugView> again = owned(controller->createView(ViewType::kEditor));
    ASSERT_TRUE(again);
    again->setFrame(&frame);
    ASSERT_EQ(again->attached(window.handle(), kPlatformTypeX11EmbedWindowID), kResultOk);
    ASSERT_TRUE(loop.serveUntil([&] { return peer.has("calls"); }, kLoadTimeout));
    EXPECT_EQ(peer.reports["calls"]["performed"], true);
    EXPECT_EQ(again->removed(), kResultOk);
    EXPECT_TRUE(childProcesses("brevaneqz-webview").empty());
}

}  // namespace
}  // namespace BrevaneQZ

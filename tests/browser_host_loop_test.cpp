// The editor in a host like Ardour or Qtractor: the run loop comes only through the view's plug
// frame, and that loop walks its live tables while calling back, failing the test when a callback
// changes them. The processor is activated before the editor opens and plays a -6.02 dBFS 997 Hz
// sine at the pace of real time between the loop's turns; the fixture page (its own bundle's
// Resources) polls "getQzMeters" as the product's page does and reports through "sendMessage".
// Each test runs without and with the host's data-exchange service.

#include "browser_test_host.h"
#include "connected_plugin.h"
#include "temp_profile.h"

#include "engine/parameters.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <vector>

namespace BrevaneQZ {
namespace {

using namespace Testing;
using namespace Steinberg;
using namespace Steinberg::Vst;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr double kRate = 48000.0;
constexpr int32 kBlock = 512;
constexpr double kPeak = 0.5;  // -6.02 dBFS
constexpr const char* kHelper = "brevaneqz-webview";

// The restarts the host was asked for, in real time.
class RestartRecorder final : public U::ImplementsNonDestroyable<U::Directly<IComponentHandler>> {
public:
    tresult PLUGIN_API beginEdit(ParamID) override { return kResultOk; }
    tresult PLUGIN_API performEdit(ParamID, ParamValue) override { return kResultOk; }
    tresult PLUGIN_API endEdit(ParamID) override { return kResultOk; }
    tresult PLUGIN_API restartComponent(int32 flags) override {
        restarts.push_back({flags, Clock::now()});
        return kResultOk;
    }
    struct Restart {
        int32 flags;
        Clock::time_point at;
    };
    std::vector<Restart> restarts;
};

enum class Offer { kPlugFrameOnly, kDataExchangeToo };

// One plug-in instance as such a host makes it: its own host context (no run loop on it, as in
// Ardour and Qtractor), controller and processor connected, the processor active and playing.
struct Instance {
    explicit Instance(Offer offer) : serviceOffered(offer == Offer::kDataExchangeToo) {
        if (serviceOffered) host.dataExchange = &exchange;
        // Activated before any editor opens: the meter exchange opens while no run loop is known.
        plugin = std::make_unique<ConnectedPlugin>(host, exchange, handler, kRate, kBlock);
    }
    ~Instance() {
        if (view) view->removed();
        view = nullptr;
    }

    // The blocks due by now, their meter blocks handed on as the host's service does.
    void playUntil(double samples) {
        while (double(position) < samples) {
            std::vector<float> left(kBlock), right(kBlock), outL(kBlock), outR(kBlock);
            for (int32 i = 0; i < kBlock; ++i)
                left[size_t(i)] = right[size_t(i)] =
                    float(kPeak * std::sin(2.0 * std::numbers::pi * 997.0 * double(position + i) / kRate));
            plugin->harness->prepareBlock(left.data(), right.data(), outL.data(), outR.data(), kBlock);
            plugin->harness->processor->process(plugin->harness->data);
            plugin->harness->finishBlock();
            position += kBlock;
            if (serviceOffered) exchange.deliver();
        }
    }

    void openEditor(const HostWindow& window, IPlugFrame& frame) {
        view = owned(plugin->controller->createView(ViewType::kEditor));
        ASSERT_TRUE(view);
        ASSERT_EQ(view->setFrame(&frame), kResultOk);
        ASSERT_EQ(view->attached(window.handle(), kPlatformTypeX11EmbedWindowID), kResultOk);
    }

    const bool serviceOffered;
    FakeHost host;
    FakeDataExchangeHost exchange;
    RestartRecorder handler;
    std::unique_ptr<ConnectedPlugin> plugin;
    IPtr<IPlugView> view;
    int64_t position = 0;
};

class EditorInALinuxHost : public XvfbSuite, public ::testing::WithParamInterface<Offer> {
protected:
    void SetUp() override {
        XvfbSuite::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(window.valid());
        instances.push_back(std::make_unique<Instance>(GetParam()));
        audioStart = Clock::now();
        // Half a second of sine first, so that the momentary loudness is settled.
        runFor(milliseconds(500));
    }
    void TearDown() override {
        instances.clear();
        EXPECT_EQ(loop.changesInCallbacks(), 0);
        EXPECT_EQ(loop.registrations(), 0u);
    }

    Instance& first() { return *instances.front(); }
    ReportTap& tap() { return *first().plugin->tap; }

    // Every loop gets its turns and the audio keeps to real time between them.
    bool runUntil(const std::function<bool()>& done, milliseconds timeout) {
        const auto end = Clock::now() + timeout;
        while (!done()) {
            if (Clock::now() >= end) return false;
            for (PollRunLoop* each : {&loop, &otherLoop}) each->serveUntil(done, milliseconds(3));
            const double due = std::chrono::duration<double>(Clock::now() - audioStart).count() * kRate;
            for (auto& instance : instances) instance->playUntil(due);
        }
        return true;
    }
    void runFor(milliseconds time) { runUntil([] { return false; }, time); }

    void openEditor() { first().openEditor(window, frame); }
    // Until the page has seen the sine; its first poll is the page's own start.
    void waitForSine(Instance& instance) {
        ASSERT_TRUE(runUntil([&] { return instance.plugin->tap->has("sine"); }, kLoadTimeout))
            << "the page never saw the sine";
    }
    void waitForSine() { waitForSine(first()); }
    void changeLookahead(double value) {
        ASSERT_EQ(first().plugin->controller->setParamNormalized(kLookahead, value), kResultOk);
    }
    // Until the page has read fresh meters `reads` more times.
    bool metersGoOn(Instance& instance, int reads) {
        auto& tap = *instance.plugin->tap;
        tap.reports.erase("latest");
        if (!runUntil([&] { return tap.has("latest"); }, kReplyTimeout)) return false;
        const int before = tap.reports["latest"]["freshReads"].get<int>();
        return runUntil([&] { return tap.reports["latest"]["freshReads"].get<int>() >= before + reads; },
                        kReplyTimeout);
    }

    TempProfile profile;
    HostWindow window{1280, 800};
    PollRunLoop loop, otherLoop;
    RunLoopPlugFrame frame{&loop};
    HostWindow otherWindow{1280, 800};  // a second instance's editor
    RunLoopPlugFrame otherFrame{&otherLoop};
    std::vector<std::unique_ptr<Instance>> instances;
    Clock::time_point audioStart;
};

TEST_P(EditorInALinuxHost, ThePageSeesTheSineWithinHalfASecondOfItsFirstPoll) {
    openEditor();
    waitForSine();
    const Json& sine = tap().reports["sine"];
    std::printf("[ timing ] the page saw the sine %.0f ms after its first poll\n", sine["ms"].get<double>());
    EXPECT_LT(sine["ms"].get<double>(), 500.0);
    EXPECT_NEAR(sine["in"][0].get<double>(), -6.02, 0.1);
    EXPECT_NEAR(sine["out"][1].get<double>(), -6.02, 0.5);
    EXPECT_NEAR(sine["m"].get<double>(), -6.02, 0.5);
    // Whole blocks, every slice of them: about 400 slices of 2.5 ms a second reach the page.
    ASSERT_TRUE(runUntil([&] { return tap().has("latest"); }, kReplyTimeout));
    const int before = tap().reports["latest"]["slices"].get<int>();
    runFor(milliseconds(1000));
    const int slices = tap().reports["latest"]["slices"].get<int>() - before;
    EXPECT_GT(slices, 300);
    EXPECT_LT(slices, 500);
}

TEST_P(EditorInALinuxHost, ALookaheadSweepOfASecondRestartsTheHostOnce) {
    openEditor();
    waitForSine();
    first().handler.restarts.clear();
    Clock::time_point lastChange;
    for (int i = 0; i < 20; ++i) {
        changeLookahead(0.2 + 0.03 * i);
        lastChange = Clock::now();
        runFor(milliseconds(50));
    }
    runFor(milliseconds(600));
    ASSERT_EQ(first().handler.restarts.size(), 1u);
    EXPECT_EQ(first().handler.restarts[0].flags, kLatencyChanged);
    const auto delay = first().handler.restarts[0].at - lastChange;
    const double delayMs = std::chrono::duration<double, std::milli>(delay).count();
    std::printf("[ timing ] restart %.0f ms after the last change\n", delayMs);
    EXPECT_GE(delayMs, 149.0);  // the clock is read just after the controller read its own
    EXPECT_LE(delayMs, 250.0);  // 200 and the loop's own lateness
}

TEST_P(EditorInALinuxHost, AKilledHelperComesBackAndThePageLoadsAgain) {
    openEditor();
    waitForSine();
    ASSERT_EQ(tap().count("loaded"), 1);
    const auto helpers = childProcesses(kHelper);
    ASSERT_EQ(helpers.size(), 1u);
    tap().reports.erase("sine");
    kill(helpers[0], SIGKILL);
    ASSERT_TRUE(runUntil([&] { return tap().count("loaded") == 2 && tap().has("sine"); }, kLoadTimeout))
        << "the page did not come back";
    EXPECT_EQ(childProcesses(kHelper).size(), 1u);
    EXPECT_NE(childProcesses(kHelper), helpers);
    EXPECT_EQ(loop.changesInCallbacks(), 0);
}

TEST_P(EditorInALinuxHost, ClosingLeavesNoHandlerTimerOrProcessAndReopeningWorks) {
    openEditor();
    waitForSine();
    ASSERT_EQ(first().view->removed(), kResultOk);
    first().view = nullptr;
    EXPECT_EQ(loop.registrations(), 0u);
    EXPECT_TRUE(childProcesses(kHelper).empty());
    EXPECT_TRUE(window.children().empty());
    // No run loop left at all: a latency change restarts the host at once.
    first().handler.restarts.clear();
    changeLookahead(0.9);
    EXPECT_EQ(first().handler.restarts.size(), 1u);

    tap().reports.clear();
    runFor(milliseconds(200));
    openEditor();
    waitForSine();
}

TEST_P(EditorInALinuxHost, AViewHiddenAndShownAgainKeepsWorking) {
    openEditor();
    waitForSine();
    window.setMapped(false);
    runFor(milliseconds(500));
    window.setMapped(true);
    EXPECT_TRUE(metersGoOn(first(), 10)) << "the meters stopped once the window was shown again";
    EXPECT_EQ(tap().count("loaded"), 1);
    EXPECT_EQ(childProcesses(kHelper).size(), 1u);
}

TEST_P(EditorInALinuxHost, TwoInstancesWithEditorsOpenAndTheFirstClosing) {
    instances.push_back(std::make_unique<Instance>(GetParam()));
    Instance& second = *instances.back();
    openEditor();
    second.openEditor(otherWindow, otherFrame);
    waitForSine(first());
    waitForSine(second);
    EXPECT_EQ(childProcesses(kHelper).size(), 2u);

    // What ran on the first view's loop moves to the second's before the first view goes.
    ASSERT_EQ(first().view->removed(), kResultOk);
    first().view = nullptr;
    EXPECT_EQ(loop.registrations(), 0u);
    EXPECT_GT(otherLoop.registrations(), 0u);
    EXPECT_TRUE(metersGoOn(second, 10)) << "the second page's meters stopped with the first view";
    EXPECT_EQ(childProcesses(kHelper).size(), 1u);

    instances.pop_back();
    EXPECT_EQ(otherLoop.registrations(), 0u);
    EXPECT_EQ(otherLoop.changesInCallbacks(), 0);
}

INSTANTIATE_TEST_SUITE_P(Hosts, EditorInALinuxHost, ::testing::Values(Offer::kPlugFrameOnly, Offer::kDataExchangeToo),
                         [](const auto& info) {
                             return info.param == Offer::kPlugFrameOnly ? "PlugFrameOnly" : "DataExchangeToo";
                         });

}  // namespace
}  // namespace BrevaneQZ

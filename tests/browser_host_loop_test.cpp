// The editor in a host like Ardour or Qtractor: the run loop comes only through the view's plug
// frame, and that loop walks its live tables while calling back, failing the test when a callback
// changes them. The processor is activated before the editor opens and plays a -6.02 dBFS 997 Hz
// sine at the pace of real time between the loop's turns; the fixture page (its own bundle's
// Resources) polls "getQzMeters" as the product's page does and reports through "sendMessage".
// Each test runs without and with the host's data-exchange service.

#include "browser_test_host.h"
#include "processor_harness.h"
#include "temp_profile.h"
#include "test_host.h"

#include "controller/controller.h"
#include "editor/bindings/editor_bindings.h"
#include "editor/qz_editor_view.h"
#include "engine/parameters.h"

#include "pluginterfaces/vst/ivstmessage.h"
#include "public.sdk/source/vst/utility/stringconvert.h"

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

// Between the controller and the processor: keeps the page's reports ("BrevaneQZ.TestReport" with a
// key and a JSON text) with how often each came, and passes every other message on.
class ReportTap final : public U::ImplementsNonDestroyable<U::Directly<IConnectionPoint>> {
public:
    explicit ReportTap(IConnectionPoint* processor) : processor(processor) {}
    tresult PLUGIN_API connect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API disconnect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API notify(IMessage* message) override {
        if (!message || std::string(message->getMessageID()) != "BrevaneQZ.TestReport")
            return processor->notify(message);
        IAttributeList* list = message->getAttributes();
        const auto text = [list](const char* key) {
            Vst::TChar buffer[4096] = {};
            if (!list || list->getString(key, buffer, sizeof buffer) != kResultOk) return std::string();
            return VST3::StringConvert::convert(buffer);
        };
        const std::string key = text("key");
        reports[key] = Json::parse(text("json"), nullptr, false);
        ++counts[key];
        return kResultOk;
    }

    bool has(const std::string& key) const { return reports.count(key) > 0; }
    int count(const std::string& key) const { return counts.count(key) ? counts.at(key) : 0; }
    std::map<std::string, Json> reports;
    std::map<std::string, int> counts;

private:
    IConnectionPoint* processor;
};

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

class EditorInALinuxHost : public XvfbSuite, public ::testing::WithParamInterface<Offer> {
protected:
    void SetUp() override {
        XvfbSuite::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(window.valid());
        // No run loop on the host context, as in Ardour and Qtractor.
        if (GetParam() == Offer::kDataExchangeToo) host.dataExchange = &exchange;
        ControllerServices services = BrevaneQZController::systemServices();
        services.editorViews = &views;
        services.editorBindings = &editorBindings;
        controller = owned(new BrevaneQZController(services));
        ASSERT_EQ(controller->initialize(host.context()), kResultOk);
        exchange.receiver = static_cast<IDataExchangeReceiver*>(controller.get());
        harness = std::make_unique<ProcessorHarness>(kRate, kBlock, host.context());
        tap = std::make_unique<ReportTap>(harness->processor.get());
        ASSERT_EQ(controller->connect(tap.get()), kResultOk);
        ASSERT_EQ(harness->processor->connect(controller.get()), kResultOk);
        // Activated before any editor opens: the meter exchange opens while no run loop is known.
        harness->setup(kRate);
        ASSERT_EQ(controller->setComponentHandler(&handler), kResultOk);
        audioStart = Clock::now();
        // Half a second of sine first, so that the momentary loudness is settled.
        runFor(milliseconds(500));
    }
    void TearDown() override {
        if (view) {
            view->removed();
            view = nullptr;
        }
        controller->disconnect(tap.get());
        harness->processor->disconnect(controller.get());
        harness.reset();
        controller->terminate();
        EXPECT_EQ(loop.changesInCallbacks(), 0);
        EXPECT_EQ(loop.registrations(), 0u);
    }

    // The audio keeps to real time: every block that is due is played, its meter blocks handed on
    // as the host's service does between its other work.
    void playDue() {
        const double due = std::chrono::duration<double>(Clock::now() - audioStart).count() * kRate;
        while (double(position) < due) {
            std::vector<float> left(kBlock), right(kBlock), outL(kBlock), outR(kBlock);
            for (int32 i = 0; i < kBlock; ++i)
                left[size_t(i)] = right[size_t(i)] =
                    float(kPeak * std::sin(2.0 * std::numbers::pi * 997.0 * double(position + i) / kRate));
            harness->prepareBlock(left.data(), right.data(), outL.data(), outR.data(), kBlock);
            harness->processor->process(harness->data);
            harness->finishBlock();
            position += kBlock;
            if (GetParam() == Offer::kDataExchangeToo) exchange.deliver();
        }
    }
    bool runUntil(const std::function<bool()>& done, milliseconds timeout) {
        const auto end = Clock::now() + timeout;
        while (!done()) {
            if (Clock::now() >= end) return false;
            loop.serveUntil(done, milliseconds(5));
            playDue();
        }
        return true;
    }
    void runFor(milliseconds time) { runUntil([] { return false; }, time); }

    void openEditor() {
        view = owned(controller->createView(ViewType::kEditor));
        ASSERT_TRUE(view);
        ASSERT_EQ(view->setFrame(&frame), kResultOk);
        ASSERT_EQ(view->attached(window.handle(), kPlatformTypeX11EmbedWindowID), kResultOk);
    }
    // Until the page has seen the sine; its first poll is the page's own start.
    void waitForSine() {
        ASSERT_TRUE(runUntil([&] { return tap->has("sine"); }, kLoadTimeout)) << "the page never saw the sine";
    }
    void changeLookahead(double value) {
        ASSERT_EQ(controller->setParamNormalized(kLookahead, value), kResultOk);
    }

    TempProfile profile;
    FakeHost host;
    FakeDataExchangeHost exchange;
    RestartRecorder handler;
    QzEditorViews views;
    QzEditorBindingsFactory editorBindings;
    IPtr<BrevaneQZController> controller;
    std::unique_ptr<ProcessorHarness> harness;
    std::unique_ptr<ReportTap> tap;
    HostWindow window{1280, 800};
    PollRunLoop loop;
    RunLoopPlugFrame frame{&loop};
    IPtr<IPlugView> view;
    Clock::time_point audioStart;
    int64_t position = 0;
};

TEST_P(EditorInALinuxHost, ThePageSeesTheSineWithinHalfASecondOfItsFirstPoll) {
    openEditor();
    waitForSine();
    const Json& sine = tap->reports["sine"];
    std::printf("[ timing ] the page saw the sine %.0f ms after its first poll\n", sine["ms"].get<double>());
    EXPECT_LT(sine["ms"].get<double>(), 500.0);
    EXPECT_NEAR(sine["in"][0].get<double>(), -6.02, 0.1);
    EXPECT_NEAR(sine["out"][1].get<double>(), -6.02, 0.5);
    EXPECT_NEAR(sine["m"].get<double>(), -6.02, 0.5);
    // Whole blocks, every slice of them: about 400 slices of 2.5 ms a second reach the page.
    ASSERT_TRUE(runUntil([&] { return tap->has("latest"); }, kReplyTimeout));
    const int before = tap->reports["latest"]["slices"].get<int>();
    runFor(milliseconds(1000));
    const int slices = tap->reports["latest"]["slices"].get<int>() - before;
    EXPECT_GT(slices, 300);
    EXPECT_LT(slices, 500);
}

TEST_P(EditorInALinuxHost, ALookaheadSweepOfASecondRestartsTheHostOnce) {
    openEditor();
    waitForSine();
    handler.restarts.clear();
    Clock::time_point lastChange;
    for (int i = 0; i < 20; ++i) {
        changeLookahead(0.2 + 0.03 * i);
        lastChange = Clock::now();
        runFor(milliseconds(50));
    }
    runFor(milliseconds(600));
    ASSERT_EQ(handler.restarts.size(), 1u);
    EXPECT_EQ(handler.restarts[0].flags, kLatencyChanged);
    const double delayMs = std::chrono::duration<double, std::milli>(handler.restarts[0].at - lastChange).count();
    std::printf("[ timing ] restart %.0f ms after the last change\n", delayMs);
    EXPECT_GE(delayMs, 149.0);  // the clock is read just after the controller read its own
    EXPECT_LE(delayMs, 250.0);  // 200 and the loop's own lateness
}

TEST_P(EditorInALinuxHost, AKilledHelperComesBackAndThePageLoadsAgain) {
    openEditor();
    waitForSine();
    ASSERT_EQ(tap->count("loaded"), 1);
    const auto helpers = childProcesses(kHelper);
    ASSERT_EQ(helpers.size(), 1u);
    tap->reports.erase("sine");
    kill(helpers[0], SIGKILL);
    ASSERT_TRUE(runUntil([&] { return tap->count("loaded") == 2 && tap->has("sine"); }, kLoadTimeout))
        << "the page did not come back";
    EXPECT_EQ(childProcesses(kHelper).size(), 1u);
    EXPECT_NE(childProcesses(kHelper), helpers);
    EXPECT_EQ(loop.changesInCallbacks(), 0);
}

TEST_P(EditorInALinuxHost, ClosingLeavesNoHandlerTimerOrProcessAndReopeningWorks) {
    openEditor();
    waitForSine();
    ASSERT_EQ(view->removed(), kResultOk);
    view = nullptr;
    EXPECT_EQ(loop.registrations(), 0u);
    EXPECT_TRUE(childProcesses(kHelper).empty());
    EXPECT_TRUE(window.children().empty());
    // No run loop left at all: a latency change restarts the host at once.
    handler.restarts.clear();
    changeLookahead(0.9);
    EXPECT_EQ(handler.restarts.size(), 1u);

    tap->reports.clear();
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
    tap->reports.erase("latest");
    ASSERT_TRUE(runUntil([&] { return tap->has("latest"); }, kReplyTimeout));
    const int freshBefore = tap->reports["latest"]["freshReads"].get<int>();
    ASSERT_TRUE(runUntil([&] { return tap->reports["latest"]["freshReads"].get<int>() >= freshBefore + 10; },
                         kReplyTimeout))
        << "the meters stopped once the window was shown again";
    EXPECT_EQ(tap->count("loaded"), 1);
    EXPECT_EQ(childProcesses(kHelper).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Hosts, EditorInALinuxHost, ::testing::Values(Offer::kPlugFrameOnly, Offer::kDataExchangeToo),
                         [](const auto& info) {
                             return info.param == Offer::kPlugFrameOnly ? "PlugFrameOnly" : "DataExchangeToo";
                         });

}  // namespace
}  // namespace BrevaneQZ

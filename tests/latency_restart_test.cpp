// The deferred latency restart: edits of lookahead, multiband or crossover phase ask the host for
// one restart once 150 ms have passed since the last of them, checked by a 50 ms timer on the
// host's run loop (its context's, or an attached view's); without one the restart is asked at once.

#include "test_host.h"

#include "controller/controller.h"
#include "engine/parameters.h"
#include "platform/ui_timer.h"
#include "engine/processor_values.h"

#include "public.sdk/source/common/memorystream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace BrevaneQZ::Testing {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

class LatencyRestart : public ::testing::Test {
protected:
    void SetUp() override { start(true); }

    void start(bool offerRunLoop) {
#if SMTG_OS_LINUX
        host.runLoop = offerRunLoop ? &runLoop : nullptr;
#endif
        ControllerServices services;
        services.steadyNow = [this] { return clock.now; };
        controller = owned(new BrevaneQZController(std::move(services)));
        ASSERT_EQ(controller->initialize(host.context()), kResultOk);
        controller->setComponentHandler(&handler);
    }

    void TearDown() override {
        if (controller) controller->terminate();
#if SMTG_OS_LINUX
        // A host that walks its live tables while calling back would not survive a change.
        EXPECT_EQ(runLoop.changesInCallbacks, 0);
#endif
    }

#if SMTG_OS_LINUX
    void advanceBy(milliseconds step) { runLoop.advanceBy(step); }
#endif

    size_t restartsSince(size_t from) const { return handler.restarts.size() - from; }

    FakeClock clock;
#if SMTG_OS_LINUX
    FakeRunLoop runLoop{clock};
#endif
    FakeHost host;
    FakeComponentHandler handler{clock};
    IPtr<BrevaneQZController> controller;
};

TEST_F(LatencyRestart, ANaNValueReadsAsZeroLikeTheProcessorReadsIt) {
    controller->setParamNormalized(kCeiling, std::nan(""));
    EXPECT_EQ(controller->getParamNormalized(kCeiling), 0.0);
}

TEST_F(LatencyRestart, AnUnknownIdIsRefused) {
    EXPECT_EQ(controller->setParamNormalized(999, 0.5), kResultFalse);
    EXPECT_TRUE(handler.restarts.empty());
}

#if SMTG_OS_LINUX
TEST_F(LatencyRestart, ABurstOfLookaheadAutomationRestartsOnce150MsAfterTheLastEdit) {
    // Two seconds of automation, one point every 10 ms.
    SteadyTime lastEdit;
    for (int i = 0; i < 200; ++i) {
        controller->setParamNormalized(kLookahead, 0.5 + 0.4 * std::sin(i * 0.1));
        lastEdit = clock.now;
        EXPECT_TRUE(handler.restarts.empty()) << "edit " << i;
        advanceBy(milliseconds(10));
    }
    // One registration on the host's loop, however many timers run on it.
    EXPECT_EQ(runLoop.timerCount(), 1u);

    advanceBy(milliseconds(1000));
    ASSERT_EQ(handler.restarts.size(), 1u);
    EXPECT_EQ(handler.restarts[0].flags, kLatencyChanged);
    const auto delay = handler.restarts[0].at - lastEdit;
    EXPECT_GE(delay, milliseconds(150));
    EXPECT_LE(delay, milliseconds(200));
}

TEST_F(LatencyRestart, OnlyEditsThatChangeTheLatencyScheduleARestart) {
    struct Case {
        const char* name;
        ParamId id;
        double from;
        double to;
        bool restarts;
    };
    const Case cases[] = {
        {"lookahead moved", kLookahead, 0.25, 0.3, true},
        {"lookahead set to its value", kLookahead, 0.25, 0.25, false},
        {"lookahead clamped to its value", kLookahead, 1.0, 1.7, false},
        {"multiband within off", kMultiband, 0.2, 0.4, false},
        {"multiband switched on", kMultiband, 0.4, 0.6, true},
        {"multiband switched off", kMultiband, 0.5, 0.49, true},
        {"zero latency kept", kCrossoverPhase, 0.0, 0.49, false},
        {"linear phase chosen", kCrossoverPhase, 0.0, 0.5, true},
        {"ceiling", kCeiling, 0.2, 0.8, false},
        {"bands", kBands, 0.0, 1.0, false},
        {"crossover frequency", kCrossover1, 0.1, 0.9, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller->setParamNormalized(c.id, c.from);
        advanceBy(milliseconds(500));
        const size_t before = handler.restarts.size();
        EXPECT_EQ(controller->setParamNormalized(c.id, c.to), kResultOk);
        advanceBy(milliseconds(500));
        EXPECT_EQ(restartsSince(before), c.restarts ? 1u : 0u);
    }
}

TEST_F(LatencyRestart, EachLaterRunGetsAFreshTimer) {
    for (int run = 0; run < 3; ++run) {
        controller->setParamNormalized(kMultiband, run % 2 == 0 ? 1.0 : 0.0);
        ASSERT_EQ(runLoop.timerCount(), 1u);
        advanceBy(milliseconds(300));
        EXPECT_EQ(handler.restarts.size(), static_cast<size_t>(run + 1));
    }
}

TEST_F(LatencyRestart, AHostThatAnswersTheRestartWithAnEditGetsAnotherOne) {
    // Some hosts set parameters from inside restartComponent; the firing timer must survive that.
    struct EditingHandler : FakeComponentHandler {
        using FakeComponentHandler::FakeComponentHandler;
        tresult PLUGIN_API restartComponent(int32 flags) override {
            FakeComponentHandler::restartComponent(flags);
            if (restarts.size() == 1) controller->setParamNormalized(kLookahead, 0.9);
            return kResultOk;
        }
        BrevaneQZController* controller = nullptr;
    } editing{clock};
    editing.controller = controller.get();
    controller->setComponentHandler(&editing);

    controller->setParamNormalized(kLookahead, 0.6);
    advanceBy(milliseconds(200));
    EXPECT_EQ(editing.restarts.size(), 1u);
    EXPECT_EQ(runLoop.timerCount(), 1u);
    advanceBy(milliseconds(300));
    EXPECT_EQ(editing.restarts.size(), 2u);
    // No ASSERT above: the handler must be swapped back before it goes out of scope.
    controller->setComponentHandler(&handler);
}

TEST_F(LatencyRestart, TerminateDropsAPendingRestart) {
    controller->setParamNormalized(kLookahead, 0.75);
    ASSERT_EQ(runLoop.timerCount(), 1u);
    controller->terminate();
    EXPECT_EQ(runLoop.timerCount(), 0u);
    advanceBy(milliseconds(500));
    EXPECT_TRUE(handler.restarts.empty());
    controller = nullptr;
}

TEST_F(LatencyRestart, WithoutAComponentHandlerTheDueRestartIsDropped) {
    controller->setComponentHandler(nullptr);
    controller->setParamNormalized(kLookahead, 0.75);
    advanceBy(milliseconds(300));
    EXPECT_TRUE(handler.restarts.empty());
}

TEST_F(LatencyRestart, ARunLoopThatRefusesTimersGetsTheRestartAtOnce) {
    runLoop.refuseTimers = true;
    controller->setParamNormalized(kLookahead, 0.75);
    ASSERT_EQ(handler.restarts.size(), 1u);
    EXPECT_EQ(handler.restarts[0].at, clock.now);
}

TEST_F(LatencyRestart, WithoutARunLoopEachEditRestartsAtOnce) {
    controller->terminate();
    start(false);
    controller->setParamNormalized(kLookahead, 0.75);
    controller->setParamNormalized(kCrossoverPhase, 1.0);
    ASSERT_EQ(handler.restarts.size(), 2u);
    EXPECT_EQ(handler.restarts[0].flags, kLatencyChanged);
    EXPECT_EQ(handler.restarts[0].at, clock.now);
}

// Hosts such as Ardour and Qtractor offer a run loop only to an attached view: the restart waits
// on it while there is one, and is not lost when the last view goes.
TEST_F(LatencyRestart, WithOnlyAViewsRunLoopTheRestartWaitsOnItAndGoesOutWhenTheViewGoes) {
    controller->terminate();
    start(false);
    FakeRunLoop frameLoop{clock};
    Platform::ViewRunLoop view;
    view.attach(&frameLoop);
    controller->setParamNormalized(kLookahead, 0.75);
    frameLoop.advanceBy(milliseconds(100));
    controller->setParamNormalized(kLookahead, 0.8);
    frameLoop.advanceBy(milliseconds(100));
    EXPECT_TRUE(handler.restarts.empty());

    // Pending when the view goes: asked for then, and nothing is left on the view's loop.
    view.detach();
    ASSERT_EQ(handler.restarts.size(), 1u);
    EXPECT_EQ(handler.restarts[0].at, clock.now);
    EXPECT_EQ(frameLoop.timerCount(), 0u);
    EXPECT_EQ(frameLoop.handlerCount(), 0u);

    // No run loop at all: at once.
    controller->setParamNormalized(kLookahead, 0.3);
    EXPECT_EQ(handler.restarts.size(), 2u);

    // A view brings its loop again: one restart for the run, after it.
    view.attach(&frameLoop);
    controller->setParamNormalized(kLookahead, 0.4);
    controller->setParamNormalized(kLookahead, 0.5);
    EXPECT_EQ(handler.restarts.size(), 2u);
    frameLoop.advanceBy(milliseconds(300));
    EXPECT_EQ(handler.restarts.size(), 3u);
    view.detach();
    EXPECT_EQ(handler.restarts.size(), 3u);
    EXPECT_EQ(frameLoop.changesInCallbacks, 0);
}

// The processor state handed to the controller goes through the same restart test.
TEST_F(LatencyRestart, AProcessorStateWithAnotherLookaheadSchedulesARestart) {
    ParamValues values;
    resetParameterValues(values);
    setParameterValue(values, kLookahead, 0.75);
    std::vector<uint8_t> bytes = writeProcessorState(values);
    auto stream = owned(new MemoryStream(bytes.data(), static_cast<TSize>(bytes.size())));

    ASSERT_EQ(controller->setComponentState(stream), kResultOk);
    EXPECT_EQ(controller->getParamNormalized(kLookahead), 0.75);
    advanceBy(milliseconds(300));
    EXPECT_EQ(handler.restarts.size(), 1u);
}
#endif

#ifdef _WIN32
// The SDK's Win32 timer fires through the message loop of the thread that made it, as a host's UI
// thread runs one; the controller's clock alone decides whether the deadline has passed.
TEST_F(LatencyRestart, TheWin32TimerRestartsOnlyOnceTheDeadlineHasPassed) {
    controller->setParamNormalized(kLookahead, 0.75);
    pumpMessagesFor(milliseconds(150));  // three timer periods before the deadline
    EXPECT_TRUE(handler.restarts.empty());

    clock.now += milliseconds(200);
    // A working timer fires within a period or two; the bound keeps a broken one from hanging.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (handler.restarts.empty() && std::chrono::steady_clock::now() < giveUp)
        pumpMessagesFor(milliseconds(10));
    ASSERT_EQ(handler.restarts.size(), 1u);
    EXPECT_EQ(handler.restarts[0].flags, kLatencyChanged);

    pumpMessagesFor(milliseconds(150));  // the timer stopped with the restart
    EXPECT_EQ(handler.restarts.size(), 1u);
}
#endif

}  // namespace
}  // namespace BrevaneQZ::Testing

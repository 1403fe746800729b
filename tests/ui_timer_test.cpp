// The framework timers and watched descriptors on a Linux host's run loop: the host context's, or
// else an attached view's plug frame's; waiting while none is known, moving before a view goes,
// and never changing the loop's tables from inside one of its callbacks.

#include "test_host.h"

#if SMTG_OS_LINUX
#include "platform/run_loop_linux.h"
#include "platform/ui_timer.h"

#include "base/source/timer.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <functional>

namespace BrevaneQZ::Testing {
namespace {

using namespace Steinberg;

// Counts its calls and runs `action` on each.
class CountingCallback final : public ITimerCallback {
public:
    void onTimer(Timer*) override {
        ++calls;
        if (action) action();
    }
    int calls = 0;
    std::function<void()> action;
};

class RunLoopTimers : public ::testing::Test {
protected:
    void SetUp() override {
        // The controller's and the processor's host context: no run loop, as in Ardour.
        contextHost.attach(host.context());
        contextHost.whenTimersStop([this] { ++stops; });
    }
    void TearDown() override {
        for (FakeRunLoop* loop : {&loopA, &loopB, &contextLoop}) EXPECT_EQ(loop->changesInCallbacks, 0);
    }

    FakeClock clock;
    FakeRunLoop loopA{clock}, loopB{clock}, contextLoop{clock};
    FakeHost host;
    int stops = 0;
    Platform::UiTimerHost contextHost;
    Platform::ViewRunLoop viewA, viewB;
};

TEST_F(RunLoopTimers, ATimerMadeBeforeAnyRunLoopStartsWithTheFirstView) {
    CountingCallback callback;
    EXPECT_FALSE(Platform::uiTimersRun());
    IPtr<Timer> timer = owned(Timer::create(&callback, 20));
    ASSERT_TRUE(timer);
    viewA.attach(&loopA);
    EXPECT_TRUE(Platform::uiTimersRun());
    // One timer and one descriptor on the host's loop, however many of ours run behind them.
    EXPECT_EQ(loopA.timerCount(), 1u);
    EXPECT_EQ(loopA.handlerCount(), 1u);
    loopA.advanceBy(milliseconds(100));
    EXPECT_EQ(callback.calls, 5);

    timer->stop();
    EXPECT_EQ(loopA.timerCount(), 0u);
    EXPECT_EQ(loopA.handlerCount(), 0u);
    viewA.detach();
}

TEST_F(RunLoopTimers, TimersMoveToAnotherViewBeforeOneGoesAndWaitWhenNoneIsLeft) {
    CountingCallback callback;
    viewA.attach(&loopA);
    viewB.attach(&loopB);
    IPtr<Timer> timer = owned(Timer::create(&callback, 10));
    EXPECT_EQ(loopA.timerCount(), 1u);
    EXPECT_EQ(loopB.timerCount(), 0u);

    viewA.detach();
    EXPECT_EQ(loopA.timerCount() + loopA.handlerCount(), 0u);
    EXPECT_EQ(loopB.timerCount(), 1u);
    loopB.advanceBy(milliseconds(30));
    EXPECT_EQ(callback.calls, 3);
    EXPECT_EQ(stops, 0);

    viewB.detach();
    EXPECT_EQ(loopB.timerCount() + loopB.handlerCount(), 0u);
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(Platform::uiTimersRun());

    // Waiting, it starts again with the next view.
    viewA.attach(&loopA);
    loopA.advanceBy(milliseconds(30));
    EXPECT_EQ(callback.calls, 6);
    timer = nullptr;
    viewA.detach();
}

TEST_F(RunLoopTimers, TheHostContextsLoopComesBeforeAViews) {
    CountingCallback callback;
    viewA.attach(&loopA);
    IPtr<Timer> timer = owned(Timer::create(&callback, 10));
    host.runLoop = &contextLoop;
    Platform::UiTimerHost withLoop;
    withLoop.attach(host.context());
    EXPECT_EQ(loopA.timerCount(), 0u);
    EXPECT_EQ(contextLoop.timerCount(), 1u);
    // The view going changes nothing then.
    viewA.detach();
    EXPECT_EQ(contextLoop.timerCount(), 1u);
    EXPECT_EQ(stops, 0);
    timer = nullptr;
    withLoop.detach();
    EXPECT_EQ(contextLoop.timerCount(), 0u);
}

TEST_F(RunLoopTimers, ALoopThatRefusesTimersIsNotUsed) {
    loopA.refuseTimers = true;
    viewA.attach(&loopA);
    EXPECT_TRUE(Platform::uiTimersRun());
    CountingCallback callback;
    IPtr<Timer> timer = owned(Timer::create(&callback, 10));
    EXPECT_FALSE(Platform::uiTimersRun());
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(loopA.handlerCount(), 0u);
    // Another view's loop takes them.
    viewB.attach(&loopB);
    EXPECT_TRUE(Platform::uiTimersRun());
    loopB.advanceBy(milliseconds(20));
    EXPECT_EQ(callback.calls, 2);
    timer = nullptr;
    viewA.detach();
    viewB.detach();
}

TEST_F(RunLoopTimers, TimersMadeAndStoppedInsideACallbackChangeNoTableOfTheHost) {
    viewA.attach(&loopA);
    CountingCallback later;
    IPtr<Timer> second;
    CountingCallback first;
    IPtr<Timer> firstTimer = owned(Timer::create(&first, 10));
    // The first stops and releases itself on its first call and starts the second.
    first.action = [&] {
        firstTimer->stop();
        firstTimer = nullptr;
        second = owned(Timer::create(&later, 10));
    };
    loopA.advanceBy(milliseconds(50));
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(later.calls, 4);
    // The last timer stopped from inside a callback: the presence stays until the next safe point.
    later.action = [&] { second->stop(); };
    loopA.advanceBy(milliseconds(30));
    EXPECT_EQ(later.calls, 5);
    EXPECT_EQ(loopA.timerCount(), 1u);
    viewA.detach();
    EXPECT_EQ(loopA.timerCount() + loopA.handlerCount(), 0u);
}

TEST_F(RunLoopTimers, WatchedDescriptorsComeAndGoBehindOneHandler) {
    viewA.attach(&loopA);
    int pipes[2][2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pipes[0]), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pipes[1]), 0);
    Platform::RunLoopWatch first, second;
    int firstCalls = 0, secondCalls = 0;
    // The first, once readable, ends itself and watches the second from inside its callback.
    ASSERT_TRUE(first.start(pipes[0][0], [&](uint32_t events) {
        EXPECT_EQ(events, Platform::RunLoopWatch::kReadable);
        ++firstCalls;
        first.stop();
        EXPECT_TRUE(second.start(pipes[1][0], [&](uint32_t) { ++secondCalls; }));
    }));
    EXPECT_EQ(loopA.handlerCount(), 1u);
    loopA.callHandlers();
    EXPECT_EQ(firstCalls, 0);  // nothing to read yet
    ASSERT_EQ(write(pipes[0][1], "x", 1), 1);
    ASSERT_EQ(write(pipes[1][1], "x", 1), 1);
    loopA.callHandlers();
    loopA.callHandlers();
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(secondCalls, 1);
    EXPECT_EQ(loopA.handlerCount(), 1u);

    second.watchWritable(true);
    secondCalls = 0;
    loopA.callHandlers();
    EXPECT_EQ(secondCalls, 1);  // readable and writable at once: one call
    second.stop();
    EXPECT_EQ(loopA.handlerCount(), 0u);
    viewA.detach();
    for (auto& p : pipes) {
        close(p[0]);
        close(p[1]);
    }
}

}  // namespace
}  // namespace BrevaneQZ::Testing
#endif

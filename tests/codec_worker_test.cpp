#include "codec/codec_worker.h"
#include "fake_codec.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <numbers>
#include <thread>

namespace BrevaneQZ::Codec {
namespace {

using namespace std::chrono_literals;

float tone(int64_t p) { return 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * double(p) / 200.0)); }
float quantised(float x) { return std::floor(x * 32768.0f + 0.5f) / 32768.0f; }

// The test thread plays the audio thread: it feeds the input ring and takes stats and slices.
struct WorkerFixture : ::testing::Test {
    WorkerFixture() { Fake::resetControls(); }
    ~WorkerFixture() override { worker.shutdown(); }

    void start(double rate = 48000.0, int32_t target = 1) {
        worker.setTarget(target);
        worker.configure(rate, 512);
        worker.start();
        ASSERT_TRUE(waitFor([&] { return worker.isAccepting(); }));
    }
    // Whole slots only, so that every sample fed reaches the worker; at most a ring's worth.
    void feed(int64_t slots) {
        for (int64_t i = 0; i < slots * kCodecSlotFrames; ++i, ++position)
            worker.pushInput(position, tone(position), tone(position), 0.0f);
    }
    bool waitFor(const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < until) {
            worker.takeStats(stats);
            CodecSlice slice;
            while (worker.popSlice(slice)) ++slices;
            if (done()) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
    // Until `samples` codec-rate samples have been compared since the last reset.
    bool waitCompared(int64_t samples) {
        return waitFor([&] { return stats.state == kCodecRunning && std::lround(stats.t * stats.rate) >= samples; });
    }
    bool decodedMatches(int64_t from, int64_t to) const {
        for (int64_t p = from; p < to; ++p) {
            float l = 0, r = 0;
            if (!worker.readDecoded(p, l, r) || std::fabs(l - quantised(tone(p))) > 1e-7f) return false;
        }
        return true;
    }

    CodecWorker worker;
    CodecStats stats;
    int64_t position = 0;
    int slices = 0;
};

TEST(CodecWorkerRings, SizesFollowTheHostRate) {
    EXPECT_EQ(codecInputSlots(44100.0), 128);
    EXPECT_EQ(codecInputSlots(48000.0), 128);
    EXPECT_EQ(codecInputSlots(96000.0), 256);
    EXPECT_EQ(codecInputSlots(176400.0), 512);
    EXPECT_EQ(codecInputSlots(0.0), 128);
    EXPECT_EQ(codecDecodedCapacity(44100.0), 131072);
    EXPECT_EQ(codecDecodedCapacity(96000.0), 262144);
    EXPECT_EQ(codecDecodedCapacity(192000.0), 524288);
}

TEST_F(WorkerFixture, ARunningPreviewPublishesItsStatisticsAndSlices) {
    start();
    feed(93);
    ASSERT_TRUE(waitCompared(93 * 512 - 300));
    EXPECT_EQ(stats.target, 1);
    EXPECT_EQ(stats.rate, 48000);
    EXPECT_EQ(stats.codecDelay, 300);
    EXPECT_FLOAT_EQ(stats.sliceSec, 1024.0f / 48000.0f);
    EXPECT_EQ(stats.restarts, 1);
    EXPECT_NEAR(stats.st, -6.02, 0.05);
    EXPECT_NEAR(stats.srcWorst, -6.02, 0.05);
    EXPECT_EQ(stats.overs, 0);
    EXPECT_GE(stats.maxBacklog, 300);
    ASSERT_TRUE(waitFor([&] { return slices == (93 * 512 - 300) / 1024; }));
    EXPECT_GE(worker.listenLatencyBase(), 6144 + 512);
}

TEST_F(WorkerFixture, AFailedConfigurationNamesItsStateAndDrainsTheInput) {
    struct Case {
        const char* what;
        double rate;
        int32_t target;
        std::function<void()> arrange;
        int32_t state;
    };
    const Case cases[] = {
        {"unknown target", 48000.0, 7, [] {}, kCodecFailed},
        {"rate", 22050.0, 1, [] {}, kCodecRateUnsupported},
        {"AAC at 32 kHz", 32000.0, 0, [] {}, kCodecRateUnsupported},
        {"backend", 48000.0, 1, [] { Fake::controls().available = false; }, kCodecBackendMissing},
        {"no start on this thread", 48000.0, 1, [] { Fake::controls().scopeStarts = false; }, kCodecBackendMissing},
        {"delay", 48000.0, 1, [] { Fake::controls().measuredDelay = -1; }, kCodecDelayNotMeasured},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fake::resetControls();
        c.arrange();
        start(c.rate, c.target);
        ASSERT_TRUE(waitFor([&] { return stats.state != kCodecNotStarted; }));
        EXPECT_EQ(stats.state, c.state);
        EXPECT_EQ(stats.target, c.target);
        EXPECT_EQ(stats.st, kNoLevelDb);
        EXPECT_EQ(worker.listenLatencyBase(), 0);
        feed(200);  // more than the ring holds: it keeps being drained
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(Fake::controls().opens.load(), 0);
        worker.shutdown();
    }
}

TEST_F(WorkerFixture, AFailedRestartIsRetriedTwoSecondsLater) {
    Fake::controls().failOpen = true;
    start();
    feed(4);
    ASSERT_TRUE(waitFor([&] { return stats.state == kCodecFailed; }));
    EXPECT_EQ(stats.restarts, 1);
    Fake::controls().failOpen = false;
    const int measured = Fake::controls().measurements.load();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(Fake::controls().measurements.load(), measured) << "not before 2 s";
    ASSERT_TRUE(waitFor([&] { return stats.state == kCodecRunning; }));
    EXPECT_EQ(Fake::controls().measurements.load(), measured + 1);
    feed(4);
    ASSERT_TRUE(waitCompared(4 * 512 - 300));
    EXPECT_EQ(stats.restarts, 2);
}

TEST_F(WorkerFixture, ADiscontinuityRestartsTheStream) {
    start();
    feed(8);
    ASSERT_TRUE(waitCompared(8 * 512 - 300));
    worker.stopFeeding();  // the next slot follows on but is marked
    feed(8);
    ASSERT_TRUE(waitFor([&] { return stats.restarts == 2; }));
    position += 100000;
    feed(8);
    ASSERT_TRUE(waitFor([&] { return stats.restarts == 3; }));
}

TEST_F(WorkerFixture, AResetClearsTheMeasurementButKeepsTheSession) {
    start();
    feed(40);
    ASSERT_TRUE(waitCompared(40 * 512 - 300));
    worker.requestReset();
    ASSERT_TRUE(waitFor([&] { return stats.t == 0.0f; }));
    EXPECT_EQ(stats.state, kCodecRunning);
    EXPECT_EQ(stats.worst, kNoLevelDb);
    EXPECT_EQ(stats.srcWorst, kNoLevelDb);
    feed(4);
    ASSERT_TRUE(waitCompared(4 * 512));
    EXPECT_EQ(stats.restarts, 1);
    EXPECT_EQ(Fake::controls().opens.load(), 1);
}

TEST_F(WorkerFixture, ListeningFillsTheDecodedRingAtTheSourcePositions) {
    worker.setListen(true);
    start();
    feed(60);
    ASSERT_TRUE(waitCompared(60 * 512 - 300));
    EXPECT_TRUE(decodedMatches(0, 60 * 512 - 300));
    float l, r;
    EXPECT_FALSE(worker.readDecoded(60 * 512 - 300, l, r));
}

TEST_F(WorkerFixture, ListeningSwitchedOnWhileRunningStartsAtTheCurrentPoint) {
    start();
    feed(20);
    ASSERT_TRUE(waitCompared(20 * 512 - 300));
    float l, r;
    EXPECT_FALSE(worker.readDecoded(100, l, r));
    worker.setListen(true);
    std::this_thread::sleep_for(20ms);  // a pass takes the request
    feed(20);
    ASSERT_TRUE(waitCompared(40 * 512 - 300));
    EXPECT_FALSE(worker.readDecoded(20 * 512 - 301, l, r));
    EXPECT_TRUE(decodedMatches(20 * 512 - 300, 40 * 512 - 300));
}

TEST_F(WorkerFixture, ATargetChangeWhileListeningFlushesTheOldCodecsTail) {
    worker.setListen(true);
    start();
    feed(20);
    ASSERT_TRUE(waitCompared(20 * 512 - 300));
    worker.setTarget(3);
    ASSERT_TRUE(waitFor([&] { return stats.target == 3 && stats.state == kCodecRunning; }));
    EXPECT_EQ(Fake::controls().drains.load(), 1);
    EXPECT_TRUE(decodedMatches(0, 20 * 512));
    float l, r;
    EXPECT_FALSE(worker.readDecoded(20 * 512, l, r));
    EXPECT_EQ(stats.restarts, 1) << "the new target waits for the next slot";
}

TEST_F(WorkerFixture, AStopSkipsWhatWaitedAndTheNextStartBeginsAFreshStream) {
    start();
    feed(8);
    ASSERT_TRUE(waitCompared(8 * 512 - 300));
    worker.stop();
    EXPECT_FALSE(worker.isAccepting());
    feed(16);
    worker.start();
    ASSERT_TRUE(waitFor([&] { return worker.isAccepting(); }));
    EXPECT_EQ(stats.restarts, 0) << "the new thread's own record, not the last one of the old thread";
    ASSERT_TRUE(waitFor([&] { return stats.state == kCodecRunning; }));
    feed(8);
    ASSERT_TRUE(waitCompared(8 * 512 - 300));
    std::this_thread::sleep_for(20ms);
    worker.takeStats(stats);
    EXPECT_EQ(std::lround(stats.t * stats.rate), 8 * 512 - 300) << "the 16 slots that waited were skipped";
    EXPECT_EQ(stats.restarts, 1) << "counted since this thread began";
}

}  // namespace
}  // namespace BrevaneQZ::Codec

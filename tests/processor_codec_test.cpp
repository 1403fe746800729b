// The processor's side of the codec preview over the test codec: the codec message, the feed, the
// codec fields of the meter block and the listen mix.

#include "codec_processor.h"
#include "fake_codec.h"

#include "engine/parameters.h"

#include <gtest/gtest.h>

namespace BrevaneQZ::Testing {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

constexpr int64_t kSecond = 48000;

bool running(const MeterBlock& b) { return b.codecState == 1 && b.codecSeconds > 0.2f; }

struct ProcessorCodec : ::testing::Test, CodecProcessor {
    ProcessorCodec() { Codec::Fake::resetControls(); }
};

TEST_F(ProcessorCodec, AnOffPreviewSendsItsDefaults) {
    play(kSecond / 10);
    EXPECT_EQ(last.codecState, 0);
    EXPECT_EQ(last.codecTarget, -1);
    EXPECT_EQ(last.codecShortTermDb, kNoLevelDb);
    EXPECT_EQ(last.listenState, 0);
    EXPECT_EQ(Codec::Fake::controls().opens.load(), 0);
}

TEST_F(ProcessorCodec, ThePreviewRunsAndTheBlockCarriesItsFigures) {
    sendCodec(true, 2, false);
    ASSERT_TRUE(playUntil(running, 3 * kSecond));
    EXPECT_EQ(last.codecTarget, 2);
    EXPECT_EQ(last.codecRate, 48000);
    EXPECT_FLOAT_EQ(last.codecSliceSeconds, 1024.0f / 48000.0f);
    EXPECT_NEAR(last.codecShortTermDb, last.sourceShortTermDb, 0.01);
    EXPECT_LT(last.sourceWorstDb, 0.0f);
    EXPECT_GT(last.sourceWorstDb, -6.0f);
    EXPECT_EQ(last.codecOvers, 0);
    EXPECT_EQ(last.listenState, 0);
    int slices = 0;
    ASSERT_TRUE(playUntil([&](const MeterBlock& b) {
        for (int32_t i = 0; i < b.codecSliceCount; ++i) EXPECT_NEAR(b.codecSliceDecodedDb[size_t(i)], b.codecSliceSourceDb[size_t(i)], 0.01);
        return (slices += b.codecSliceCount) > 40;
    }, 3 * kSecond));
}

TEST_F(ProcessorCodec, ATargetOutsideTheTableSelectsTheDefault) {
    struct Case {
        int64 sent;
        int32_t target;
    };
    for (const Case& c : {Case{7, 1}, Case{-1, 1}, Case{(int64(1) << 32) + 3, 3}, Case{0, 0}}) {
        sendCodec(true, c.sent, false);
        EXPECT_TRUE(playUntil([&](const MeterBlock& b) { return b.codecState == 1 && b.codecTarget == c.target; },
                              2 * kSecond))
            << c.sent;
    }
}

TEST_F(ProcessorCodec, ANewResetCounterClearsTheStatisticsAndTheSameOneAgainDoesNot) {
    sendCodec(true, 1, false, 5);
    ASSERT_TRUE(playUntil([](const MeterBlock& b) { return b.codecState == 1 && b.codecSeconds > 0.5f; },
                          3 * kSecond));
    sendCodec(true, 1, false, 6);
    ASSERT_TRUE(playUntil([](const MeterBlock& b) { return b.codecSeconds < 0.2f; }, kSecond));
    ASSERT_TRUE(playUntil([](const MeterBlock& b) { return b.codecSeconds > 0.4f; }, 3 * kSecond));
    sendCodec(true, 1, false, 6);
    play(kSecond / 5);
    EXPECT_GT(last.codecSeconds, 0.4f) << "the same counter again is no new request";
    EXPECT_EQ(last.codecState, 1);
}

TEST_F(ProcessorCodec, AMessageWithoutAttributesTurnsThePreviewOff) {
    sendCodec(true, 1, true);
    ASSERT_TRUE(playUntil(running, 3 * kSecond));
    sendCodecWithoutAttributes();
    ASSERT_TRUE(playUntil([](const MeterBlock& b) { return b.codecState == 0; }, kSecond / 10));
    EXPECT_EQ(last.codecTarget, -1);
    EXPECT_EQ(last.codecWorstDb, kNoLevelDb);
    EXPECT_EQ(last.listenState, 0);
    sendCodec(true, 1, false);
    EXPECT_TRUE(playUntil(running, 3 * kSecond)) << "stopped, not shut down: it starts again";
}

TEST_F(ProcessorCodec, OfflineProcessingIsNotFedAndCannotListen) {
    sendCodec(true, 1, true);
    play(kSecond / 2, kOffline);
    EXPECT_EQ(last.codecState, 3);
    EXPECT_EQ(last.codecTarget, -1);
    EXPECT_EQ(last.codecRate, 0);
    EXPECT_EQ(last.codecShortTermDb, kNoLevelDb);
    EXPECT_EQ(last.codecSeconds, 0.0f);
    EXPECT_EQ(last.listenState, 3);
    EXPECT_EQ(last.codecSliceCount, 0);
}

TEST_F(ProcessorCodec, BypassMakesListeningImpossible) {
    harness->set(kBypass, 1.0);
    sendCodec(true, 1, true);
    ASSERT_TRUE(playUntil(running, 3 * kSecond));
    EXPECT_EQ(last.listenState, 3);
}

TEST_F(ProcessorCodec, ListeningPlaysTheDecodedSignalBehindTheListenLatency) {
    // The limiter's own output, from a processor without the preview.
    CodecProcessor reference;
    pace = std::chrono::milliseconds(5);  // twice real time: no dropout while the worker sleeps 4 ms
    sendCodec(true, 1, true);
    ASSERT_TRUE(playUntil([](const MeterBlock& b) { return b.listenState == 1; }, 3 * kSecond));
    play(kSecond / 2);
    reference.play(static_cast<int64_t>(output.size()));
    EXPECT_EQ(last.listenState, 1);
    EXPECT_EQ(last.listenDropouts, 0);
    // Listen latency: the worker's base, 60 ms and two host blocks.
    const auto latency = static_cast<int64_t>(std::lround(last.listenLatencyMs * kRate / 1000.0));
    const int64_t base = (300 + 4 * 1024 + 512) + 512;
    EXPECT_GE(latency, std::max<int64_t>(base, 6144 + 512) + 2880 + 2 * kBlock);
    const size_t end = output.size();
    for (size_t n = end - kSecond / 4; n < end; ++n)
        ASSERT_NEAR(output[n], reference.output[n - size_t(latency)], 1e-4) << n;

    // Off again: after the 20 ms crossfade the limiter's output plays once more.
    sendCodec(true, 1, false);
    play(kSecond / 10);
    EXPECT_EQ(last.listenState, 0);
    reference.play(kSecond / 10);
    for (size_t n = output.size() - kSecond / 20; n < output.size(); ++n)
        ASSERT_EQ(output[n], reference.output[n]) << n;
}

TEST_F(ProcessorCodec, DeactivationShutsTheWorkerDownAndActivationStartsItAgain) {
    sendCodec(true, 1, false);
    ASSERT_TRUE(playUntil(running, 3 * kSecond));
    harness->setup(96000.0);
    ASSERT_TRUE(playUntil([](const MeterBlock& b) { return b.codecState == 1; }, 3 * kSecond));
    EXPECT_EQ(last.codecRate, 48000) << "96 kHz runs the codec at half the rate";
    EXPECT_EQ(last.sampleRate, 96000.0f);
}

}  // namespace
}  // namespace BrevaneQZ::Testing

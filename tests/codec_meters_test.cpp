#include "codec/codec_meters.h"

#include <gtest/gtest.h>

#include <cmath>

namespace BrevaneQZ::Codec {
namespace {

// Feeds the same decoded and source value to both channels.
int run(CodecMeters& m, int samples, float decoded, float source = 0.0f, double ceiling = 1.0) {
    int finished = 0;
    for (int i = 0; i < samples; ++i) finished += m.process(decoded, decoded, source, source, ceiling) ? 1 : 0;
    return finished;
}

// Silence with single-sample peaks at the given sample indices.
int overs(int rate, std::initializer_list<int> peaksAt, int length) {
    CodecMeters m;
    m.configure(rate);
    int i = 0;
    for (int at : peaksAt) {
        run(m, at - i, 0.0f);
        run(m, 1, 1.5f);
        i = at + 1;
    }
    run(m, length - i, 0.0f);
    return m.overs();
}

TEST(CodecMeters, TheFirstSamplesOfAStreamAreHeldToFullScale) {
    CodecMeters m;
    m.configure(48000);
    // The detectors answer 24 samples late; so does the ceiling, which starts at 1.0.
    run(m, 24, 0.8f, 0.0f, 0.5);
    EXPECT_EQ(m.overs(), 0);
    run(m, 1, 0.8f, 0.0f, 0.5);
    EXPECT_EQ(m.overs(), 1);
    EXPECT_EQ(m.clips(), 0);
}

TEST(CodecMeters, PeaksWithinTheHoldTimeAreOneEvent) {
    EXPECT_EQ(overs(48000, {1000, 1240}, 4000), 1);  // 5 ms apart
    EXPECT_EQ(overs(48000, {1000, 1720}, 4000), 2);  // 15 ms apart
    EXPECT_EQ(overs(32000, {1000, 1310}, 4000), 1);  // below 320 samples at 32 kHz
    EXPECT_EQ(overs(32000, {1000, 1400}, 4000), 2);
}

TEST(CodecMeters, OnlyAPeakAboveTheCeilingIsAnOver) {
    for (const auto& [level, expected] : {std::pair{0.5, 0}, std::pair{0.5 * 1.0002, 1}}) {
        CodecMeters m;
        m.configure(48000);
        // The step into the level rings; it passes while the ceiling is still full scale.
        run(m, 2000, static_cast<float>(level), 0.0f, 1.0);
        run(m, 2000, static_cast<float>(level), 0.0f, 0.5);
        EXPECT_EQ(m.overs(), expected) << level;
        EXPECT_EQ(m.clips(), 0);
    }
    CodecMeters m;
    m.configure(48000);
    run(m, 2000, 1.0002f);
    EXPECT_EQ(m.overs(), 1);
    EXPECT_EQ(m.clips(), 1);
}

TEST(CodecMeters, ASliceCarriesAnOverThatIsOnlyHeld) {
    CodecMeters m;
    m.configure(48000);
    run(m, 900, 0.0f);
    run(m, 1, 1.5f);  // an over and a clip, seen 24 samples later
    ASSERT_EQ(run(m, 123, 0.0f), 1);
    EXPECT_EQ(m.lastSlice().flags, 3u);
    ASSERT_EQ(run(m, 1024, 0.0f), 1);
    EXPECT_EQ(m.lastSlice().flags, 3u) << "the hold runs into the second slice";
    ASSERT_EQ(run(m, 1024, 0.0f), 1);
    EXPECT_EQ(m.lastSlice().flags, 0u);
    EXPECT_EQ(m.overs(), 1);
    EXPECT_EQ(m.clips(), 1);
}

TEST(CodecMeters, SlicesReportPeaksInDecibelsAndSilenceAsNothing) {
    CodecMeters m;
    m.configure(44100);
    ASSERT_EQ(run(m, 1024, 0.0f), 1);
    EXPECT_EQ(m.lastSlice().decodedDb, kNoLevelDb);
    EXPECT_EQ(m.lastSlice().sourceDb, kNoLevelDb);
    ASSERT_EQ(run(m, 2048, 0.5f, 0.25f), 2);  // the second slice is past the step's ringing
    EXPECT_NEAR(m.lastSlice().decodedDb, 20 * std::log10(0.5), 0.001);
    EXPECT_NEAR(m.lastSlice().sourceDb, 20 * std::log10(0.25), 0.001);
    EXPECT_EQ(m.comparedSamples(), 3072u);
}

TEST(CodecMeters, TheShortTermWindowForgetsAfterThreeSeconds) {
    CodecMeters m;
    m.configure(48000);  // 141 slices of 1024
    run(m, 500, 0.0f);
    m.process(1.0f, 1.0f, 0.5f, 0.5f, 1.0);
    run(m, 523, 0.0f);
    run(m, 140 * 1024, 0.0f);
    EXPECT_NEAR(m.decodedShortTerm(), 1.0, 1e-6);
    EXPECT_NEAR(m.sourceShortTerm(), 0.5, 1e-6);
    run(m, 1024, 0.0f);
    EXPECT_EQ(m.decodedShortTerm(), 0.0);
    EXPECT_EQ(m.sourceShortTerm(), 0.0);
    EXPECT_NEAR(m.decodedWorst(), 1.0, 1e-6);
    EXPECT_NEAR(m.sourceWorst(), 0.5, 1e-6);
}

TEST(CodecMeters, AResetClearsMaximaAndCountsButNotTheSliceInProgress) {
    CodecMeters m;
    m.configure(48000);
    run(m, 2048, 1.5f);
    run(m, 1024, 0.1f);
    run(m, 100, 0.3f);
    m.clearStatistics();
    EXPECT_EQ(m.overs(), 0);
    EXPECT_EQ(m.clips(), 0);
    EXPECT_EQ(m.decodedWorst(), 0.0);
    EXPECT_EQ(m.comparedSamples(), 0u);
    // Only the slice in progress is left in the window.
    EXPECT_GT(m.decodedShortTerm(), 0.29);
    EXPECT_LT(m.decodedShortTerm(), 0.5);
    run(m, 100, 0.3f);
    EXPECT_LT(m.decodedWorst(), 0.5);
    EXPECT_EQ(m.comparedSamples(), 100u);
}

}  // namespace
}  // namespace BrevaneQZ::Codec

/*
 * Checks the loudness meter from its filters up to its gated results. The filter tests compare
 * coefficients with the published ones and the two-lane filter with scalar ones bit for bit. The
 * meter tests play generated tones through measure, which keeps the readings at the end of each
 * 0.1 s block, and compare them with levels worked out from the tones or with a direct
 * calculation. A meter has to be prepared with a rate before samples go in, and measure does not
 * reset it, so a second call continues the same measurement.
 */
#include "engine/loudness_meter.h"

#include "tone_signal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace BrevaneQZ {
namespace {

using namespace test;  // the generated tones

// The readings at the end of one block. Integrated loudness and range cover everything measured so
// far, not this block alone.
struct BlockReading {
    double momentary;
    double shortTerm;
    double integrated;
    double range;
};

// Feeds a tone and keeps the meter's values after every completed block.
std::vector<BlockReading> measure(LoudnessMeter& meter, const std::vector<ToneSegment>& segments,
                                  double rate, bool leftOnly = false) {
    std::vector<BlockReading> blocks;
    playTone(Tone{}, segments, rate, [&](double l, double r) {
        // A change of the count marks the sample that completed a block, so the readings are taken
        // exactly there. A part block at the end of the tone gives no entry.
        const int64_t before = meter.blockCount();
        meter.process(l, leftOnly ? 0.0 : r);
        if (meter.blockCount() != before)
            blocks.push_back({meter.momentaryLufs(), meter.shortTermLufs(), meter.integratedLufs(),
                              meter.loudnessRange()});
    });
    return blocks;
}

// The inverse of powerToLufs: -0.691 LUFS is a power of 1.
double lufsToPower(double lufs) { return std::pow(10.0, (lufs + 0.691) / 10.0); }

TEST(KWeighting, MatchesThePublished48kHzCoefficients) {
    const Biquad shelf = kWeightingShelf(48000.0);
    EXPECT_NEAR(shelf.b0, 1.53512485958697, 1e-9);
    EXPECT_NEAR(shelf.b1, -2.69169618940638, 1e-9);
    EXPECT_NEAR(shelf.b2, 1.19839281085285, 1e-9);
    EXPECT_NEAR(shelf.a1, -1.69065929318241, 1e-9);
    EXPECT_NEAR(shelf.a2, 0.73248077421585, 1e-9);
    const Biquad highPass = kWeightingHighPass(48000.0);
    // The numerator must be exactly 1, -2, 1, since the lanes test runs this filter through
    // stepUnitNumerator and expects the same bits as the scalar form.
    EXPECT_EQ(highPass.b0, 1.0);
    EXPECT_EQ(highPass.b1, -2.0);
    EXPECT_EQ(highPass.b2, 1.0);
    EXPECT_NEAR(highPass.a1, -1.99004745483398, 1e-9);
    EXPECT_NEAR(highPass.a2, 0.99007225036621, 1e-9);
}

TEST(KWeighting, BiquadPassesUnchangedUntilDesignedAndNeverGoesDenormal) {
    Biquad f;
    EXPECT_EQ(f.process(0.25), 0.25);
    for (Biquad g : {kWeightingShelf(44100.0), kWeightingHighPass(44100.0)}) {
        // After one tiny sample, silence lets the states decay. Unless small states are set to
        // zero they would pass through the subnormal range, below about 2.2e-308, where arithmetic
        // is much slower on many processors.
        g.process(1e-20);
        for (int i = 0; i < 200000; ++i) {
            const double y = g.process(0.0);
            ASSERT_NE(std::fpclassify(y), FP_SUBNORMAL) << i;
            ASSERT_NE(std::fpclassify(g.z1), FP_SUBNORMAL) << i;
            ASSERT_NE(std::fpclassify(g.z2), FP_SUBNORMAL) << i;
            ASSERT_LT(std::fabs(y), 1e-20);
        }
    }
}

// The two-lane form the meter runs must compute exactly what two scalar biquads compute,
// through a loud stretch and a long decay past the flush threshold.
TEST(KWeighting, StereoLanesAreBitIdenticalToScalarBiquads) {
    for (double rate : {44100.0, 96000.0}) {
        Biquad shelf[2] = {kWeightingShelf(rate), kWeightingShelf(rate)};
        Biquad highPass[2] = {kWeightingHighPass(rate), kWeightingHighPass(rate)};
        StereoBiquad s, h;
        s.design(shelf[0]);
        h.design(highPass[0]);
        std::mt19937 random(3);
        std::normal_distribution<double> noise(0.0, 0.3);
        for (int n = 0; n < 400000; ++n) {
            // The right channel falls silent 1000 samples before the left, so the lanes reach the
            // flush threshold at different times and flushing one must not disturb the other.
            const double l = n < 2000 ? noise(random) : 0.0;
            const double r = n < 1000 ? noise(random) : 0.0;
            const StereoBiquad::Lanes k = h.stepUnitNumerator(s.step(StereoBiquad::Lanes{l, r}));
            // The lane form leaves flushing to its caller. It has to happen after every step to
            // stay in line with the scalar filters.
            if (StereoBiquad::anyTinyState(s, h)) {
                s.flushTinyStates();
                h.flushTinyStates();
            }
            ASSERT_EQ(k[0], highPass[0].process(shelf[0].process(l))) << rate << " " << n;
            ASSERT_EQ(k[1], highPass[1].process(shelf[1].process(r))) << rate << " " << n;
            // The states are compared too, because a difference there may reach the output only
            // later.
            ASSERT_EQ(h.z1[0], highPass[0].z1);
            ASSERT_EQ(s.z2[1], shelf[1].z2);
        }
    }
}

TEST(LoudnessLevels, ConversionsAndBins) {
    EXPECT_EQ(powerToLufs(0.0), -INFINITY);
    // Zero and negative power give minus infinity instead of the NaN a logarithm would return for
    // a negative number.
    EXPECT_EQ(powerToLufs(-1.0), -INFINITY);
    EXPECT_DOUBLE_EQ(powerToLufs(1.0), -0.691);
    // This fits bins 0.01 wide counted from -70 LUFS: (-23 + 70) / 0.01 = 4700. Levels beyond
    // either end land in the first or last bin, and so do non-finite ones, so the index stays
    // within 0 to 7999.
    EXPECT_EQ(histogramBin(-23.0), 4700);
    EXPECT_EQ(histogramBin(-80.0), 0);
    EXPECT_EQ(histogramBin(20.0), 7999);
    EXPECT_EQ(histogramBin(-INFINITY), 0);
    EXPECT_EQ(histogramBin(NAN), 0);
    EXPECT_EQ(finiteOr200(-INFINITY), kNoLevelDb);
    EXPECT_EQ(finiteOr200(-12.5), -12.5);
}

TEST(LoudnessMeter, BlockSizeFollowsTheRateAndAMissingRateMeans48kHz) {
    LoudnessMeter meter;
    meter.prepare(44100.0);
    EXPECT_EQ(meter.samplesPerBlock(), 4410);
    // Blocks shorter than the meter's internal batches of samples still end on their own sample.
    meter.prepare(200.0);
    ASSERT_EQ(meter.samplesPerBlock(), 20);
    for (int n = 1; n <= 100; ++n) {
        meter.process(0.5, 0.5);
        // Integer division: sample 19 still gives 0 blocks, sample 20 gives 1.
        EXPECT_EQ(meter.blockCount(), n / 20) << n;
        EXPECT_DOUBLE_EQ(meter.seconds(), n / 200.0);
    }
    meter.prepare(0.0);
    EXPECT_EQ(meter.samplesPerBlock(), 4800);

    // Same filters as an explicit 48 kHz design: the readings agree bit for bit.
    LoudnessMeter explicit48k;
    explicit48k.prepare(48000.0);
    const std::vector<ToneSegment> tone = {{-20.0, 1.0}};
    const auto a = measure(meter, tone, 48000.0);
    const auto b = measure(explicit48k, tone, 48000.0);
    ASSERT_EQ(a.size(), 10u);
    for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].momentary, b[i].momentary);
    EXPECT_DOUBLE_EQ(meter.seconds(), 1.0);
}

TEST(LoudnessMeter, SilenceMeasuresNothing) {
    LoudnessMeter meter;
    meter.prepare(48000.0);
    const auto blocks = measure(meter, {{kSilence, 5.0}}, 48000.0);
    // Fifty blocks are more than the thirty the range needs, so its 0 comes from silence and not
    // from a measurement that is too short.
    ASSERT_EQ(blocks.size(), 50u);
    EXPECT_EQ(meter.momentaryLufs(), -INFINITY);
    EXPECT_EQ(meter.shortTermLufs(), -INFINITY);
    EXPECT_EQ(meter.integratedLufs(), -INFINITY);
    EXPECT_EQ(meter.loudnessRange(), 0.0);
}

TEST(LoudnessMeter, IntegratedNeedsFourBlocksAndRangeThirty) {
    LoudnessMeter meter;
    meter.prepare(48000.0);
    const auto blocks = measure(meter, {{-6.0, 3.5}}, 48000.0);
    ASSERT_EQ(blocks.size(), 35u);
    // The momentary window is 400 ms, four blocks, and no gating value exists before it has filled
    // once.
    for (int b = 0; b < 3; ++b) EXPECT_EQ(blocks[size_t(b)].integrated, -INFINITY) << b;
    EXPECT_TRUE(std::isfinite(blocks[3].integrated));
    // The windows fill gradually: the momentary loudness climbs over the first 400 ms.
    EXPECT_LT(blocks[0].momentary, blocks[3].momentary - 5.0);
    // The short-term window is 3 s, so the first range value can come with block 30 at the
    // earliest.
    for (int b = 0; b < 29; ++b) EXPECT_EQ(blocks[size_t(b)].range, 0.0) << b;
}

TEST(LoudnessMeter, OneChannelAloneReadsThreeDecibelsLower) {
    LoudnessMeter meter;
    meter.prepare(48000.0);
    // With one channel silent the summed power halves: 10*log10(0.5) = -3.01, and -23 becomes
    // -26.01.
    measure(meter, {{-23.0, 5.0}}, 48000.0, true);
    EXPECT_NEAR(meter.momentaryLufs(), -26.01, 0.1);
    EXPECT_NEAR(meter.integratedLufs(), -26.01, 0.1);
}

TEST(LoudnessMeter, RelativeGateDropsTheQuietPart) {
    LoudnessMeter meter;
    meter.prepare(48000.0);
    // The mean of about -13 puts the relative gate near -23, so the -40 half falls out. It lies
    // above the absolute gate of -70, which therefore cannot be what removes it.
    measure(meter, {{-10.0, 20.0}, {-40.0, 20.0}}, 48000.0);
    // Ungated, the mean of both halves would read about -13 LUFS.
    EXPECT_GT(meter.integratedLufs(), -10.2);
    EXPECT_LT(meter.integratedLufs(), -9.9);
}

TEST(LoudnessMeter, ResetStartsAFreshMeasurement) {
    const std::vector<ToneSegment> tone = {{-30.0, 2.0}, {-12.0, 2.5}};
    LoudnessMeter fresh;
    fresh.prepare(96000.0);
    const auto expected = measure(fresh, tone, 96000.0);

    LoudnessMeter meter;
    meter.prepare(96000.0);
    // 4.05 s stops in the middle of a block: 40 blocks of 9600 samples and 4800 more. If reset
    // kept those, the later blocks would end half a block early.
    measure(meter, {{-3.0, 4.05}}, 96000.0);
    meter.reset();
    EXPECT_EQ(meter.momentaryLufs(), -INFINITY);
    EXPECT_EQ(meter.integratedLufs(), -INFINITY);
    EXPECT_EQ(meter.blockCount(), 0);
    EXPECT_EQ(meter.seconds(), 0.0);
    const auto again = measure(meter, tone, 96000.0);
    ASSERT_EQ(again.size(), expected.size());
    for (size_t i = 0; i < again.size(); ++i) {
        // Exact equality holds only if reset also clears the filter states and windows, not just
        // the results.
        EXPECT_EQ(again[i].momentary, expected[i].momentary) << i;
        EXPECT_EQ(again[i].integrated, expected[i].integrated) << i;
        EXPECT_EQ(again[i].range, expected[i].range) << i;
    }
}

// The histograms against an exact computation over every block: BS.1770 gating for the
// integrated loudness, Tech 3342 percentiles for the range.
TEST(LoudnessMeter, HistogramsAgreeWithAnExactComputation) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> level(-60.0, -5.0);
    std::vector<ToneSegment> steps;
    // Each level lasts seven blocks, longer than the momentary window but much shorter than the
    // short-term one, so both histograms get a wide spread of values.
    for (int i = 0; i < 120; ++i) steps.push_back({level(random), 0.7});

    LoudnessMeter meter;
    meter.prepare(48000.0);
    const auto blocks = measure(meter, steps, 48000.0);

    std::vector<double> momentary, shortTerm;
    for (size_t b = 0; b < blocks.size(); ++b) {
        // Blocks whose window is not yet full are left out, as is everything at or below the
        // absolute gate of -70 LUFS: the first 3 for momentary, the first 29 for short-term.
        if (b >= 3 && blocks[b].momentary > -70.0) momentary.push_back(lufsToPower(blocks[b].momentary));
        if (b >= 29 && blocks[b].shortTerm > -70.0) shortTerm.push_back(lufsToPower(blocks[b].shortTerm));
    }
    auto mean = [](const std::vector<double>& v) {
        double s = 0.0;
        for (double p : v) s += p;
        return s / static_cast<double>(v.size());
    };
    // Means are taken over power, not over LUFS. The gate lies 10 LU below the mean of what passed
    // the absolute gate, and the second mean uses only the blocks above it.
    const double relativeGate = powerToLufs(mean(momentary)) - 10.0;
    std::vector<double> gated;
    for (double p : momentary)
        if (powerToLufs(p) > relativeGate) gated.push_back(p);
    EXPECT_NEAR(meter.integratedLufs(), powerToLufs(mean(gated)), 0.01);

    const double rangeGate = powerToLufs(mean(shortTerm)) - 20.0;
    std::vector<double> values;
    for (double p : shortTerm)
        if (powerToLufs(p) > rangeGate) values.push_back(powerToLufs(p));
    std::sort(values.begin(), values.end());
    const double n1 = static_cast<double>(values.size() - 1);
    // Percentiles by nearest rank: 101 sorted values give n1 = 100 and the indices 95 and 10.
    const double exact = values[size_t(std::llround(n1 * 0.95))] - values[size_t(std::llround(n1 * 0.1))];
    // Makes sure the random levels produce a wide range, as agreement between two values near zero
    // would show little.
    EXPECT_GT(exact, 10.0);
    EXPECT_NEAR(meter.loudnessRange(), exact, 0.02);
}

}  // namespace
}  // namespace BrevaneQZ

// The limiter engine on its own: the ceiling level, the delay it reports, linking, mid/side,
// Unity Gain, dither, bypass and silence for non-finite input.

#include "engine/latency.h"
#include "engine_render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace BrevaneQZ {
namespace {

using namespace test;

TEST(CeilingToLinear, RoundsDownToAFloatAndClamps) {
    struct Case {
        double db, expectDb;
    };
    for (const Case c : {Case{-0.1, -0.1}, {-1.0, -1.0}, {-0.3, -0.3}, {-20.0, -20.0}, {0.0, 0.0}, {-60.0, -60.0},
                         {-90.0, -60.0}, {3.0, 0.0}, {std::numeric_limits<double>::quiet_NaN(), 0.0}}) {
        const CeilingLevel level = ceilingToLinear(c.db);
        const double exact = std::pow(10.0, c.expectDb / 20.0);
        const float f = static_cast<float>(level.linear);
        EXPECT_EQ(double(f), level.linear) << c.db;
        EXPECT_LE(level.linear, exact) << c.db;
        EXPECT_GT(double(std::nextafter(f, 2.0f)), exact) << c.db;
        EXPECT_DOUBLE_EQ(level.db, 20.0 * std::log10(level.linear));
    }
    // -0.1 dB rounds up when converted to float: the float just below is taken.
    const double g = std::pow(10.0, -0.1 / 20.0);
    ASSERT_GT(double(float(g)), g);
    EXPECT_EQ(ceilingToLinear(-0.1).linear, double(std::nextafter(float(g), 0.0f)));
}

// A small impulse passes untouched, exactly latencySamples later, at every rate and lookahead.
TEST(LimiterEngine, DelayEqualsTheReportedLatency) {
    for (double rate : {44100.0, 48000.0, 96000.0, 192000.0}) {
        for (double ms : {1.0, 2.0, 3.3, 5.0}) {
            LimiterSettings s;
            s.lookaheadMs = ms;
            LimiterEngine e = prepared(rate, s);
            ASSERT_EQ(e.latencySamples(), staticLatencySamples(rate, ms, false, false));
            Stereo in = silence(3000);
            in.left[700] = 0.25;
            in.right[701] = -0.5;
            const Rendered r = run(e, in);
            const size_t lat = size_t(e.latencySamples());
            for (size_t i = 0; i < in.size(); ++i) {
                ASSERT_EQ(r.out.left[i], i == 700 + lat ? 0.25 : 0.0) << rate << " " << ms << " " << i;
                ASSERT_EQ(r.out.right[i], i == 701 + lat ? -0.5 : 0.0) << rate << " " << ms << " " << i;
            }
        }
    }
}

TEST(LimiterEngine, DefaultsAt44100Report124Samples) {
    LimiterEngine e = prepared(44100.0, LimiterSettings{});
    EXPECT_EQ(e.latencySamples(), 124);
}

TEST(LimiterEngine, InputBelowTheKneePassesWithUnityGain) {
    LimiterSettings s;
    s.inputGainDb = 0.00005;  // counts as exactly unity
    LimiterEngine e = prepared(48000.0, s);
    const Stereo in = sine(4800, 48000.0, 997.0, 0.5);
    const Rendered r = run(e, in);
    for (size_t i = 0; i < in.size(); ++i) {
        ASSERT_EQ(r.gain.left[i], 1.0);
        ASSERT_EQ(r.gain.right[i], 1.0);
        if (i >= 132) {
            ASSERT_EQ(r.out.left[i], in.left[i - 132]);
        }
    }
}

// Punchy: attack window W = nearest(0.5 x 97) = 49 at 2 ms, 48 kHz; no hold.
TEST(LimiterEngine, SpikeIsHeldAtTheCeilingAndTheGainFallsOnlyWMinusOneSamplesAhead) {
    LimiterSettings s;
    s.style = 1;
    s.truePeak = false;
    LimiterEngine e = prepared(48000.0, s);
    Stereo in = silence(2000);
    in.left[500] = in.right[500] = 1.0;
    const Rendered r = run(e, in);
    const size_t at = 500 + size_t(e.latencySamples());
    EXPECT_LE(peakOf(r.out.left), std::pow(10.0, -1.0 / 20.0));
    EXPECT_NEAR(r.out.left[at], e.ceilingLinear(), 1e-9);
    EXPECT_EQ(r.gain.left[at - 49], 1.0);
    EXPECT_LT(r.gain.left[at - 48], 1.0);
    EXPECT_LT(r.gain.left[at], r.gain.left[at - 1]);
    EXPECT_GT(r.gain.left[at + 1], r.gain.left[at]);  // no hold: the release starts at once
}

TEST(LimiterEngine, TruePeakModeReducesMoreThanSamplePeakNearAQuarterOfTheRate) {
    // Sample peaks about 0.707 x 1.2 with a true peak about 1.2.
    const Stereo in = sine(9600, 48000.0, 12000.0, 1.2, kPi / 4);
    double gainTp = 0, gainSp = 0;
    for (bool tp : {true, false}) {
        LimiterSettings s;
        s.ceilingDb = -1.0;
        s.truePeak = tp;
        LimiterEngine e = prepared(48000.0, s);
        const Rendered r = run(e, in);
        (tp ? gainTp : gainSp) = r.gain.left.back();
    }
    EXPECT_LT(gainTp, gainSp);
    EXPECT_NEAR(20 * std::log10(gainTp), -1.0 - 20 * std::log10(1.2) - 0.05, 0.1);
}

// Link 0: only the loud channel (or component) is reduced; link 100 %: both take the deeper
// reduction. Left/right: a loud left over a quiet right; mid/side: a mid-only signal.
TEST(LimiterEngine, LinkSharesTheDeeperReduction) {
    Stereo leftLoud = sine(9600, 48000.0, 440.0, 2.0);
    for (double& x : leftLoud.right) x *= 0.25;  // below the knee
    const Stereo midOnly = sine(9600, 48000.0, 440.0, 2.0);
    for (bool midSide : {false, true}) {
        for (double link : {0.0, 100.0}) {
            LimiterSettings s;
            s.midSide = midSide;
            (midSide ? s.msLinkPercent : s.stereoLinkPercent) = link;
            LimiterEngine e = prepared(48000.0, s);
            const Rendered r = run(e, midSide ? midOnly : leftLoud);
            EXPECT_LT(r.gain.left.back(), 0.5);
            if (link == 0.0) {
                EXPECT_EQ(*std::min_element(r.gain.right.begin(), r.gain.right.end()), 1.0) << midSide;
            } else {
                EXPECT_DOUBLE_EQ(r.gain.right.back(), r.gain.left.back()) << midSide;
            }
            EXPECT_LE(peakOf(r.out.left), e.ceilingLinear());
            EXPECT_LE(peakOf(r.out.right), e.ceilingLinear());
        }
    }
}

// Without auto release the release-linked envelope never reaches the output.
TEST(LimiterEngine, LinkSplitWithoutAutoReleaseEqualsTheStereoLinkedPath) {
    std::mt19937 rng(11);
    std::normal_distribution<double> noise(0.0, 0.7);
    Stereo in = silence(24000);
    for (size_t i = 0; i < in.size(); ++i) {
        in.left[i] = noise(rng) * (1 + std::sin(double(i) * 0.001));
        in.right[i] = 0.3 * noise(rng);
    }
    LimiterSettings plain;
    plain.autoRelease = false;
    plain.stereoLinkPercent = 70.0;
    LimiterSettings split = plain;
    split.linkSplit = true;
    split.releaseLinkPercent = 20.0;
    LimiterEngine a = prepared(48000.0, plain), b = prepared(48000.0, split);
    const Rendered ra = run(a, in), rb = run(b, in);
    EXPECT_EQ(ra.out.left, rb.out.left);
    EXPECT_EQ(ra.out.right, rb.out.right);
    // With auto release the split changes the result.
    split.autoRelease = true;
    plain.autoRelease = true;
    LimiterEngine c = prepared(48000.0, plain), d = prepared(48000.0, split);
    EXPECT_NE(run(c, in).out.right, run(d, in).out.right);
}

// The meters see the input after gain, lined up with the output.
TEST(LimiterEngine, UnityGainScalesTheOutputBackButNotTheMeasurement) {
    LimiterSettings s;
    s.inputGainDb = 12.0;
    s.unityGain = true;
    LimiterEngine e = prepared(48000.0, s);
    const Stereo in = sine(4800, 48000.0, 440.0, 0.05);
    const Rendered r = run(e, in);
    const double unity = std::pow(10.0, -12.0 / 20.0);
    EXPECT_DOUBLE_EQ(e.unityGainFactor(), unity);
    for (size_t i = 200; i < in.size(); ++i) {
        ASSERT_DOUBLE_EQ(r.out.left[i], r.measured.left[i] * unity);
        ASSERT_NEAR(r.out.left[i], in.left[i - 132], 1e-12);
        ASSERT_DOUBLE_EQ(r.meter.left[i], in.left[i - 132] / unity);
    }
}

TEST(LimiterEngine, NonFiniteInputIsSilence) {
    LimiterEngine e = prepared(48000.0, LimiterSettings{});
    Stereo in = sine(2000, 48000.0, 440.0, 0.5);
    const Stereo clean = in;
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
    Stereo expected = clean;
    for (size_t i = 0; i < 3; ++i) {
        in.left[300 + i] = bad[i];
        in.right[900 + i] = bad[i];
        expected.left[300 + i] = 0.0;
        expected.right[900 + i] = 0.0;
    }
    const Rendered r = run(e, in);
    LimiterEngine reference = prepared(48000.0, LimiterSettings{});
    const Rendered ref = run(reference, expected);
    EXPECT_EQ(r.out.left, ref.out.left);
    EXPECT_EQ(r.out.right, ref.out.right);
}

// After the 10 ms crossfade the output is the input, delayed by exactly the latency.
TEST(LimiterEngine, BypassCrossfadesToTheDelayedInputAndBack) {
    LimiterSettings s;
    s.inputGainDb = 12.0;
    LimiterEngine e = prepared(48000.0, s);
    const Stereo in = sine(48000, 48000.0, 220.0, 0.9);
    const size_t lat = size_t(e.latencySamples());
    const size_t half = in.size() / 2;
    Stereo first{{in.left.begin(), in.left.begin() + long(half)}, {in.right.begin(), in.right.begin() + long(half)}};
    Stereo second{{in.left.begin() + long(half), in.left.end()}, {in.right.begin() + long(half), in.right.end()}};
    run(e, first);
    s.bypass = true;
    e.applySettings(s);
    const Rendered r = run(e, second);
    for (size_t i = 480; i < second.size(); ++i) ASSERT_EQ(r.out.left[i], in.left[half + i - lat]) << i;
    // During the crossfade the output moves between the limited and the dry signal.
    EXPECT_NE(r.out.left[240], in.left[half + 240 - lat]);
    EXPECT_LE(peakOf(r.measured.left), e.ceilingLinear());
}

Stereo programme(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Stereo in = silence(n);
    for (size_t i = 0; i < in.size(); ++i) in.left[i] = u(rng), in.right[i] = u(rng);
    return in;
}

// The same output after a reset, dither included: its generators restart from their seeds.
TEST(LimiterEngine, ResetRepeatsTheSameOutput) {
    for (int dither : {0, 1, 2}) {
        LimiterSettings s;
        s.inputGainDb = 9.0;
        s.style = 3;
        s.dither = dither;
        s.noiseShaping = dither == 2;
        LimiterEngine e = prepared(96000.0, s);
        const Stereo in = programme(20000, 5);
        const Rendered first = run(e, in);
        e.reset();
        const Rendered second = run(e, in);
        EXPECT_EQ(first.out.left, second.out.left) << dither;
        EXPECT_EQ(first.out.right, second.out.right) << dither;
    }
}

// Dither off, whatever the shaping switch, and also after dither was on: the output is the
// measured signal bit for bit.
TEST(LimiterEngine, DitherOffLeavesTheOutputBitIdentical) {
    const Stereo in = programme(9600, 8);
    for (bool shaping : {false, true}) {
        LimiterSettings s;
        s.inputGainDb = 6.0;
        s.noiseShaping = shaping;
        s.dither = 2;
        LimiterEngine e = prepared(48000.0, s);
        const Rendered dithered = run(e, in);
        EXPECT_NE(dithered.out.left, dithered.measured.left);
        s.dither = 0;
        e.applySettings(s);
        const Rendered plain = run(e, in);
        EXPECT_EQ(plain.out.left, plain.measured.left) << shaping;
        EXPECT_EQ(plain.out.right, plain.measured.right) << shaping;
        LimiterEngine never = prepared(48000.0, s);
        const Rendered undithered = run(never, in);
        EXPECT_EQ(undithered.out.left, undithered.measured.left);
        EXPECT_EQ(undithered.out.right, undithered.measured.right);
    }
}

// Dithered output lies on the grid of the word length, a few steps from the measured signal, and
// within the ceiling's highest grid point; at a 0 dB ceiling the top is one step below +1.0, which
// an integer file would otherwise clip. A 50 Hz square wave, limited by a hard knee on sample
// peaks, holds the output at the ceiling so that the clamp is reached.
TEST(LimiterEngine, DitheredOutputStaysOnTheGridWithinTheCeiling) {
    Stereo in = silence(9600);
    for (size_t i = 0; i < in.size(); ++i) in.left[i] = in.right[i] = (i / 480) % 2 ? -1.0 : 1.0;
    for (double ceilingDb : {0.0, -1.0}) {
        for (int dither : {1, 2}) {
            for (bool shaping : {false, true}) {
                LimiterSettings s;
                s.inputGainDb = 12.0;
                s.style = 2;
                s.truePeak = false;
                s.ceilingDb = ceilingDb;
                s.dither = dither;
                s.noiseShaping = shaping;
                LimiterEngine e = prepared(48000.0, s);
                const Rendered r = run(e, in);
                const double q = dither == 1 ? 8388608.0 : 32768.0;
                const double limit = std::floor(q * e.ceilingLinear());
                double high = -1.0, low = 1.0;
                for (const auto& [out, measured] : {std::pair{&r.out.left, &r.measured.left},
                                                    std::pair{&r.out.right, &r.measured.right}}) {
                    for (size_t i = 0; i < in.size(); ++i) {
                        const double y = (*out)[i];
                        ASSERT_EQ(y * q, std::round(y * q)) << i;
                        ASSERT_LE(std::fabs(y - (*measured)[i]) * q, shaping ? 6.0 : 1.5) << i;
                        high = std::max(high, y);
                        low = std::min(low, y);
                    }
                }
                const std::string where = std::to_string(ceilingDb) + " " + std::to_string(dither);
                EXPECT_EQ(high, std::min(limit, q - 1.0) / q) << where << " " << shaping;
                EXPECT_EQ(low, -limit / q) << where << " " << shaping;
            }
        }
    }
}

}  // namespace
}  // namespace BrevaneQZ

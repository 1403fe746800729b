#include "engine/true_peak_detector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace BrevaneQZ {
namespace {

constexpr double kPi = 3.14159265358979323846;

TEST(TruePeakTable, EveryPhaseHasUnityGainAndTheOuterPhasesMirror) {
    const TruePeakTable& h = truePeakTable();
    for (int p = 0; p < kTruePeakPhases; ++p) {
        long double sum = 0.0L;
        for (double c : h[size_t(p)]) sum += c;
        EXPECT_NEAR(static_cast<double>(sum), 1.0, 1e-15) << "phase " << p;
    }
    for (size_t k = 0; k < kTruePeakTaps; ++k) {
        EXPECT_DOUBLE_EQ(h[0][k], h[2][kTruePeakTaps - 1 - k]);
        // Exactly: the kernels fold the middle row's taps in pairs.
        EXPECT_EQ(h[1][k], h[1][kTruePeakTaps - 1 - k]);
    }
    // The half-sample phase peaks at the two taps around the interpolated point.
    EXPECT_GT(h[1][23], 0.6);
    EXPECT_EQ(&truePeakTable(), &h);
}

TEST(TruePeakDetector, ImpulseComesOutDelayedWithTheInterpolationKernelAroundIt) {
    const TruePeakTable& h = truePeakTable();
    TruePeakDetector d;
    d.process(1.0);
    for (int step = 1; step < kTruePeakDelay; ++step) {
        EXPECT_EQ(d.delayedSample(), 0.0) << step;
        d.process(0.0);
    }
    EXPECT_EQ(d.delayedSample(), 0.0);
    d.process(0.0);  // step 24
    EXPECT_EQ(d.delayedSample(), 1.0);
    // The impulse sits at window position 23: each phase reads its own tap 23.
    for (int p = 0; p < kTruePeakPhases; ++p) EXPECT_DOUBLE_EQ(d.phase(p), h[size_t(p)][23]);
    d.process(0.0);
    for (int p = 0; p < kTruePeakPhases; ++p) EXPECT_DOUBLE_EQ(d.phase(p), h[size_t(p)][22]);
}

TEST(TruePeakDetector, ConstantInputPassesEveryPhaseAtUnity) {
    TruePeakDetector d;
    for (int i = 0; i < kTruePeakTaps; ++i) d.process(1.0);
    for (int p = 0; p < kTruePeakPhases; ++p) EXPECT_NEAR(d.phase(p), 1.0, 1e-14);
    EXPECT_NEAR(d.truePeak(), 1.0, 1e-14);
}

TEST(TruePeakDetector, QuarterRateSineAt45DegreesShowsItsTruePeak) {
    TruePeakDetector d;
    double samplePeak = 0.0, truePeak = 0.0;
    for (int n = 0; n < 400; ++n) {
        const double x = std::sin(kPi / 2.0 * n + kPi / 4.0);
        samplePeak = std::fmax(samplePeak, std::fabs(x));
        d.process(x);
        if (n >= kTruePeakTaps) truePeak = std::fmax(truePeak, d.truePeak());
    }
    EXPECT_NEAR(samplePeak, std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(truePeak, 1.0, 0.005);
}

TEST(TruePeakDetector, ResetStartsFromSilence) {
    TruePeakDetector d;
    for (int i = 0; i < 100; ++i) d.process(0.9);
    d.reset();
    EXPECT_EQ(d.truePeak(), 0.0);
    for (int i = 0; i < kTruePeakDelay - 1; ++i) {
        d.process(0.5);
        EXPECT_EQ(d.delayedSample(), 0.0) << i;
    }
}

// The window sums against a direct long-double evaluation, and every vector kernel the CPU runs
// against the portable one, bit for bit.
TEST(TruePeakDetector, MatchesDirectConvolutionAndEveryKernelGivesTheSameBits) {
    const TruePeakTable& h = truePeakTable();
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    TruePeakDetector portable(TruePeakKernel::kPortable), fastest;
    std::vector<TruePeakDetector> kernels;
    for (TruePeakKernel k : {TruePeakKernel::kAvx, TruePeakKernel::kAvx512})
        if (truePeakKernelSupported(k)) kernels.emplace_back(k);
    std::vector<double> input;
    for (int n = 0; n < 3000; ++n) {
        const double x = n % 7 == 0 ? u(rng) * 1e-3 : u(rng);
        input.push_back(x);
        portable.process(x);
        fastest.process(x);
        for (TruePeakDetector& d : kernels) {
            d.process(x);
            for (int p = 0; p < kTruePeakPhases; ++p) ASSERT_EQ(d.phase(p), portable.phase(p)) << n;
            ASSERT_EQ(d.delayedSample(), portable.delayedSample());
            ASSERT_EQ(d.peak(), portable.peak());
        }
        ASSERT_EQ(fastest.truePeak(), portable.truePeak());
        if (n < kTruePeakTaps) continue;
        const size_t first = input.size() - kTruePeakTaps;
        EXPECT_EQ(portable.delayedSample(), input[first + 23]);
        for (int p = 0; p < kTruePeakPhases; ++p) {
            long double direct = 0.0L;
            for (size_t k = 0; k < kTruePeakTaps; ++k) direct += (long double)h[size_t(p)][k] * input[first + k];
            ASSERT_NEAR(portable.phase(p), static_cast<double>(direct), 1e-14) << n;
        }
        EXPECT_EQ(portable.peak(), std::fmax(std::fmax(std::fabs(portable.phase(0)), std::fabs(portable.phase(1))),
                                             std::fabs(portable.phase(2))));
    }
}

// Blocks of every size from 0 to the most, each kernel against the portable steps one sample at a
// time: the same points bit for bit, and the same state after each block, so that steps and blocks
// can follow each other in any order.
TEST(TruePeakDetector, BlocksGiveTheStepsBitsAndStateOnEveryKernel) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<TruePeakKernel> kernels = {TruePeakKernel::kPortable};
    for (TruePeakKernel k : {TruePeakKernel::kAvx, TruePeakKernel::kAvx512})
        if (truePeakKernelSupported(k)) kernels.push_back(k);
    for (TruePeakKernel k : kernels) {
        TruePeakDetector reference(TruePeakKernel::kPortable), blocks(k);
        TruePeakPoints points, left, right;
        TruePeakDetector stepsRight(TruePeakKernel::kPortable), blocksRight(k);
        for (int round = 0; round < 400; ++round) {
            const int32_t n = round < kTruePeakBlock + 1 ? round : int32_t(u(rng) * 0.5 * kTruePeakBlock + 0.5 * kTruePeakBlock);
            std::vector<double> x(size_t(n) + 1), y(size_t(n) + 1);
            for (double& v : x) v = round % 5 == 0 ? u(rng) * 1e-3 : u(rng);
            for (double& v : y) v = u(rng);
            blocks.processBlock(x.data(), n, points);
            blocksRight.processBlock(y.data(), n, right);
            left = points;
            for (int32_t i = 0; i < n; ++i) {
                reference.process(x[size_t(i)]);
                stepsRight.process(y[size_t(i)]);
                ASSERT_EQ(points.delayed[size_t(i)], reference.delayedSample()) << int(k) << " " << round << " " << i;
                for (int p = 0; p < kTruePeakPhases; ++p)
                    ASSERT_EQ(points.phases[size_t(p)][size_t(i)], reference.phase(p)) << int(k) << " " << round << " " << i;
                ASSERT_EQ(points.truePeak(i), reference.truePeak());
                const StereoTruePeaks s = stereoTruePeaks(left, right, i), t = stereoTruePeaks(reference, stepsRight);
                ASSERT_EQ(s.mid, t.mid);
                ASSERT_EQ(s.side, t.side);
                ASSERT_EQ(s.channel, t.channel);
            }
            ASSERT_EQ(blocks.truePeak(), reference.truePeak());
            ASSERT_EQ(blocks.delayedSample(), reference.delayedSample());
            // A single step after the block continues from the same window.
            blocks.process(x[size_t(n)]);
            reference.process(x[size_t(n)]);
            blocksRight.process(y[size_t(n)]);
            stepsRight.process(y[size_t(n)]);
            for (int p = 0; p < kTruePeakPhases; ++p) ASSERT_EQ(blocks.phase(p), reference.phase(p)) << round;
        }
    }
}

TEST(StereoTruePeaks, TakesMidSideAndChannelOverTheFourPointPairs) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    TruePeakDetector left, right;
    for (int n = 0; n < 300; ++n) {
        left.process(u(rng));
        right.process(u(rng));
        double l[4] = {left.delayedSample(), left.phase(0), left.phase(1), left.phase(2)};
        double r[4] = {right.delayedSample(), right.phase(0), right.phase(1), right.phase(2)};
        double mid = 0, side = 0, channel = 0;
        for (int i = 0; i < 4; ++i) {
            mid = std::fmax(mid, std::fabs(l[i] + r[i]) / 2);
            side = std::fmax(side, std::fabs(l[i] - r[i]) / 2);
            channel = std::fmax(channel, std::fmax(std::fabs(l[i]), std::fabs(r[i])));
        }
        const StereoTruePeaks s = stereoTruePeaks(left, right);
        ASSERT_EQ(s.mid, mid);
        ASSERT_EQ(s.side, side);
        ASSERT_EQ(s.channel, channel);
        ASSERT_EQ(s.channel, std::fmax(left.truePeak(), right.truePeak()));
    }
}

}  // namespace
}  // namespace BrevaneQZ

// The ditherer on its own: its generators, the TPDF amplitudes, the clamps of the output and of
// the stored error, what a mode change clears, and the noise spectrum with and without shaping.

#include "engine/ditherer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <map>
#include <vector>

namespace BrevaneQZ {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The first three draws of each channel after a reset, worked out by hand from the seeds and the
// xorshift64* steps: they pin the generator, not just its statistics.
TEST(Ditherer, DrawsRepeatFromTheSeedsAfterEveryReset) {
    const double expected[2][3] = {{-0.4472091266414918, -0.16887971899814647, 0.15731735574124894},
                                   {-0.4946378860599354, 0.289410038846198, -0.14688118212603052}};
    Ditherer d;
    d.setMode(2, true);
    for (int round = 0; round < 2; ++round) {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 3; ++i) EXPECT_EQ(d.draw(c), expected[c][i]) << round << " " << c << " " << i;
        for (int i = 0; i < 1000; ++i) d.process(0.25, i & 1, 1.0);
        d.reset();
    }
    EXPECT_EQ(d.mode(), 2);  // reset keeps the mode and the shaping
    EXPECT_TRUE(d.shaping());
    // Only the lowest bit of the channel counts.
    Ditherer a, b;
    EXPECT_EQ(a.draw(3), b.draw(1));
}

TEST(Ditherer, DrawsAreUniformInHalfOpenUnitInterval) {
    Ditherer d;
    double sum = 0.0, squares = 0.0, low = 1.0, high = -1.0;
    const int n = 200000;
    for (int i = 0; i < n; ++i) {
        const double u = d.draw(0);
        sum += u;
        squares += u * u;
        low = std::fmin(low, u);
        high = std::fmax(high, u);
    }
    EXPECT_GE(low, -0.5);
    EXPECT_LT(high, 0.5);
    EXPECT_NEAR(sum / n, 0.0, 0.003);
    EXPECT_NEAR(squares / n, 1.0 / 12.0, 0.001);
}

TEST(Ditherer, OffPassesTheSampleAndLeavesTheGeneratorsAlone) {
    for (int mode : {0, 3, -1}) {
        Ditherer d, fresh;
        d.setMode(mode, true);
        EXPECT_EQ(d.scale(), 0.0);
        for (double x : {0.3, -1.7, 1e-9}) EXPECT_EQ(d.process(x, 0, 1.0), x);
        d.setMode(2, false);
        fresh.setMode(2, false);
        EXPECT_EQ(d.process(0.1, 0, 1.0), fresh.process(0.1, 0, 1.0)) << mode;
    }
    Ditherer d;
    d.setMode(1, false);
    EXPECT_EQ(d.scale(), 8388608.0);
    d.setMode(2, false);
    EXPECT_EQ(d.scale(), 32768.0);
}

// TPDF of two steps' width around a grid point: -1, 0, +1 step with chances 1/8, 3/4, 1/8.
TEST(Ditherer, SilenceAt16BitsBecomesOneStepOfTriangularNoise) {
    Ditherer d;
    d.setMode(2, false);
    std::map<double, int> counts;
    const int n = 80000;
    for (int i = 0; i < n; ++i) ++counts[d.process(0.0, 0, 1.0) * 32768.0];
    ASSERT_EQ(counts.size(), 3u);
    EXPECT_NEAR(counts[-1.0] / double(n), 0.125, 0.005);
    EXPECT_NEAR(counts[0.0] / double(n), 0.75, 0.005);
    EXPECT_NEAR(counts[1.0] / double(n), 0.125, 0.005);
}

// The output stays on the grid within the limit. At a 0 dB ceiling the top is one step below
// +1.0, the largest value the integer word holds; -1.0 is a valid word.
TEST(Ditherer, OutputIsClampedToTheGridPointsWithinTheLimit) {
    struct Case {
        int mode;
        double limit, top, bottom;
    };
    const double q16 = 32768.0, q24 = 8388608.0;
    const double minus1Db = std::pow(10.0, -1.0 / 20.0);
    for (const Case c : {Case{2, 1.0, 32767 / q16, -1.0}, {1, 1.0, (q24 - 1) / q24, -1.0},
                         {2, minus1Db, 29204 / q16, -29204 / q16}, {1, 0.5, 0.5, -0.5}}) {
        for (bool shaping : {false, true}) {
            Ditherer d;
            d.setMode(c.mode, shaping);
            const double q = d.scale();
            double high = -2.0, low = 2.0;
            for (int i = 0; i < 4000; ++i) {
                const double x = (i & 1 ? 1.0 : -1.0) * c.limit * (0.999 + 0.002 * std::sin(i * 0.01));
                const double y = d.process(x, 0, c.limit);
                ASSERT_EQ(y * q, std::round(y * q));
                high = std::fmax(high, y);
                low = std::fmin(low, y);
            }
            EXPECT_EQ(high, c.top) << c.mode << " " << c.limit << " " << shaping;
            EXPECT_EQ(low, c.bottom) << c.mode << " " << c.limit << " " << shaping;
        }
    }
}

// A long overload leaves at most four steps in each stored error, so silence afterwards comes
// out within a few steps of zero instead of carrying the overload's error into it.
TEST(Ditherer, StoredErrorIsBoundedAfterAnOverload) {
    Ditherer d;
    d.setMode(2, true);
    const double q = d.scale();
    for (int i = 0; i < 100; ++i) d.process(1.5, 0, 1.0);
    // |x'| <= (1.054 + 0.36) x 4 steps, plus the dither and rounding of at most 1.5 steps.
    EXPECT_LE(std::fabs(d.process(0.0, 0, 1.0)) * q, 1.414 * 4 + 1.5);
    for (int i = 0; i < 100; ++i) d.process(-1.5, 0, 1.0);
    EXPECT_LE(std::fabs(d.process(0.0, 0, 1.0)) * q, 1.414 * 4 + 1.5);
}

// Two ditherers with the same draws, one of them with four steps in each error memory after an
// overload: a new mode clears the memories, so both then agree; a new shaping switch alone
// keeps them, and the first sample shows it.
TEST(Ditherer, ModeChangeClearsTheErrorMemoriesAndShapingChangeDoesNot) {
    for (bool modeChange : {true, false}) {
        Ditherer a, b;
        a.setMode(1, true);
        b.setMode(1, true);
        for (int i = 0; i < 50; ++i) {
            a.process(1.5, 0, 1.0);
            b.process(0.0, 0, 1.0);
        }
        a.setMode(modeChange ? 2 : 1, false);
        b.setMode(modeChange ? 2 : 1, false);
        a.setMode(modeChange ? 2 : 1, true);
        b.setMode(modeChange ? 2 : 1, true);
        const double q = a.scale();
        const double first = (a.process(0.25, 0, 1.0) - b.process(0.25, 0, 1.0)) * q;
        if (modeChange) {
            EXPECT_EQ(first, 0.0);
            for (int i = 0; i < 100; ++i) {
                const double x = 0.2 * std::cos(i * 0.11);
                ASSERT_EQ(a.process(x, 0, 1.0), b.process(x, 0, 1.0)) << i;
            }
        } else {
            // (1.054 - 0.36) x 4 steps of shaping offset, give or take one step of rounding.
            EXPECT_GE(std::fabs(first), 2.0);
        }
    }
}

// Averaged periodogram of the quantization noise y - x of one channel: segments of 256 samples,
// the 128 bins above DC summed in 16 bands of 8, each band's mean power per bin in step^2.
std::vector<double> noiseBands(int mode, bool shaping) {
    constexpr int kSegment = 256, kSegments = 1024, kBandBins = 8;
    Ditherer d;
    d.setMode(mode, shaping);
    const double q = d.scale();
    std::vector<std::complex<double>> twiddle(kSegment);
    for (int n = 0; n < kSegment; ++n) twiddle[size_t(n)] = std::polar(1.0, -2.0 * kPi * n / kSegment);
    std::vector<double> power(kSegment / 2 + 1, 0.0), noise(kSegment);
    int64_t t = 0;
    for (int s = 0; s < kSegments; ++s) {
        for (double& e : noise) {
            // Programme-like input well above the step, so the noise is not that of silence.
            const double x = 0.4 * std::sin(0.0123 * double(t)) + 0.1 * std::sin(0.71 * double(t));
            e = (d.process(x, 0, 1.0) - x) * q;
            ++t;
        }
        for (int k = 1; k <= kSegment / 2; ++k) {
            std::complex<double> sum = 0.0;
            for (int n = 0; n < kSegment; ++n) sum += noise[size_t(n)] * twiddle[size_t((k * n) % kSegment)];
            power[size_t(k)] += std::norm(sum) / kSegment;
        }
    }
    std::vector<double> bands(kSegment / 2 / kBandBins, 0.0);
    for (int k = 1; k <= kSegment / 2; ++k) bands[size_t((k - 1) / kBandBins)] += power[size_t(k)];
    for (double& b : bands) b /= double(kSegments) * kBandBins;
    return bands;
}

// TPDF dither leaves a white error of a quarter step squared (the rounding's 1/12 plus the
// dither's 1/6); noise shaping filters it by h = 1 - 1.054 z^-1 + 0.36 z^-2, so its spectrum is
// |h|^2 times that. A periodogram of 256 samples expects the autocorrelation of h weighted by
// (1 - |lag| / 256): at the low bands, where |h|^2 is smallest, that differs by several percent.
TEST(Ditherer, NoiseIsWhiteOrFollowsTheShapingFilter) {
    constexpr int kBandBins = 8;
    const double h[3] = {1.0, -1.054, 0.36};
    for (int mode : {1, 2}) {
        for (bool shaping : {false, true}) {
            const std::vector<double> bands = noiseBands(mode, shaping);
            for (size_t b = 0; b < bands.size(); ++b) {
                double expected = 0.0;
                for (int i = 0; i < kBandBins; ++i) {
                    const double w = 2.0 * kPi * double(int(b) * kBandBins + i + 1) / 256.0;
                    double s = 1.0;
                    if (shaping) {
                        s = h[0] * h[0] + h[1] * h[1] + h[2] * h[2];
                        s += 2.0 * (1.0 - 1.0 / 256) * (h[0] * h[1] + h[1] * h[2]) * std::cos(w);
                        s += 2.0 * (1.0 - 2.0 / 256) * h[0] * h[2] * std::cos(2.0 * w);
                    }
                    expected += s;
                }
                expected *= 0.25 / kBandBins;
                EXPECT_NEAR(bands[b] / expected, 1.0, 0.05) << mode << " " << shaping << " band " << b;
            }
        }
    }
}

}  // namespace
}  // namespace BrevaneQZ

// The crossovers on their own: the frequency rule, the biquad designs against the bilinear
// transform of the analogue Butterworth sections, the zero-latency band sum as an allpass, and the
// linear-phase bands against direct convolution with independently designed taps, their sum, the
// crossfade when the crossovers move and what happens when pffft cannot be set up.
//
// pffft's allocation and set-up are counted and made to fail through tests/counting_pffft.h.

#include "counting_pffft.h"
#include "engine/crossover_frequencies.h"
#include "engine/iir_crossover.h"
#include "engine/linear_phase_crossover.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <vector>

namespace BrevaneQZ {
namespace {

constexpr double kPi = 3.14159265358979323846;

std::vector<double> noise(size_t n, unsigned seed, double sigma = 0.3) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> d(0.0, sigma);
    std::vector<double> v(n);
    for (double& x : v) x = d(rng);
    return v;
}

TEST(SanitizeCrossovers, SortsSpacesAndBoundsTheFrequencies) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double rate;
        std::vector<double> in, expected;
    };
    const double r = std::pow(2.0, 1.0 / 3.0);
    const Case cases[] = {
        {48000, {8000, 150, 2500}, {150, 2500, 8000}},
        {48000, {1000, 1050, 1100}, {1000, 1000 * r, 1000 * r * r}},
        {32000, {150, 2500, 20000}, {150, 2500, 14400}},
        {32000, {13000, 14000, 20000}, {14400 / r / r, 14400 / r, 14400}},
        {48000, {5, nan, 15}, {20, 20 * r, 20 * r * r}},
        {48000, {30000, 25000, 21000}, {20000 / r / r, 20000 / r, 20000}},
        {48000, {700}, {700}},
    };
    for (const Case& c : cases) {
        std::vector<double> out(c.in.size(), -1.0);
        sanitizeCrossovers(int32_t(c.in.size()) + 1, c.in.data(), out.data(), c.rate);
        for (size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], c.expected[i], 1e-9 * c.expected[i]) << c.in[0] << " " << i;
    }
    double untouched = -1.0;
    const double one = 500.0;
    sanitizeCrossovers(1, &one, &untouched, 48000.0);
    EXPECT_EQ(untouched, -1.0);
}

// The RBJ sections with Q = 1/sqrt(2) are the bilinear transform of the analogue Butterworth
// sections with the frequency prewarped: K = tan(w / 2), d = 1 + sqrt(2) K + K^2.
TEST(DesignBiquad, MatchesTheBilinearButterworthSections) {
    for (double rate : {44100.0, 48000.0, 96000.0, 192000.0}) {
        for (double f : {20.0, 150.0, 1000.0, 2500.0, 8000.0, 19000.0}) {
            const double K = std::tan(kPi * f / rate);
            const double d = 1 + std::sqrt(2.0) * K + K * K;
            const double a1 = 2 * (K * K - 1) / d, a2 = (1 - std::sqrt(2.0) * K + K * K) / d;
            struct Expected {
                BiquadKind kind;
                double b0, b1, b2;
            };
            for (const Expected& e : {Expected{BiquadKind::kLowPass, K * K / d, 2 * K * K / d, K * K / d},
                                      Expected{BiquadKind::kHighPass, 1 / d, -2 / d, 1 / d},
                                      Expected{BiquadKind::kAllPass, a2, a1, 1.0}}) {
                const Biquad q = designBiquad(e.kind, f, rate);
                const double tol = 1e-12;
                EXPECT_NEAR(q.b0, e.b0, tol) << rate << " " << f;
                EXPECT_NEAR(q.b1, e.b1, tol) << rate << " " << f;
                EXPECT_NEAR(q.b2, e.b2, tol) << rate << " " << f;
                EXPECT_NEAR(q.a1, a1, tol) << rate << " " << f;
                EXPECT_NEAR(q.a2, a2, tol) << rate << " " << f;
            }
        }
    }
    // Frequencies beyond 0.49 of the rate are designed at 0.49 of it.
    const Biquad high = designBiquad(BiquadKind::kLowPass, 30000.0, 48000.0);
    const Biquad limit = designBiquad(BiquadKind::kLowPass, 0.49 * 48000.0, 48000.0);
    EXPECT_EQ(high.b0, limit.b0);
    EXPECT_EQ(high.a1, limit.a1);
}

// The magnitude at f of an impulse response, by its DFT.
double magnitudeDb(const std::vector<double>& h, double f, double rate) {
    std::complex<double> sum = 0.0;
    const std::complex<double> step = std::polar(1.0, -2 * kPi * f / rate);
    std::complex<double> z = 1.0;
    for (size_t n = 0; n < h.size(); ++n) {
        sum += h[n] * z;
        z *= step;
        if (n % 1024 == 0) z /= std::abs(z);
    }
    return 20 * std::log10(std::abs(sum));
}

struct IirImpulse {
    std::vector<std::vector<double>> bands;  // [band][sample], left channel
    std::vector<double> sum;
};
IirImpulse iirImpulse(IirCrossover& x, size_t n) {
    IirImpulse r{std::vector<std::vector<double>>(size_t(x.bandCount()), std::vector<double>(n)), std::vector<double>(n)};
    IirCrossover::Lanes bands[IirCrossover::kMaxBands];
    for (size_t i = 0; i < n; ++i) {
        x.process(IirCrossover::Lanes{i == 0 ? 1.0 : 0.0, 0.0}, bands);
        for (size_t b = 0; b < r.bands.size(); ++b) {
            r.bands[b][i] = bands[b][0];
            r.sum[i] += bands[b][0];
        }
    }
    return r;
}

TEST(IirCrossover, BandsSumToAnAllpassWithLinkwitzRileyBands) {
    const double crossovers[] = {150.0, 2500.0, 8000.0};
    for (double rate : {44100.0, 48000.0, 192000.0}) {
        for (int bands : {2, 3, 4}) {
            IirCrossover x;
            x.prepare(rate);
            x.design(bands, crossovers);
            ASSERT_EQ(x.bandCount(), bands);
            const IirImpulse h = iirImpulse(x, size_t(rate / 4));  // long decayed at 20 Hz
            for (double f = 20.0; f <= 20000.0; f *= 1.05)
                ASSERT_NEAR(magnitudeDb(h.sum, f, rate), 0.0, 0.01) << rate << " Hz, " << bands << " bands, " << f;
            // Each band at its crossover: its low pass 6 dB down, times the high passes below it, as
            // the bilinear transform warps them (r = tan(pi f / fs) / tan(pi c / fs)); the
            // allpasses leave the magnitude alone.
            for (int i = 0; i + 1 < bands; ++i) {
                double expected = 0.5;
                for (int j = 0; j < i; ++j) {
                    const double r4 = std::pow(std::tan(kPi * crossovers[i] / rate) / std::tan(kPi * crossovers[j] / rate), 4);
                    expected *= r4 / (1 + r4);
                }
                EXPECT_NEAR(magnitudeDb(h.bands[size_t(i)], crossovers[i], rate), 20 * std::log10(expected), 0.001)
                    << bands << " " << i;
            }
        }
    }
}

// The crossover as its definition reads, one channel of scalar biquads that flush their states
// after every step.
struct ScalarCrossover {
    int count;
    Biquad lp[7][2], hp[7][2], ap[8][7];
    ScalarCrossover(int bands, const double* f, double rate) : count(bands) {
        for (int i = 0; i + 1 < bands; ++i) {
            lp[i][0] = lp[i][1] = designBiquad(BiquadKind::kLowPass, f[i], rate);
            hp[i][0] = hp[i][1] = designBiquad(BiquadKind::kHighPass, f[i], rate);
            for (auto& band : ap) band[i] = designBiquad(BiquadKind::kAllPass, f[i], rate);
        }
    }
    void process(double x, double* bands) {
        for (int i = 0; i + 1 < count; ++i) {
            double low = lp[i][1].process(lp[i][0].process(x));
            for (int j = i + 1; j + 1 < count; ++j) low = ap[i][j].process(low);
            bands[i] = low;
            x = hp[i][1].process(hp[i][0].process(x));
        }
        bands[count - 1] = x;
    }
};

// Bit for bit, through noise and a decay into the range where states are flushed.
TEST(IirCrossover, IsBitIdenticalToScalarBiquadsThatFlushEachStep) {
    const double crossovers[] = {150.0, 2500.0, 8000.0, 12000.0};
    for (int bands : {2, 3, 4, 5}) {
        IirCrossover x;
        x.prepare(44100.0);
        x.design(bands, crossovers);
        ScalarCrossover left(bands, crossovers, 44100.0), right(bands, crossovers, 44100.0);
        std::vector<double> in = noise(2000, 43);
        in.resize(200000, 0.0);  // long enough for every state to fall below 1e-30
        IirCrossover::Lanes out[IirCrossover::kMaxBands];
        double l[8], r[8];
        for (size_t i = 0; i < in.size(); ++i) {
            x.process(IirCrossover::Lanes{in[i], -0.5 * in[i]}, out);
            left.process(in[i], l);
            right.process(-0.5 * in[i], r);
            for (int b = 0; b < bands; ++b) {
                ASSERT_EQ(out[b][0], l[b]) << bands << " bands, band " << b << ", sample " << i;
                ASSERT_EQ(out[b][1], r[b]) << bands << " bands, band " << b << ", sample " << i;
            }
        }
        EXPECT_EQ(out[0][0], 0.0);
        EXPECT_EQ(out[bands - 1][1], 0.0);
    }
}

// Blocks of every size up to 64 against the samples one by one, on the widest and the baseline
// kernel, through a redesign and a decay into the range where states are flushed.
TEST(IirCrossover, BlocksGiveTheSamplesBitsOnEveryKernel) {
    const double crossovers[] = {150.0, 2500.0, 8000.0, 12000.0};
    const double moved[] = {300.0, 2000.0, 9000.0, 13000.0};
    for (bool baseline : {false, true}) {
        for (int bands : {2, 3, 4, 5}) {
            IirCrossover steps, blocks;
            steps.prepare(44100.0);
            blocks.prepare(44100.0, baseline);
            steps.design(bands, crossovers);
            blocks.design(bands, crossovers);
            std::vector<double> in = noise(3000, 17);
            in.resize(150000, 0.0);
            std::vector<IirCrossover::Lanes> x(64), out(64 * size_t(bands));
            IirCrossover::Lanes one[IirCrossover::kMaxBands];
            size_t round = 0;
            for (size_t at = 0; at < in.size(); ++round) {
                if (at >= 1500 && at < 1600) {
                    steps.design(bands, moved);
                    blocks.design(bands, moved);
                }
                const size_t n = std::min(in.size() - at, round % 65);
                for (size_t i = 0; i < n; ++i) x[i] = IirCrossover::Lanes{in[at + i], 0.25 * in[at + i]};
                blocks.processBlock(x.data(), int32_t(n), out.data());
                for (size_t i = 0; i < n; ++i) {
                    steps.process(x[i], one);
                    for (int b = 0; b < bands; ++b) {
                        ASSERT_EQ(out[i * size_t(bands) + size_t(b)][0], one[b][0]) << bands << " bands, sample " << at + i;
                        ASSERT_EQ(out[i * size_t(bands) + size_t(b)][1], one[b][1]) << bands << " bands, sample " << at + i;
                    }
                }
                at += n;
            }
            EXPECT_EQ(one[0][0], 0.0);
        }
    }
}

TEST(IirCrossover, KeepsItsStatesWhenRedesigned) {
    const double crossovers[] = {300.0, 3000.0};
    IirCrossover a, b;
    for (IirCrossover* x : {&a, &b}) {
        x->prepare(48000.0);
        x->design(3, crossovers);
    }
    const std::vector<double> in = noise(4000, 3);
    IirCrossover::Lanes outA[IirCrossover::kMaxBands], outB[IirCrossover::kMaxBands];
    for (size_t i = 0; i < in.size(); ++i) {
        if (i == 2000) b.design(3, crossovers);
        a.process(IirCrossover::Lanes{in[i], -in[i]}, outA);
        b.process(IirCrossover::Lanes{in[i], -in[i]}, outB);
        for (int k = 0; k < 3; ++k) ASSERT_EQ(outA[k][1], outB[k][1]) << i;
    }
}

TEST(BandMagnitude, TheBandsAddUpToOne) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> logHz(std::log(20.0), std::log(20000.0));
    for (int n = 1; n <= 8; ++n) {
        for (int trial = 0; trial < 50; ++trial) {
            double c[7];
            for (double& v : c) v = std::exp(logHz(rng));
            std::sort(c, c + 7);
            const double f = std::exp(logHz(rng));
            double sum = 0;
            for (int b = 0; b < n; ++b) sum += bandMagnitude(b, n, c, f);
            ASSERT_NEAR(sum, 1.0, 1e-12) << n;
        }
    }
}

struct LinearRun {
    std::vector<std::vector<double>> bands;  // [band][sample], left channel
};
LinearRun runLinear(LinearPhaseCrossover& x, const std::vector<double>& in, int bands) {
    LinearRun r{std::vector<std::vector<double>>(size_t(bands), std::vector<double>(in.size()))};
    double left[LinearPhaseCrossover::kMaxBands], right[LinearPhaseCrossover::kMaxBands];
    for (size_t i = 0; i < in.size(); ++i) {
        x.process(in[i], -0.5 * in[i], left, right);
        for (size_t b = 0; b < size_t(bands); ++b) {
            r.bands[b][i] = left[b];
            EXPECT_EQ(right[b], right[b]);
        }
    }
    return r;
}

// Taps of one band as the design rule defines them, computed in double by the inverse DFT of the
// zero-phase target, independent of pffft and of the crossover's partitioning.
std::vector<double> referenceTaps(int band, int bands, const double* sanitized, double rate, int firLength) {
    const int m = 2 * firLength, d = firLength / 2 - 1;
    std::vector<double> target(size_t(m / 2 + 1));
    for (int k = 0; k <= m / 2; ++k) target[size_t(k)] = bandMagnitude(band, bands, sanitized, k * rate / m);
    std::vector<double> cosTable(static_cast<size_t>(m));
    for (int i = 0; i < m; ++i) cosTable[size_t(i)] = std::cos(2 * kPi * i / m);
    std::vector<double> taps(size_t(firLength - 1));
    for (int t = 0; t <= firLength - 2; ++t) {
        const int n = ((t - d) % m + m) % m;
        double h = target[0] + target[size_t(m / 2)] * (n % 2 ? -1.0 : 1.0);
        for (int k = 1; k < m / 2; ++k) h += 2 * target[size_t(k)] * cosTable[size_t((int64_t(k) * n) % m)];
        const double x = double(t) / (firLength - 2);
        const double w = x < 0.25 ? (1 + std::cos(4 * kPi * x - kPi)) / 2 : x <= 0.75 ? 1.0 : (1 + std::cos(4 * kPi * x - 3 * kPi)) / 2;
        taps[size_t(t)] = h / m * w;
    }
    return taps;
}

struct Sizes {
    double rate;
    int firLength, blockLength;
};

TEST(LinearPhaseCrossover, EachBandIsTheDirectConvolutionWithItsTaps) {
    const double crossovers[] = {150.0, 2500.0, 8000.0};
    for (const Sizes s : {Sizes{48000, 4096, 512}, Sizes{44100, 256, 32}, Sizes{96000, 512, 256}}) {
        LinearPhaseCrossover x;
        x.prepare(s.rate, s.firLength, s.blockLength);
        x.setCrossovers(4, crossovers);
        x.reset();
        ASSERT_TRUE(x.isPrepared());
        ASSERT_EQ(x.latencySamples(), s.firLength / 2 - 1 + s.blockLength);
        ASSERT_EQ(x.tapCount(), s.firLength - 1);
        const std::vector<double> in = noise(size_t(s.firLength + x.latencySamples() + 3 * s.blockLength), 11);
        const LinearRun out = runLinear(x, in, 4);
        for (int b = 0; b < 3; ++b) {
            const std::vector<double> taps = referenceTaps(b, 4, x.frequencies().data(), s.rate, s.firLength);
            double worst = 0;
            for (size_t n = size_t(s.firLength + s.blockLength); n < in.size(); ++n) {
                // The band output at n is the filtered input of B samples earlier.
                const size_t at = n - size_t(s.blockLength);
                double y = 0;
                for (size_t t = 0; t < taps.size(); ++t) y += taps[t] * float(in[at - t]);
                worst = std::max(worst, std::fabs(out.bands[size_t(b)][n] - y));
            }
            EXPECT_LT(worst, 5e-7) << s.rate << " Hz, N " << s.firLength << ", band " << b;
        }
    }
}

TEST(LinearPhaseCrossover, BandsSumToTheInputDelayedByTheLatency) {
    const std::vector<double> crossovers = {60.0, 900.0, 5000.0, 200.0, 12000.0, 3000.0, 400.0};
    for (const Sizes s : {Sizes{48000, 4096, 512}, Sizes{96000, 8192, 1024}}) {
        for (int bands : {1, 2, 3, 4, 8}) {
            LinearPhaseCrossover x;
            x.prepare(s.rate, s.firLength, s.blockLength);
            x.setCrossovers(bands, crossovers.data());
            x.reset();
            const std::vector<double> in = noise(size_t(x.latencySamples() + 3 * s.blockLength), 7);
            const LinearRun out = runLinear(x, in, bands);
            const size_t latency = size_t(x.latencySamples());
            for (size_t n = 0; n < in.size(); ++n) {
                double sum = 0;
                for (const auto& band : out.bands) sum += band[n];
                ASSERT_NEAR(sum, n >= latency ? in[n - latency] : 0.0, 1e-15) << bands << " bands, " << n;
            }
        }
    }
}

// Moving the crossovers blends each band linearly from the old filters to the new ones over the
// block after the move, then plays the new ones; a different band count takes effect as it is.
TEST(LinearPhaseCrossover, AMoveCrossfadesOverOneBlock) {
    const Sizes s{48000, 1024, 128};
    const double before[] = {200.0, 2000.0}, after[] = {300.0, 4000.0};
    LinearPhaseCrossover moving, oldOnly, newOnly;
    for (auto [x, c] : {std::pair{&moving, before}, {&oldOnly, before}, {&newOnly, after}}) {
        x->prepare(s.rate, s.firLength, s.blockLength);
        x->setCrossovers(3, c);
        x->reset();
    }
    const std::vector<double> in = noise(size_t(12 * s.blockLength), 19);
    const size_t moveAt = size_t(5 * s.blockLength + 17), blended = size_t(6 * s.blockLength);
    double lm[8], rm[8], lo[8], ro[8], ln[8], rn[8];
    for (size_t i = 0; i < in.size(); ++i) {
        if (i == moveAt) moving.setCrossovers(3, after);
        moving.process(in[i], in[i], lm, rm);
        oldOnly.process(in[i], in[i], lo, ro);
        newOnly.process(in[i], in[i], ln, rn);
        for (int b = 0; b < 2; ++b) {
            double expected = i < blended ? lo[b] : ln[b];
            if (i >= blended && i < blended + size_t(s.blockLength)) {
                const double w = (double(i - blended) + 0.5) / s.blockLength;
                expected = lo[b] + w * (ln[b] - lo[b]);
            }
            ASSERT_NEAR(lm[b], expected, 1e-7) << i << " band " << b;
        }
    }

    // Three to four bands: the next block plays the four-band design without a blend.
    const double four[] = {300.0, 4000.0, 9000.0};
    LinearPhaseCrossover grown, fresh;
    for (LinearPhaseCrossover* x : {&grown, &fresh}) x->prepare(s.rate, s.firLength, s.blockLength);
    grown.setCrossovers(3, after);
    grown.reset();
    grown.setCrossovers(4, four);
    grown.reset();
    fresh.setCrossovers(4, four);
    fresh.reset();
    const LinearRun a = runLinear(grown, in, 4), b = runLinear(fresh, in, 4);
    EXPECT_EQ(a.bands, b.bands);
}

TEST(LinearPhaseCrossover, NonFiniteInputEntersAsSilence) {
    LinearPhaseCrossover a, b;
    for (LinearPhaseCrossover* x : {&a, &b}) x->prepare(48000.0, 256, 32);
    std::vector<double> clean = noise(1000, 23), dirty = clean;
    dirty[100] = clean[100] = 0.0;
    dirty[100] = std::numeric_limits<double>::quiet_NaN();
    dirty[400] = clean[400] = 0.0;
    dirty[400] = -std::numeric_limits<double>::infinity();
    EXPECT_EQ(runLinear(a, dirty, 3).bands, runLinear(b, clean, 3).bands);
}

// Without pffft's buffers or set-ups the filtered bands are silent and the top band carries the
// delayed input; a later prepare that succeeds works normally, and every allocation is freed.
TEST(LinearPhaseCrossover, WithoutItsTransformsTheTopBandCarriesTheDelayedInput) {
    using namespace CountingPffft;
    CountingPffft::clear();
    {
        LinearPhaseCrossover x;
        x.prepare(48000.0, 4096, 512);
        x.prepare(96000.0, 8192, 1024);  // frees the first
        EXPECT_EQ(alignedAllocations, 2);
        EXPECT_EQ(alignedFrees, 1);
        EXPECT_EQ(setups, 4);
        EXPECT_EQ(setupsDestroyed, 2);
        const std::vector<double> in = noise(6000, 29);
        struct Failure {
            bool allocation, setup;
            int32_t blockLength;
        };
        for (const Failure f : {Failure{true, false, 512}, Failure{false, true, 512}, Failure{false, false, 40}}) {
            failAlignedAllocation = f.allocation;
            failSetup = f.setup;
            x.prepare(48000.0, 4096, f.blockLength);  // 40: no pffft size
            failAlignedAllocation = failSetup = false;
            EXPECT_FALSE(x.isPrepared());
            const double crossovers[] = {150.0, 2500.0};
            x.setCrossovers(3, crossovers);
            x.reset();
            const LinearRun out = runLinear(x, in, 3);
            const size_t latency = size_t(x.latencySamples());
            for (size_t n = 0; n < in.size(); ++n) {
                ASSERT_EQ(out.bands[0][n], 0.0);
                ASSERT_EQ(out.bands[1][n], 0.0);
                ASSERT_EQ(out.bands[2][n], n >= latency ? in[n - latency] : 0.0) << n;
            }
        }
        x.prepare(48000.0, 4096, 512);
        EXPECT_TRUE(x.isPrepared());
    }
    EXPECT_EQ(alignedFrees, alignedAllocations);
    EXPECT_EQ(setupsDestroyed, setups);
}

}  // namespace
}  // namespace BrevaneQZ

// The multiband section: the water-filling against a brute-force search, the section's delay and
// transparency in both phase modes, its band gain minima, and the section inside the limiter
// engine (latency, the hard knee behind it, the band headroom, bypass and switching it on while
// running).

#include "engine/latency.h"
#include "engine/limiter_engine.h"
#include "engine/multiband_section.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace BrevaneQZ {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The water level by bisection: the level w at which the outward bands capped at w, with the
// inward ones unchanged, leave a full-band sample of t |s|.
std::vector<double> bruteForceReductions(const std::vector<double>& v, double ceilingLin, double headroomDb,
                                         double bandLink) {
    const double ceilingDb = 20 * std::log10(ceilingLin);
    const double bandCeiling = ceilingLin * std::pow(10.0, -headroomDb / 20);
    double s = 0;
    for (double x : v) s += x;
    std::vector<double> r(v.size(), 0.0);
    const double full = computeGainReduction(std::fabs(s), ceilingDb, bandCeiling, headroomDb);
    if (!(std::fabs(s) > bandCeiling) || !(full < 0)) return r;
    const double target = std::pow(10.0, full / 20) * std::fabs(s), sign = s > 0 ? 1 : -1;
    auto reduced = [&](double w) {
        double sum = 0;
        for (double x : v) sum += sign * x > 0 ? std::min(sign * x, w) : sign * x;
        return sum;
    };
    double lo = 0, hi = std::fabs(s) + 10;
    for (int i = 0; i < 200; ++i) {
        const double mid = (lo + hi) / 2;
        (reduced(mid) < target ? lo : hi) = mid;
    }
    for (size_t b = 0; b < v.size(); ++b) {
        const double u = sign * v[b];
        if (u > lo) r[b] = 20 * std::log10(lo / u);
        r[b] += (full - r[b]) * bandLink;
    }
    return r;
}

TEST(DistributeBandReduction, MatchesABruteForceSearchOnRandomCases) {
    std::mt19937 rng(41);
    std::uniform_real_distribution<double> band(-1.5, 1.5), ceilingDb(-12.0, 0.0);
    std::uniform_int_distribution<int> count(2, 4);
    const double headrooms[] = {0.0, 1.0, 2.0}, links[] = {0.0, 0.35, 1.0};
    int reducing = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        std::vector<double> v(size_t(count(rng)));
        for (double& x : v) x = band(rng);
        const double ceiling = std::pow(10.0, ceilingDb(rng) / 20), headroom = headrooms[trial % 3];
        const double link = links[(trial / 3) % 3];
        std::vector<double> r(v.size());
        distributeBandReduction(v.data(), int32_t(v.size()), ceiling, 20 * std::log10(ceiling),
                                ceiling * std::pow(10.0, -headroom / 20), headroom, link, r.data());
        const std::vector<double> expected = bruteForceReductions(v, ceiling, headroom, link);
        for (size_t b = 0; b < v.size(); ++b) ASSERT_NEAR(r[b], expected[b], 1e-9) << trial << " band " << b;
        reducing += std::any_of(r.begin(), r.end(), [](double x) { return x < 0; });
    }
    EXPECT_GT(reducing, 1000);
}

TEST(DistributeBandReduction, ReducesOnlyTheBandsThatPushTheSumOut) {
    const double ceiling = std::pow(10.0, -1.0 / 20), ceilingDb = -1.0;
    struct Case {
        const char* what;
        std::vector<double> v;
        double link;
        std::vector<bool> reduced;
    };
    const Case cases[] = {
        {"below the ceiling", {0.5, 0.3, -0.1}, 0.0, {false, false, false}},
        {"one loud band, one small opposite", {1.4, -0.1}, 0.0, {true, false}},
        {"negative overshoot", {-0.2, -1.2, 0.3}, 0.0, {false, true, false}},
        {"two loud bands of one sign", {0.7, 0.8, 0.05}, 0.0, {true, true, false}},
    };
    for (const Case& c : cases) {
        std::vector<double> r(c.v.size());
        distributeBandReduction(c.v.data(), int32_t(c.v.size()), ceiling, ceilingDb, ceiling, 0.0, c.link, r.data());
        double limited = 0;
        for (size_t b = 0; b < r.size(); ++b) {
            EXPECT_EQ(r[b] < 0, c.reduced[b]) << c.what << " band " << b;
            limited += c.v[b] * std::pow(10.0, r[b] / 20);
        }
        EXPECT_LE(std::fabs(limited), ceiling * (1 + 1e-12)) << c.what;
    }
    // With band link 100 % every band takes the full-band reduction, 20 log10(ceiling / 1.3).
    const double v[] = {1.4, -0.1};
    double r[2];
    distributeBandReduction(v, 2, ceiling, ceilingDb, ceiling, 0.0, 1.0, r);
    EXPECT_NEAR(r[0], ceilingDb - 20 * std::log10(1.3), 1e-12);
    EXPECT_NEAR(r[1], r[0], 1e-12);
}

struct Stereo {
    std::vector<double> left, right;
};
Stereo noise(size_t n, unsigned seed, double sigma) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> d(0.0, sigma);
    Stereo s{std::vector<double>(n), std::vector<double>(n)};
    for (size_t i = 0; i < n; ++i) {
        s.left[i] = d(rng);
        s.right[i] = d(rng);
    }
    return s;
}

struct SectionRun {
    std::vector<MultibandSample> out;
    std::vector<double> bandGain;
};
SectionRun runSection(MultibandSection& m, const Stereo& wet, double dryScale = 0.5) {
    SectionRun r;
    for (size_t i = 0; i < wet.left.size(); ++i) {
        MultibandSample s{wet.left[i], wet.right[i], dryScale * wet.left[i], dryScale * wet.right[i]};
        m.process(s);
        r.out.push_back(s);
    }
    return r;
}

MultibandSection preparedSection(double rate, int bands, bool linearPhase, int lookahead) {
    MultibandSection m;
    m.prepare(rate, std::max(1, int32_t(std::llround(rate * 0.005))));
    m.setCeiling(std::pow(10.0, -1.0 / 20), -1.0, 0.0);
    m.setRelease({std::exp(-1.0 / (0.05 * rate)), true, std::exp(-4.0 / rate), std::exp(-1.0 / (0.6 * rate))});
    m.configure(bands, {150.0, 2500.0, 8000.0}, linearPhase, lookahead);
    return m;
}

// Below the band ceiling every band gain is 1: zero latency gives the allpassed input, linear phase
// the input itself, each delayed by the section's latency, with dry and meter delayed alike.
TEST(MultibandSection, BelowTheCeilingItDelaysAndOnlyAllpassesTheInput) {
    for (bool linearPhase : {false, true}) {
        for (int bands : {2, 3, 4}) {
            const double rate = 48000.0;
            MultibandSection m = preparedSection(rate, bands, linearPhase, 96);
            const int32_t latency = m.latencySamples();
            ASSERT_EQ(latency, 96 + (linearPhase ? 2559 : 0));
            const Stereo in = noise(size_t(latency) + 3000, 3, 0.1);
            const SectionRun r = runSection(m, in);

            // Undelayed, what the section should play `latency` samples later.
            Stereo expected = in;
            if (!linearPhase) {
                IirCrossover iir;
                iir.prepare(rate);
                const double crossovers[] = {150.0, 2500.0, 8000.0};
                iir.design(bands, crossovers);
                IirCrossover::Lanes split[IirCrossover::kMaxBands];
                for (size_t i = 0; i < in.left.size(); ++i) {
                    iir.process(IirCrossover::Lanes{in.left[i], in.right[i]}, split);
                    IirCrossover::Lanes sum{};
                    for (int b = 0; b < bands; ++b) sum += split[b];
                    expected.left[i] = sum[0];
                    expected.right[i] = sum[1];
                }
            }
            for (size_t i = 0; i < in.left.size(); ++i) {
                const MultibandSample& s = r.out[i];
                ASSERT_EQ(s.bandGain, 1.0);
                const bool started = i >= size_t(latency);
                const size_t j = started ? i - size_t(latency) : 0;
                ASSERT_NEAR(s.wetLeft, started ? expected.left[j] : 0.0, 1e-15) << i;
                ASSERT_NEAR(s.wetRight, started ? expected.right[j] : 0.0, 1e-15) << i;
                // The meter: the input itself, or with linear phase the band sum.
                ASSERT_NEAR(s.meterLeft, started ? in.left[j] : 0.0, linearPhase ? 1e-15 : 0.0) << i;
                ASSERT_EQ(s.dryLeft, started ? 0.5 * in.left[j] : 0.0) << i;
                ASSERT_EQ(s.dryRight, started ? 0.5 * in.right[j] : 0.0) << i;
            }
        }
    }
}

TEST(MultibandSection, LimitsTheLoudBandAndKeepsEachBandsSmallestGainUntilRead) {
    const double rate = 48000.0;
    MultibandSection m = preparedSection(rate, 3, false, 96);
    // A loud 60 Hz tone under a quiet 5 kHz one: only the low band is reduced.
    Stereo in{std::vector<double>(9600), std::vector<double>(9600)};
    for (size_t i = 0; i < in.left.size(); ++i)
        in.left[i] = in.right[i] = 1.3 * std::sin(2 * kPi * 60 * double(i) / rate) + 0.05 * std::sin(2 * kPi * 5000 * double(i) / rate);
    runSection(m, in);
    const auto minima = m.takeBandGainMinima();
    EXPECT_LT(minima[0], 0.8);
    EXPECT_EQ(minima[1], 1.0);
    EXPECT_EQ(minima[2], 1.0);
    EXPECT_EQ(minima[3], 1.0);
    const auto again = m.takeBandGainMinima();
    for (double g : again) EXPECT_EQ(g, 1.0);
}

TEST(MultibandSection, NewCrossoversTakeEffectAtOnceSanitized) {
    MultibandSection m = preparedSection(32000.0, 4, false, 32);
    m.setCrossovers({20000.0, 150.0, 2500.0});
    const auto f = m.crossoversInEffect();
    EXPECT_DOUBLE_EQ(f[0], 150.0);
    EXPECT_DOUBLE_EQ(f[1], 2500.0);
    EXPECT_DOUBLE_EQ(f[2], 14400.0);
}

// --- inside the engine

struct Rendered {
    Stereo out;
    std::vector<double> gainLeft;
};
Rendered run(LimiterEngine& e, const Stereo& in) {
    Rendered r{{std::vector<double>(in.left.size()), std::vector<double>(in.left.size())}, {}};
    for (size_t i = 0; i < in.left.size(); ++i) {
        double l = in.left[i], rr = in.right[i];
        e.process(l, rr);
        r.out.left[i] = l;
        r.out.right[i] = rr;
        r.gainLeft.push_back(e.appliedGain().left);
    }
    return r;
}

LimiterSettings multiband(bool linearPhase, int bands = 3) {
    LimiterSettings s;
    s.multiband = true;
    s.linearPhase = linearPhase;
    s.bands = bands;
    return s;
}

TEST(LimiterEngineMultiband, DelayEqualsTheReportedLatencyInBothPhaseModes) {
    for (double rate : {44100.0, 96000.0, 192000.0}) {
        for (bool linearPhase : {false, true}) {
            LimiterSettings s = multiband(linearPhase);
            s.lookaheadMs = 3.0;
            LimiterEngine e;
            e.prepare(rate);
            e.applySettings(s);
            ASSERT_TRUE(e.multibandActive());
            const int32_t latency = e.latencySamples();
            ASSERT_EQ(latency, staticLatencySamples(rate, 3.0, true, linearPhase));
            Stereo in{std::vector<double>(size_t(latency) + 2000), std::vector<double>(size_t(latency) + 2000)};
            in.left[100] = 0.25;
            in.right[101] = -0.5;
            const Rendered r = run(e, in);
            for (size_t i = 0; i < size_t(latency) + 100; ++i) ASSERT_EQ(r.out.left[i], 0.0) << i;
            for (size_t i = 0; i < size_t(latency) + 101; ++i) ASSERT_EQ(r.out.right[i], 0.0) << i;
            if (linearPhase) {
                for (size_t i = 0; i < in.left.size(); ++i) {
                    ASSERT_NEAR(r.out.left[i], i == size_t(latency) + 100 ? 0.25 : 0.0, 1e-15) << i;
                    ASSERT_NEAR(r.out.right[i], i == size_t(latency) + 101 ? -0.5 : 0.0, 1e-15) << i;
                }
            } else {
                EXPECT_NE(r.out.left[size_t(latency) + 100], 0.0);
                EXPECT_NE(r.out.right[size_t(latency) + 101], 0.0);
            }
        }
    }
}

// Bypass plays the dry input, delayed like the bands: exactly the input, the engine's latency late.
TEST(LimiterEngineMultiband, BypassPlaysTheInputDelayedByTheLatency) {
    for (bool linearPhase : {false, true}) {
        LimiterSettings s = multiband(linearPhase, 4);
        s.bypass = true;
        s.inputGainDb = 9.0;
        LimiterEngine e;
        e.prepare(48000.0);
        e.applySettings(s);
        const Stereo in = noise(6000, 13, 0.5);
        const Rendered r = run(e, in);
        const size_t latency = size_t(e.latencySamples());
        for (size_t i = latency; i < in.left.size(); ++i) {
            ASSERT_EQ(r.out.left[i], in.left[i - latency]) << i;
            ASSERT_EQ(r.out.right[i], in.right[i - latency]) << i;
        }
    }
}

// The bands take the style's knee as headroom below the ceiling; the full-band stage behind them
// has a hard knee, so a band sum between the knee start and the ceiling passes it at gain 1.
TEST(LimiterEngineMultiband, TheStylesKneeBecomesBandHeadroomAndTheFinalStageIsHard) {
    const double rate = 48000.0;
    Stereo tone{std::vector<double>(24000), std::vector<double>(24000)};
    const double level = std::pow(10.0, -1.5 / 20);  // between -3 and -1 dBFS
    // Faded in over 50 ms, so that no onset overshoots.
    for (size_t i = 0; i < tone.left.size(); ++i) {
        const double fade = i < 2400 ? (1 - std::cos(kPi * double(i) / 2400)) / 2 : 1.0;
        tone.left[i] = tone.right[i] = fade * level * std::sin(2 * kPi * 1000 * double(i) / rate);
    }
    struct Case {
        int style;
        bool bandsReduce;
    };
    for (const Case c : {Case{3, true}, Case{1, false}}) {  // "Safe": 2 dB knee; "Punchy": none
        LimiterSettings s = multiband(false);
        s.style = c.style;
        s.truePeak = false;
        LimiterEngine e;
        e.prepare(rate);
        e.applySettings(s);
        std::vector<double> bandMin;
        std::vector<double> applied;
        for (size_t i = 0; i < tone.left.size(); ++i) {
            double l = tone.left[i], r = tone.right[i];
            e.process(l, r);
            const auto m = e.takeBandGainMinima();
            bandMin.push_back(*std::min_element(m.begin(), m.begin() + 3));
            applied.push_back(e.appliedGain().left);
        }
        EXPECT_EQ(bandMin.back() < 1.0, c.bandsReduce) << c.style;
        // The applied gain is the band gain alone: the full-band gain stays 1.
        const size_t delay = size_t(e.latencySamples() - e.multiband().latencySamples());
        for (size_t i = 12000; i < applied.size(); ++i) ASSERT_EQ(applied[i], bandMin[i - delay]) << c.style << " " << i;
    }
}

// Switching the section on while running: 100 ms holdoff, 2.5 ms fade out, silence while the
// section and the limiter refill, fade in; then the new delay holds.
TEST(LimiterEngineMultiband, SwitchingOnWhileRunningFadesOutSettlesAndFadesIn) {
    const double rate = 48000.0;
    LimiterSettings s;
    LimiterEngine e;
    e.prepare(rate);
    e.applySettings(s);
    const Stereo in = noise(20000, 31, 0.05);
    const Stereo first{{in.left.begin(), in.left.begin() + 1000}, {in.right.begin(), in.right.begin() + 1000}};
    run(e, first);
    s = multiband(true);
    e.applySettings(s);
    EXPECT_FALSE(e.multibandActive());
    const Stereo rest{{in.left.begin() + 1000, in.left.end()}, {in.right.begin() + 1000, in.right.end()}};
    const Rendered r = run(e, rest);
    ASSERT_TRUE(e.multibandActive());
    const size_t latency = size_t(e.latencySamples());
    ASSERT_EQ(latency, 132u + 96u + 2559u);
    for (size_t i = 0; i < 4800; ++i) ASSERT_EQ(r.out.left[i], in.left[1000 + i - 132]) << i;
    const size_t silent = 4800 + 119, refilled = silent + 96 + 98 + 96 + 2559, faded = refilled + 119;
    EXPECT_NE(r.out.left[silent - 1], 0.0);
    for (size_t i = silent; i < refilled; ++i) ASSERT_EQ(r.out.left[i], 0.0) << i;
    EXPECT_NE(r.out.left[refilled], 0.0);
    for (size_t i = faded; i < rest.left.size(); ++i) ASSERT_NEAR(r.out.left[i], in.left[1000 + i - latency], 1e-15) << i;
}

// Crossovers move at once while the section runs, without a transition; with linear phase the
// band sum stays the delayed input through the crossfade.
TEST(LimiterEngineMultiband, CrossoversMoveWhileRunningWithoutATransition) {
    LimiterSettings s = multiband(true, 4);
    LimiterEngine e;
    e.prepare(48000.0);
    e.applySettings(s);
    const Stereo in = noise(12000, 37, 0.1);
    const size_t latency = size_t(e.latencySamples());
    std::vector<double> out;
    for (size_t i = 0; i < in.left.size(); ++i) {
        if (i % 700 == 0) {
            s.crossoverHz = {100.0 + double(i) / 20, 2000.0 + double(i) / 5, 9000.0 - double(i) / 4};
            e.applySettings(s);
            const auto f = e.multiband().crossoversInEffect();
            ASSERT_EQ(f[0], s.crossoverHz[0]);
            ASSERT_EQ(f[2], s.crossoverHz[2]);
        }
        double l = in.left[i], r = in.right[i];
        e.process(l, r);
        if (i >= latency) {
            ASSERT_NEAR(l, in.left[i - latency], 1e-15) << i;
        }
    }
}

}  // namespace
}  // namespace BrevaneQZ

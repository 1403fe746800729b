// The limiter's building blocks against brute-force references.

#include "engine/band_gain_stages.h"
#include "engine/gain_stages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <random>
#include <vector>

namespace BrevaneQZ {
namespace {

TEST(DelayLine, DelaysByItsSettingWithinTheCapacity) {
    for (int32_t delay : {0, 1, 7, 16, 17}) {
        DelayLine d;
        d.prepare(16);
        d.setDelay(delay);
        ASSERT_EQ(d.delay(), std::min(delay, 16));
        std::vector<double> out;
        for (int i = 0; i < 100; ++i) out.push_back(d.tick(i + 1.0));
        for (int i = 0; i < 100; ++i) ASSERT_EQ(out[size_t(i)], i >= d.delay() ? i + 1.0 - d.delay() : 0.0) << delay;
    }
}

TEST(SlidingMinimum, MatchesANaiveScanForEveryWindow) {
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> level(-40, 0);  // repeated values test the >= rule
    for (int32_t window : {1, 2, 3, 10, 97, 500}) {
        SlidingMinimum m;
        m.prepare(500);
        m.setWindow(window);
        std::vector<double> in;
        for (int i = 0; i < 3000; ++i) {
            in.push_back(level(rng) * 0.5);
            const double got = m.tick(in.back());
            const size_t from = in.size() > size_t(window) ? in.size() - size_t(window) : 0;
            ASSERT_EQ(got, *std::min_element(in.begin() + long(from), in.end())) << window << " " << i;
        }
        m.reset();
        ASSERT_EQ(m.tick(3.0), 3.0);
    }
}

TEST(MovingAverage, MatchesTheMeanOfTheLastValues) {
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int32_t length : {1, 2, 5, 49, 241}) {
        MovingAverage a;
        a.prepare(241);
        a.refill(length);
        std::deque<double> last(size_t(length), 1.0);
        for (int i = 0; i < 5000; ++i) {
            const double x = u(rng);
            last.pop_front();
            last.push_back(x);
            double mean = 0.0;
            for (double v : last) mean += v;
            mean /= length;
            ASSERT_NEAR(a.tick(x), length == 1 ? x : mean, 1e-12) << length << " " << i;
        }
    }
}

TEST(ComputeGainReduction, SoftKneeRisesSmoothlyAndNeverPassesTheCeiling) {
    const double c = -1.0, k = 2.0, start = std::pow(10.0, (c - k) / 20.0);
    double previousOut = -100.0;
    for (double level = -10.0; level <= 12.0; level += 0.01) {
        const double p = std::pow(10.0, level / 20.0);
        const double r = computeGainReduction(p, c, start, k);
        const double out = level + r;
        ASSERT_LE(r, 0.0);
        ASSERT_LE(out, c + 1e-12) << level;
        ASSERT_GE(out, previousOut - 1e-12) << level;  // monotonic
        if (level < c - k) {
            ASSERT_EQ(r, 0.0);
        }
        if (level > c + k) {
            ASSERT_NEAR(out, c, 1e-12);
        }
        previousOut = out;
    }
    // Hard knee: exactly down to the ceiling.
    EXPECT_NEAR(computeGainReduction(2.0, c, std::pow(10.0, c / 20.0), 0.0), c - 20 * std::log10(2.0), 1e-12);
    EXPECT_EQ(computeGainReduction(0.5, c, std::pow(10.0, c / 20.0), 0.0), 0.0);
}

TEST(GainStage, ReachesTheReductionAtItsSampleAndReleasesAfterTheHold) {
    GainStage stage;
    stage.prepare(101, 600, 101);
    const StageConfig config{97 - 49, 49 + 5, 25, 25};  // W = 49, hold 5
    stage.setConfig(config);
    ReleaseParams release{std::exp(-1.0 / 480.0), false, 0.0, 0.0};
    std::vector<double> gains;
    for (int i = 0; i < 400; ++i) gains.push_back(stage.process(i == 100 ? -6.0 : 0.0, release));
    // The reduction entered at 100 leaves the delay at 100 + 48 and is reached after the averages.
    const size_t at = 100 + 48 + 48;
    const double target = std::pow(10.0, -6.0 / 20.0);
    EXPECT_EQ(gains[at - 49], 1.0);
    EXPECT_LT(gains[at - 48], 1.0);
    EXPECT_NEAR(gains[at], target, 1e-12);
    for (size_t i = at; i <= at + 5; ++i) EXPECT_NEAR(gains[i], target, 1e-12) << i;
    EXPECT_GT(gains[at + 6], target);
    EXPECT_NEAR(stage.envelopeDb(), -6.0 * std::pow(release.releaseCoef, 400 - at - 1 + 0.0), 0.05);
}

// The stage exactly as its definition reads: every step computed in full, with plain containers.
class ReferenceStage {
public:
    explicit ReferenceStage(const StageConfig& c) : config(c), avg1(size_t(c.smooth1), 1.0), avg2(size_t(c.smooth2), 1.0) {
        sum1 = c.smooth1;
        sum2 = c.smooth2;
    }
    double process(double r, const ReleaseParams& p) {
        delayed.push_back(r);
        const double out = delayed.size() > size_t(config.delay) ? delayed[delayed.size() - 1 - size_t(config.delay)] : 0.0;
        window.push_back(out);
        if (window.size() > size_t(config.window)) window.pop_front();
        const double m = *std::min_element(window.begin(), window.end());
        const double e = std::min(snap(p.releaseCoef * envelope), m);
        envelope = e;
        double d = e;
        if (p.autoRelease) {
            const double k = slow > e ? p.slowAttackCoef : p.slowReleaseCoef;
            slow = snap((slow - e) * k + e);
            d = std::min(e, slow);
        } else {
            slow = e;
        }
        double g = d == 0.0 ? 1.0 : std::exp(d * (2.302585092994046 / 20.0));
        g = average(avg2, index2, sum2, average(avg1, index1, sum1, g));
        g = std::min(g, gain + 1.0 / config.smooth1);
        gain = g;
        return g;
    }

private:
    static double average(std::vector<double>& slots, size_t& index, double& sum, double x) {
        if (slots.size() == 1) return x;
        sum += x - slots[index];
        slots[index] = x;
        if (++index == slots.size()) {
            index = 0;
            sum = 0.0;
            for (double v : slots) sum += v;
        }
        return sum / double(slots.size());
    }
    StageConfig config;
    std::deque<double> delayed, window;
    std::vector<double> avg1, avg2;
    size_t index1 = 0, index2 = 0;
    double sum1 = 0, sum2 = 0, envelope = 0, slow = 0, gain = 1;
};

// Bursts of reduction between long stretches of none, in which the stage comes to rest and takes
// its shortcut: bit for bit the full computation, with and without auto release.
TEST(GainStage, IsBitIdenticalToItsDefinitionThroughBurstsAndRest) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> depth(-12.0, -0.01);
    std::uniform_int_distribution<int> length(1, 400);
    for (const StageConfig config : {StageConfig{0, 145, 49, 49}, StageConfig{48, 54, 25, 25}, StageConfig{20, 1, 1, 1},
                                     StageConfig{0, 1, 3, 1}}) {
        for (bool autoRelease : {false, true}) {
            const ReleaseParams release{std::exp(-1.0 / 240.0), autoRelease, std::exp(-4.0 / 48000.0),
                                        std::exp(-1.0 / 2400.0)};
            GainStage stage;
            stage.prepare(241, 290, 241);
            stage.setConfig(config);
            ReferenceStage reference(config);
            int run = 0;
            bool loud = false;
            for (int i = 0; i < 60000; ++i) {
                if (run-- == 0) {
                    loud = !loud;
                    run = loud ? length(rng) : 40 * length(rng);
                }
                const double r = loud && rng() % 3 == 0 ? depth(rng) : 0.0;
                ASSERT_EQ(stage.process(r, release), reference.process(r, release))
                    << config.delay << " " << config.window << " " << autoRelease << " " << i;
            }
        }
    }
}

// The block form of a pair against the definition of each stage, in blocks of 1 to 64: bursts
// and rest, the channels the same (linked), different or one of them silent, and a pair whose
// timings differ; bit for bit, with and without auto release.
TEST(GainStage, PairBlocksAreBitIdenticalToTheDefinitionOfEachStage) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> depth(-12.0, -0.01);
    std::uniform_int_distribution<int> length(1, 400);
    std::uniform_int_distribution<int> blockSize(1, GainStage::kBlock);
    struct Pair {
        StageConfig a, b;
    };
    for (const Pair configs : {Pair{{0, 145, 49, 49}, {0, 145, 49, 49}}, Pair{{48, 54, 25, 25}, {48, 54, 25, 25}},
                               Pair{{20, 1, 1, 1}, {20, 1, 1, 1}}, Pair{{0, 1, 3, 1}, {0, 1, 3, 1}},
                               Pair{{10, 30, 7, 5}, {4, 12, 9, 3}}}) {
        for (bool autoRelease : {false, true}) {
            const ReleaseParams release{std::exp(-1.0 / 240.0), autoRelease, std::exp(-4.0 / 48000.0),
                                        std::exp(-1.0 / 2400.0)};
            GainStage a, b;
            a.prepare(241, 290, 241);
            b.prepare(241, 290, 241);
            a.setConfig(configs.a);
            b.setConfig(configs.b);
            ReferenceStage referenceA(configs.a), referenceB(configs.b);
            int run = 0;
            bool loud = false;
            int mode = 0;  // 0 linked, 1 apart, 2 right silent
            double ra[GainStage::kBlock], rb[GainStage::kBlock], ga[GainStage::kBlock], gb[GainStage::kBlock];
            for (int at = 0; at < 60000;) {
                const int n = blockSize(rng);
                for (int i = 0; i < n; ++i) {
                    if (run-- == 0) {
                        loud = !loud;
                        run = loud ? length(rng) : 40 * length(rng);
                        mode = int(rng() % 3);
                    }
                    ra[i] = loud && rng() % 3 == 0 ? depth(rng) : 0.0;
                    rb[i] = mode == 0 ? ra[i] : mode == 2 ? 0.0 : loud && rng() % 3 == 0 ? depth(rng) : 0.0;
                }
                GainStage::processPairBlock(a, ra, b, rb, n, release, ga, gb);
                for (int i = 0; i < n; ++i, ++at) {
                    ASSERT_EQ(ga[i], referenceA.process(ra[i], release)) << autoRelease << " " << at;
                    ASSERT_EQ(gb[i], referenceB.process(rb[i], release)) << autoRelease << " " << at;
                }
            }
        }
    }
}

// Four bands side by side, each with bursts of its own and long rests, in blocks of every size up
// to the section's, through a change of timing: every lane bit for bit the GainStage of its band,
// on the baseline kernel and the widest one, with and without auto release.
TEST(BandGainStages, EachLaneIsBitIdenticalToAGainStageOnEveryKernel) {
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> depth(-12.0, -0.01);
    std::uniform_int_distribution<int> length(1, 300), block(1, 64);
    const StageConfig configs[][2] = {{{0, 145, 49, 49}, {0, 54, 25, 25}}, {{0, 1, 1, 1}, {0, 2, 3, 1}}};
    for (bool baseline : {true, false})
        for (const auto& timing : configs)
            for (bool autoRelease : {false, true}) {
                const ReleaseParams release{std::exp(-1.0 / 240.0), autoRelease, std::exp(-4.0 / 48000.0),
                                            std::exp(-1.0 / 2400.0)};
                BandGainStages bands;
                bands.prepare(290, 241, baseline);
                GainStage stages[4];
                int run[4] = {}, loud[4] = {};
                for (int i = 0; i < 40000;) {
                    const StageConfig& config = timing[i < 20000 ? 0 : 1];
                    if (i == 0 || i == 20000) {
                        bands.setConfig(config.window, config.smooth1, config.smooth2);
                        for (GainStage& s : stages) {
                            if (i == 0) s.prepare(241, 290, 241);
                            s.setConfig(config);
                        }
                    }
                    const int n = std::min(block(rng), (i < 20000 ? 20000 : 40000) - i);
                    std::vector<BandGainStages::Lanes> in(static_cast<size_t>(n)), out(static_cast<size_t>(n));
                    for (auto& r : in)
                        for (size_t b = 0; b < 4; ++b) {
                            if (run[b]-- == 0) {
                                loud[b] = !loud[b];
                                run[b] = loud[b] ? length(rng) : int(10 * b + 1) * length(rng);
                            }
                            r[b] = loud[b] && rng() % 3 == 0 ? depth(rng) : 0.0;
                        }
                    bands.process(in.data(), n, release, out.data());
                    for (size_t t = 0; t < size_t(n); ++t, ++i)
                        for (size_t b = 0; b < 4; ++b)
                            ASSERT_EQ(out[t][b], stages[b].process(in[t][b], release))
                                << baseline << " " << config.window << " " << autoRelease << " band " << b << " at " << i;
                }
            }
}

TEST(GainStage, RiseIsLimitedToOneOverTheFirstAverage) {
    GainStage stage;
    stage.prepare(10, 10, 10);
    stage.setConfig({0, 1, 4, 1});
    ReleaseParams fast{0.0, false, 0.0, 0.0};  // instant release
    for (int i = 0; i < 20; ++i) stage.process(-40.0, fast);
    double previous = stage.currentGain();
    for (int i = 0; i < 20; ++i) {
        const double g = stage.process(0.0, fast);
        ASSERT_LE(g - previous, 0.25 + 1e-15);
        previous = g;
    }
    EXPECT_EQ(previous, 1.0);
}

// A release stage seeded from a gain stage of the same capacities carries on exactly as the gain
// stage does: fed the same reductions, its envelope follows the gain stage's sample by sample, so
// with auto release the split path gives the unsplit gains. One of other capacities starts cleared.
TEST(ReleaseLinkStage, SeededFromAGainStageCarriesOnFromItsState) {
    const StageConfig config{20, 40, 11, 11};
    const ReleaseParams release{std::exp(-1.0 / 200.0), true, std::exp(-1.0 / 50.0), std::exp(-1.0 / 900.0)};
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> reduction(-12.0, 0.0);
    GainStage split, plain;
    for (GainStage* s : {&split, &plain}) {
        s->prepare(64, 128, 64);
        s->setConfig(config);
    }
    std::vector<double> history(300);
    for (double& r : history) r = std::min(0.0, reduction(rng) + 6.0);
    for (double r : history) {
        split.process(r, release);
        plain.process(r, release);
    }
    ReleaseLinkStage seeded, other;
    seeded.prepare(64, 128);
    seeded.setConfig(config);
    other.prepare(32, 128);
    other.setConfig(config);
    seeded.seedFrom(split);
    other.seedFrom(split);
    EXPECT_EQ(seeded.envelopeDb(), split.envelopeDb());
    EXPECT_EQ(other.envelopeDb(), split.envelopeDb());
    ASSERT_LT(split.envelopeDb(), 0.0);
    for (int i = 0; i < 200; ++i) {
        const double r = std::min(0.0, reduction(rng) + 6.0);
        ASSERT_EQ(split.processSplit(r, r, seeded, release), plain.process(r, release)) << i;
        ASSERT_EQ(seeded.envelopeDb(), split.envelopeDb()) << i;
    }
    // The one of other capacities started cleared but for the envelope: for the delay's 20 samples
    // its minimum sees no reduction and the envelope only releases.
    GainStage driver;
    driver.prepare(64, 128, 64);
    driver.setConfig(config);
    double expected = other.envelopeDb();
    for (int i = 0; i < 20; ++i) {
        driver.processSplit(-3.0, -3.0, other, release);
        expected = snap(release.releaseCoef * expected);
        ASSERT_EQ(other.envelopeDb(), expected) << i;
    }
    driver.processSplit(-3.0, -3.0, other, release);
    EXPECT_EQ(other.envelopeDb(), std::min(snap(release.releaseCoef * expected), -3.0));
}

}  // namespace
}  // namespace BrevaneQZ

// EBU Tech 3341 (momentary, short-term, integrated, true peak) and Tech 3342 (loudness range)
// conformance on signals generated here from the cases' definitions, at 44.1, 48 and 96 kHz,
// within the documents' tolerances, measured as the processor measures its output: the loudness
// meter and a true-peak detector per channel. The programme-material and multichannel cases
// cannot be generated.

#include "engine/loudness_meter.h"
#include "engine/true_peak_detector.h"

#include "tone_signal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

namespace BrevaneQZ {
namespace {

using namespace test;  // the generated tones

enum class Reading {
    kMomentary,             // every block from `fromSeconds` on
    kShortTerm,             // every block from `fromSeconds` on
    kIntegrated,            // at the end
    kRange,                 // at the end
    kMaxMomentaryPerBurst,  // the largest value while each tone burst is in the window: its level
    kMaxShortTermPerBurst,
    kTruePeak,              // the largest of both channels over the whole signal, dBTP
};

struct Expectation {
    Reading reading;
    double lufs = 0.0;  // or dBTP; not used by the per-burst readings
    double below = 0.1;
    double above = 0.1;
    double fromSeconds = 0.0;
};

struct ConformanceCase {
    std::string name;
    std::vector<ToneSegment> segments;
    std::vector<Expectation> expectations;
    Tone tone = {};
};

std::vector<ToneSegment> repeated(std::vector<ToneSegment> period, int times) {
    std::vector<ToneSegment> out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), period.begin(), period.end());
    return out;
}

// Tone bursts at -38, -37, ..., -19 dBFS, each followed by silence.
std::vector<ToneSegment> risingBursts(double burstSeconds, double silenceSeconds) {
    std::vector<ToneSegment> out;
    for (int k = 0; k < 20; ++k) {
        out.push_back({-38.0 + k, burstSeconds});
        out.push_back({kSilence, silenceSeconds});
    }
    return out;
}

const std::vector<ConformanceCase>& conformanceCases() {
    using R = Reading;
    auto sineOfTheRate = [](double perSample, double phaseDegrees) {
        return Tone{.perSample = perSample, .phaseDegrees = phaseDegrees, .fadeInSeconds = 0.01};
    };
    static const std::vector<ConformanceCase> cases = {
        {"Tech3341_1", {{-23.0, 20.0}},
         {{R::kMomentary, -23.0, 0.1, 0.1, 0.4}, {R::kShortTerm, -23.0, 0.1, 0.1, 3.0}, {R::kIntegrated, -23.0}}},
        {"Tech3341_2", {{-33.0, 20.0}},
         {{R::kMomentary, -33.0, 0.1, 0.1, 0.4}, {R::kShortTerm, -33.0, 0.1, 0.1, 3.0}, {R::kIntegrated, -33.0}}},
        {"Tech3341_3", {{-36.0, 10.0}, {-23.0, 60.0}, {-36.0, 10.0}}, {{R::kIntegrated, -23.0}}},
        {"Tech3341_4", {{-72.0, 10.0}, {-36.0, 10.0}, {-23.0, 60.0}, {-36.0, 10.0}, {-72.0, 10.0}},
         {{R::kIntegrated, -23.0}}},
        {"Tech3341_5", {{-26.0, 20.0}, {-20.0, 20.1}, {-26.0, 20.0}}, {{R::kIntegrated, -23.0}}},
        {"Tech3341_9", repeated({{-20.0, 1.34}, {-30.0, 1.66}}, 20), {{R::kShortTerm, -23.0, 0.1, 0.1, 3.0}}},
        // 3 s bursts; each period is 5 ms longer than 6 s, so the 20 bursts start at 0, 5, ...,
        // 95 ms into a 100 ms block.
        {"Tech3341_10", repeated({{-23.0, 3.0}, {kSilence, 3.005}}, 20), {{R::kMaxShortTermPerBurst}}},
        {"Tech3341_11", risingBursts(3.0, 3.0), {{R::kMaxShortTermPerBurst}}},
        {"Tech3341_12", repeated({{-20.0, 0.18}, {-30.0, 0.22}}, 20), {{R::kMomentary, -23.0, 0.1, 0.1, 1.0}}},
        // 400 ms bursts starting 0, 0.25, ..., 4.75 ms into a block. The momentary window slides
        // by whole 100 ms blocks, so a burst straddling blocks by d ms reads 10 log10(1 - d / 400)
        // low: offsets beyond about 9 ms fall outside the tolerance.
        {"Tech3341_13", repeated({{-23.0, 0.4}, {kSilence, 0.40025}}, 20), {{R::kMaxMomentaryPerBurst}}},
        {"Tech3341_14", risingBursts(0.4, 0.4), {{R::kMaxMomentaryPerBurst}}},
        // Sines at a quarter, a sixth and an eighth of the sample rate whose crest falls between
        // two samples (except at phase 0), so the sample peak reads up to 3 dB low; faded in over
        // 10 ms so that no onset transient adds its own overshoot.
        {"Tech3341_15", {{-6.0, 2.0}}, {{R::kTruePeak, -6.0, 0.4, 0.2}}, sineOfTheRate(1.0 / 4.0, 0.0)},
        {"Tech3341_16", {{-6.0, 2.0}}, {{R::kTruePeak, -6.0, 0.4, 0.2}}, sineOfTheRate(1.0 / 4.0, 45.0)},
        {"Tech3341_17", {{-6.0, 2.0}}, {{R::kTruePeak, -6.0, 0.4, 0.2}}, sineOfTheRate(1.0 / 6.0, 60.0)},
        {"Tech3341_18", {{-6.0, 2.0}}, {{R::kTruePeak, -6.0, 0.4, 0.2}}, sineOfTheRate(1.0 / 8.0, 67.5)},
        // Samples at full scale, true peak 3 dB over it.
        {"Tech3341_19", {{3.0, 2.0}}, {{R::kTruePeak, 3.0, 0.4, 0.2}}, sineOfTheRate(1.0 / 4.0, 45.0)},
        {"Tech3342_1", {{-20.0, 20.0}, {-30.0, 20.0}}, {{R::kRange, 10.0, 1.0, 1.0}}},
        {"Tech3342_2", {{-20.0, 20.0}, {-15.0, 20.0}}, {{R::kRange, 5.0, 1.0, 1.0}}},
        {"Tech3342_3", {{-40.0, 20.0}, {-20.0, 20.0}}, {{R::kRange, 20.0, 1.0, 1.0}}},
        {"Tech3342_4", {{-50.0, 20.0}, {-35.0, 20.0}, {-20.0, 20.0}, {-35.0, 20.0}, {-50.0, 20.0}},
         {{R::kRange, 15.0, 1.0, 1.0}}},
    };
    return cases;
}

void PrintTo(const ConformanceCase& c, std::ostream* os) { *os << c.name; }

struct Block {
    double endSeconds;
    double momentary;
    double shortTerm;
};

struct Measurement {
    std::vector<Block> blocks;
    double integrated = 0.0;
    double range = 0.0;
    double truePeakDb = kNoLevelDb;
};

Measurement measureCase(const ConformanceCase& c, double rate) {
    LoudnessMeter meter;
    meter.prepare(rate);
    TruePeakDetector left, right;
    double truePeak = 0.0;
    const bool wantsTruePeak = std::any_of(c.expectations.begin(), c.expectations.end(),
                                           [](const Expectation& e) { return e.reading == Reading::kTruePeak; });
    Measurement m;
    playTone(c.tone, c.segments, rate, [&](double l, double r) {
        const int64_t before = meter.blockCount();
        meter.process(l, r);
        if (wantsTruePeak) {
            left.process(l);
            right.process(r);
            truePeak = std::max({truePeak, left.truePeak(), right.truePeak()});
        }
        if (meter.blockCount() != before)
            m.blocks.push_back({meter.seconds(), meter.momentaryLufs(), meter.shortTermLufs()});
    });
    m.integrated = meter.integratedLufs();
    m.range = meter.loudnessRange();
    if (wantsTruePeak) m.truePeakDb = 20.0 * std::log10(truePeak);
    return m;
}

void expectWithin(double value, double expected, const Expectation& e, const std::string& what) {
    EXPECT_GE(value, expected - e.below) << what;
    EXPECT_LE(value, expected + e.above) << what;
}

// The largest reading of the blocks completed from a burst's start to the next burst's start.
void checkEachBurst(const ConformanceCase& c, const Measurement& m, const Expectation& e) {
    const bool momentary = e.reading == Reading::kMaxMomentaryPerBurst;
    double start = 0.0;
    int burst = 0;
    for (size_t i = 0; i < c.segments.size(); ++i) {
        const ToneSegment& s = c.segments[i];
        if (!std::isfinite(s.levelDb)) {
            start += s.seconds;
            continue;
        }
        double next = start;
        for (size_t j = i; j < c.segments.size(); ++j) {
            next += c.segments[j].seconds;
            if (j + 1 < c.segments.size() && std::isfinite(c.segments[j + 1].levelDb)) break;
        }
        double largest = -INFINITY;
        for (const Block& b : m.blocks)
            if (b.endSeconds > start && b.endSeconds <= next + 1e-9)
                largest = std::max(largest, momentary ? b.momentary : b.shortTerm);
        expectWithin(largest, s.levelDb, e, "burst " + std::to_string(burst));
        ++burst;
        start += s.seconds;
    }
    EXPECT_EQ(burst, 20);
}

class LoudnessConformance : public ::testing::TestWithParam<std::tuple<ConformanceCase, double>> {};

TEST_P(LoudnessConformance, ReadsWithinTheTolerance) {
    const auto& [c, rate] = GetParam();
    const Measurement m = measureCase(c, rate);
    for (const Expectation& e : c.expectations) {
        switch (e.reading) {
            case Reading::kMomentary:
            case Reading::kShortTerm: {
                int checked = 0;
                for (const Block& b : m.blocks) {
                    if (b.endSeconds < e.fromSeconds - 1e-9) continue;
                    const double v = e.reading == Reading::kMomentary ? b.momentary : b.shortTerm;
                    expectWithin(v, e.lufs, e, "block ending at " + std::to_string(b.endSeconds) + " s");
                    ++checked;
                }
                EXPECT_GT(checked, 0);
                break;
            }
            case Reading::kIntegrated: expectWithin(m.integrated, e.lufs, e, "integrated"); break;
            case Reading::kRange: expectWithin(m.range, e.lufs, e, "range"); break;
            case Reading::kTruePeak: expectWithin(m.truePeakDb, e.lufs, e, "true peak"); break;
            case Reading::kMaxMomentaryPerBurst:
            case Reading::kMaxShortTermPerBurst: checkEachBurst(c, m, e); break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Ebu, LoudnessConformance,
                         ::testing::Combine(::testing::ValuesIn(conformanceCases()),
                                            ::testing::Values(44100.0, 48000.0, 96000.0)),
                         [](const auto& info) {
                             return std::get<0>(info.param).name + "_" +
                                    std::to_string(static_cast<int>(std::get<1>(info.param)));
                         });

}  // namespace
}  // namespace BrevaneQZ

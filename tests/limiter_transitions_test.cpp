// The limiter's changes while it runs: style and true peak crossfade between two banks of gain
// stages, lookahead and structure fade out, rebuild, settle and fade back in, and the release-link
// split starts from the gain stages. At 48 kHz: holdoff 4800 samples, fades 120, crossfade 960.

#include "engine/gain_stages.h"
#include "engine_render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace BrevaneQZ {
namespace {

using namespace test;

constexpr double kRate = 48000.0;
constexpr size_t kHoldoff = 4800, kFade = 120, kSwitch = 960;

double fadeOutGain(size_t n) { return 1.0 - smoothstep(std::min(1.0, double(n) / double(kFade))); }
double fadeInGain(size_t n) { return smoothstep(std::min(1.0, double(n) / double(kFade))); }
double switchWeight(size_t n) { return n < kSwitch ? smoothstep(double(n) / double(kSwitch)) : 1.0; }

// Lookahead in samples at 48 kHz.
size_t lookahead(double ms) { return size_t(std::llround(kRate * ms / 1000.0)); }

// Full-scale programme: per channel three low tones under slow swells of their own, peaking just
// below 0 dBFS. Low tones keep the signal's own steps from one sample to the next small (about
// 0.03 after 6 dB of gain), so that a click stands out against them.
Stereo programme(size_t n) {
    Stereo s = silence(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / kRate;
        auto tone = [t](double hz, double phase) { return std::sin(2 * kPi * hz * t + phase); };
        s.left[i] = (0.75 + 0.25 * tone(1.3, 0.0)) * (0.55 * tone(55, 0.0) + 0.3 * tone(131, 0.5) + 0.15 * tone(347, 1.1));
        s.right[i] = (0.75 + 0.25 * tone(0.9, 1.0)) * (0.5 * tone(62, 0.3) + 0.35 * tone(97, 2.0) + 0.15 * tone(290, 0.0));
    }
    return s;
}

// The largest level of gain x signal over the ceiling: what the limiter's gain alone lets through,
// before the safety clip. Above 1 the clip had to act.
double overCeiling(const Rendered& r, size_t from, size_t to, bool midSideUntil, size_t modeChange, bool midSideAfter,
                   double ceiling) {
    double largest = 0.0;
    for (size_t i = from; i < to; ++i) {
        const double l = r.meter.left[i], rr = r.meter.right[i], gL = r.gain.left[i], gR = r.gain.right[i];
        double oL = gL * l, oR = gR * rr;
        if (i < modeChange ? midSideUntil : midSideAfter) {
            const double mid = (l + rr) / 2 * gL, side = (l - rr) / 2 * gR;
            oL = mid + side;
            oR = mid - side;
        }
        largest = std::max({largest, std::fabs(oL) / ceiling, std::fabs(oR) / ceiling});
    }
    return largest;
}

double largestStep(const Stereo& s, size_t from, size_t to) {
    double step = 0.0;
    for (size_t i = std::max<size_t>(from, 1); i < to; ++i) {
        step = std::max(step, std::fabs(s.left[i] - s.left[i - 1]));
        step = std::max(step, std::fabs(s.right[i] - s.right[i - 1]));
    }
    return step;
}

LimiterSettings loud() {
    LimiterSettings s;
    s.inputGainDb = 6.0;  // peaks near +6 dB over a -1 dB ceiling: the limiter works throughout
    return s;
}

enum class Path { kNone, kCrossfade, kLight, kHeavy };

struct ProgrammeCase {
    std::string name;
    LimiterSettings before, after;
    Path path;
    size_t settle = 0;  // samples of silence of the heavy path: lookahead + 98 + the section's delay
};

LimiterSettings with(LimiterSettings s, void (*edit)(LimiterSettings&)) {
    edit(s);
    return s;
}

std::vector<ProgrammeCase> programmeCases() {
    std::vector<ProgrammeCase> cases;
    for (int from = 0; from < 4; ++from) {
        for (int to = 0; to < 4; ++to) {
            if (from == to) continue;
            LimiterSettings a = loud(), b = loud();
            a.style = from;
            b.style = to;
            cases.push_back({"style " + std::to_string(from) + " to " + std::to_string(to), a, b, Path::kCrossfade});
        }
    }
    const LimiterSettings base = loud();
    const LimiterSettings tpOff = with(base, [](LimiterSettings& s) { s.truePeak = false; });
    const LimiterSettings ms = with(base, [](LimiterSettings& s) { s.midSide = true; });
    const LimiterSettings la5 = with(base, [](LimiterSettings& s) { s.lookaheadMs = 5.0; });
    const LimiterSettings la1 = with(base, [](LimiterSettings& s) { s.lookaheadMs = 1.0; });
    const LimiterSettings msLa5 = with(ms, [](LimiterSettings& s) { s.lookaheadMs = 5.0; });
    const LimiterSettings aggressiveMs = with(ms, [](LimiterSettings& s) { s.style = 2; });
    cases.push_back({"true peak off", base, tpOff, Path::kCrossfade});
    cases.push_back({"true peak on", tpOff, base, Path::kCrossfade});
    cases.push_back({"style in mid/side", ms, aggressiveMs, Path::kCrossfade});
    cases.push_back({"lookahead 2 to 5 ms", base, la5, Path::kLight});
    cases.push_back({"lookahead 5 to 1 ms", la5, la1, Path::kLight});
    cases.push_back({"lookahead in mid/side", ms, msLa5, Path::kLight});
    cases.push_back({"mid/side on", base, ms, Path::kHeavy, lookahead(2.0) + 98});
    cases.push_back({"mid/side off", ms, base, Path::kHeavy, lookahead(2.0) + 98});
    cases.push_back({"mid/side and lookahead together", base, msLa5, Path::kHeavy, lookahead(5.0) + 98});

    // The multiband section delays by its own lookahead, the limiter's, and with linear phase by
    // the crossovers' 2559 samples as well.
    const size_t la2 = lookahead(2.0), la5samples = lookahead(5.0), linear = 2559;
    const LimiterSettings mb = with(base, [](LimiterSettings& s) { s.multiband = true; });
    const LimiterSettings mb4 = with(mb, [](LimiterSettings& s) { s.bands = 4; });
    const LimiterSettings mb2 = with(mb, [](LimiterSettings& s) { s.bands = 2; });
    const LimiterSettings mbLinear = with(mb, [](LimiterSettings& s) { s.linearPhase = true; });
    const LimiterSettings mbLa5 = with(mb, [](LimiterSettings& s) { s.lookaheadMs = 5.0; });
    const LimiterSettings mbMs = with(mb, [](LimiterSettings& s) { s.midSide = true; });
    const LimiterSettings mbPunchy = with(mb, [](LimiterSettings& s) { s.style = 1; });
    const LimiterSettings offBands = with(base, [](LimiterSettings& s) { s.bands = 4; s.linearPhase = true; });
    cases.push_back({"multiband on", base, mb, Path::kHeavy, la2 + 98 + la2});
    cases.push_back({"multiband off", mb, base, Path::kHeavy, la2 + 98});
    cases.push_back({"bands 3 to 4", mb, mb4, Path::kHeavy, la2 + 98 + la2});
    cases.push_back({"bands 4 to 2", mb4, mb2, Path::kHeavy, la2 + 98 + la2});
    cases.push_back({"linear phase on", mb, mbLinear, Path::kHeavy, la2 + 98 + la2 + linear});
    cases.push_back({"linear phase off", mbLinear, mb, Path::kHeavy, la2 + 98 + la2});
    cases.push_back({"lookahead with multiband", mb, mbLa5, Path::kHeavy, la5samples + 98 + la5samples});
    cases.push_back({"mid/side with multiband", mb, mbMs, Path::kHeavy, la2 + 98 + la2});
    cases.push_back({"style with multiband", mb, mbPunchy, Path::kCrossfade});
    cases.push_back({"bands and phase with multiband off", base, offBands, Path::kNone});
    return cases;
}

// Every kind of change, made while the programme plays. Throughout: the output never exceeds the
// ceiling, the limiter's gain keeps it there without the safety clip, and no sample-to-sample
// step exceeds
//     bound = (largest step of the same programme limited without any change, with either the
//              old or the new settings) + 1.5 x ceiling / fade length,
// the second term being the steepest slope of a smoothstep fade (1.5 per fade length) applied to
// a signal at the ceiling. A click is a jump by a sizeable part of the level: cutting a signal at
// the ceiling steps by the ceiling, switching to a gain 1 dB apart at once steps by 0.11 of it;
// the bound stays below a tenth of the ceiling, so either would fail the test.
// Style and true-peak changes never mute the output. Lookahead and structure changes leave the
// output untouched for exactly the holdoff, fade out exactly over the fade length, stay silent
// for one sample (lookahead alone) or the settle time (structure), then fade back in.
TEST(LimiterTransitions, ProgrammeCrossesEveryChangeBelowTheCeilingWithoutAClick) {
    const Stereo in = programme(size_t(0.75 * kRate));
    const size_t at = size_t(0.25 * kRate), warm = size_t(0.1 * kRate);  // past the longest latency
    for (const ProgrammeCase& c : programmeCases()) {
        SCOPED_TRACE(c.name);
        LimiterEngine engine = prepared(kRate, c.before), before = prepared(kRate, c.before),
                      after = prepared(kRate, c.after);
        const Rendered r = run(engine, in, {{at, c.after}});
        const Rendered refBefore = run(before, in), refAfter = run(after, in);
        const double ceiling = engine.ceilingLinear();

        EXPECT_LE(peakOf(r.out.left), ceiling);
        EXPECT_LE(peakOf(r.out.right), ceiling);

        const double natural =
            std::max(largestStep(refBefore.out, warm, in.size()), largestStep(refAfter.out, warm, in.size()));
        const double bound = natural + 1.5 * ceiling / double(kFade);
        ASSERT_LT(bound, 0.1 * ceiling);
        EXPECT_LE(largestStep(r.out, at, in.size()), bound);
        // The gain alone keeps the ceiling; the safety clip never has to act. (With the multiband
        // section the applied gain includes the smallest band gain, so the product says nothing.)
        if (!c.before.multiband && !c.after.multiband) {
            const size_t modeChange = at + kHoldoff + kFade;
            EXPECT_LE(overCeiling(r, warm, in.size(), c.before.midSide, modeChange, c.after.midSide, ceiling),
                      1.0 + 1e-9);
        }

        if (c.path == Path::kNone) {
            EXPECT_EQ(r.out.left, refBefore.out.left);
            EXPECT_EQ(r.out.right, refBefore.out.right);
            continue;
        }

        if (c.path == Path::kCrossfade) {
            // Never muted: every 2.5 ms keeps at least half the level of the unchanged output.
            for (size_t i = at; i + kFade <= in.size(); i += kFade) {
                double level = 0.0, reference = 0.0;
                for (size_t k = i; k < i + kFade; ++k) {
                    level += r.out.left[k] * r.out.left[k] + r.out.right[k] * r.out.right[k];
                    reference += refBefore.out.left[k] * refBefore.out.left[k];
                    reference += refBefore.out.right[k] * refBefore.out.right[k];
                }
                ASSERT_GT(level, 0.25 * reference) << i;
            }
            continue;
        }
        const size_t fadeStart = at + kHoldoff;
        for (size_t i = at; i < fadeStart; ++i) {
            ASSERT_EQ(r.out.left[i], refBefore.out.left[i]) << i;
            ASSERT_EQ(r.out.right[i], refBefore.out.right[i]) << i;
        }
        for (size_t n = 1; n < kFade; ++n) {
            const size_t i = fadeStart + n - 1;
            ASSERT_EQ(r.measured.left[i], refBefore.measured.left[i] * fadeOutGain(n)) << n;
            ASSERT_EQ(r.measured.right[i], refBefore.measured.right[i] * fadeOutGain(n)) << n;
        }
        const size_t silentFrom = fadeStart + kFade - 1;
        const size_t silent = c.path == Path::kLight ? 1 : c.settle;
        for (size_t i = silentFrom; i < silentFrom + silent; ++i) {
            ASSERT_EQ(r.measured.left[i], 0.0) << i - silentFrom;
            ASSERT_EQ(r.measured.right[i], 0.0) << i - silentFrom;
        }
        EXPECT_NE(r.measured.left[silentFrom - 1], 0.0);
        EXPECT_NE(r.measured.left[silentFrom + silent], 0.0);
        EXPECT_EQ(engine.latencySamples(), after.latencySamples());
    }
}

// Lookahead and structure changes on a level below the knee, where the limiter's gain is exactly
// 1: the output is the level times the transition's gain, which can be checked sample by sample.
struct Transition {
    size_t fadeStart;
    size_t silent;  // 1 for a lookahead change alone, else lookahead + 98
};

double expectedGain(const std::vector<Transition>& transitions, size_t i) {
    for (const Transition& t : transitions) {
        if (i < t.fadeStart) break;
        const size_t silentFrom = t.fadeStart + kFade - 1;
        if (i < silentFrom) return fadeOutGain(i - t.fadeStart + 1);
        if (i < silentFrom + t.silent) return 0.0;
        if (i < silentFrom + t.silent + kFade) return fadeInGain(i - silentFrom - t.silent + 1);
    }
    return 1.0;
}

TEST(LimiterTransitions, HoldoffFadesAndSettleLastExactlyTheirLengths) {
    const LimiterSettings base;
    const LimiterSettings ms = with(base, [](LimiterSettings& s) { s.midSide = true; });
    auto lookaheadMs = [&](double v) {
        LimiterSettings s = base;
        s.lookaheadMs = v;
        return s;
    };
    const LimiterSettings la5 = lookaheadMs(5.0);
    const LimiterSettings msLa5 = with(la5, [](LimiterSettings& s) { s.midSide = true; });
    struct Case {
        std::string name;
        std::vector<Change> changes;
        std::vector<Transition> expected;
    };
    const size_t at = 1000;
    const size_t lightEnd = at + kHoldoff + kFade - 1 + 1 + kFade;  // first sample back at gain 1
    const std::vector<Case> cases = {
        {"lookahead", {{at, la5}}, {{at + kHoldoff, 1}}},
        {"mid/side", {{at, ms}}, {{at + kHoldoff, lookahead(2.0) + 98}}},
        {"mid/side and lookahead", {{at, msLa5}}, {{at + kHoldoff, lookahead(5.0) + 98}}},
        // A moving control: each change restarts the holdoff, the transition follows the last.
        {"moving lookahead",
         {{at, lookaheadMs(2.5)}, {at + 1000, lookaheadMs(3.0)}, {at + 2000, lookaheadMs(3.5)}, {at + 4700, la5}},
         {{at + 4700 + kHoldoff, 1}}},
        // Mid/side asked while the lookahead's fade runs out is taken by the same rebuild.
        {"mid/side during the fade-out", {{at, la5}, {at + kHoldoff + 50, msLa5}},
         {{at + kHoldoff, lookahead(5.0) + 98}}},
        // Asked while the fade comes back in, it waits for its own holdoff from there.
        {"mid/side during the fade-in", {{at, la5}, {lightEnd - 10, msLa5}}, {{at + kHoldoff, 1}, {lightEnd + kHoldoff, 338}}},
        // Changed and changed back before the holdoff ran out: nothing happens.
        {"mid/side on and off", {{at, ms}, {at + 2000, base}}, {}},
    };
    Stereo level = silence(size_t(0.4 * kRate));
    std::fill(level.left.begin(), level.left.end(), 0.25);
    std::fill(level.right.begin(), level.right.end(), 0.25);
    for (const Case& c : cases) {
        LimiterEngine engine = prepared(kRate, base);
        const Rendered r = run(engine, level, c.changes);
        for (size_t i = size_t(engine.latencySamples()); i < level.size(); ++i) {
            ASSERT_EQ(r.measured.left[i], 0.25 * expectedGain(c.expected, i)) << c.name << " " << i;
            ASSERT_EQ(r.measured.right[i], 0.25 * expectedGain(c.expected, i)) << c.name << " " << i;
        }
    }
}

// A spike on silence shows which bank limits: the gain starts falling W - 1 samples ahead of the
// spike, W the attack window of the style and lookahead. Limited on sample peaks by a hard
// ceiling 6 dB below the spike, without auto release.
LimiterSettings spikeSettings(int style) {
    LimiterSettings s;
    s.style = style;
    s.truePeak = false;
    s.autoRelease = false;
    s.ceilingDb = -6.0;
    return s;
}

size_t attackWindow(int style, size_t la) {
    const size_t l1 = la + 1;
    return std::clamp<size_t>(size_t(std::llround(double(l1) * kLimiterStyles[size_t(style)].attackFraction)), 1, l1);
}

// Samples between the first gain below 1 and the spike at the output (index `spikeOut`).
size_t attackLead(const Rendered& r, size_t spikeOut) {
    size_t first = spikeOut;
    while (first > 0 && r.gain.left[first - 1] < 1.0) --first;
    return spikeOut - first;
}

// The gain during a bank crossfade is g_old + (g_new - g_old) w(n / 960): g_old and g_new are
// those of engines running the old and the new style throughout. On silence before a spike the
// banks only attack, which the style's release does not touch, so both compare sample by sample
// (within rounding: the new bank's averages wrap at other samples). A spike 500 samples in checks
// the weight mid-way; one 1000 samples in checks that the crossfade ends at exactly 960, where
// the old bank is still falling while the new one has not started. A spike whose peak frame came
// before the switch reaches the new bank (no delay before its minimum) only through the replay of
// the peak history, while the old one (a delay of 78) has not yet seen it.
TEST(LimiterTransitions, StyleCrossfadesTheBankGainsOverExactlyTwentyMilliseconds) {
    struct Case {
        int from, to;
        size_t spikeAt;  // the spike's output sample, counted from the switch (1)
    };
    const size_t t0 = 2000, latency = lookahead(2.0) + 36;
    for (const Case c : {Case{0, 2, 500}, {3, 1, 500}, {2, 0, 500}, {1, 3, 500}, {0, 2, 1000}, {3, 1, 1000},
                         {2, 0, 86}, {2, 3, 60}}) {
        const size_t spikeOut = t0 + c.spikeAt - 1;
        Stereo in = silence(t0 + 1200);
        in.left[spikeOut - latency] = in.right[spikeOut - latency] = 1.0;
        LimiterEngine engine = prepared(kRate, spikeSettings(c.from));
        LimiterEngine old = prepared(kRate, spikeSettings(c.from)), fresh = prepared(kRate, spikeSettings(c.to));
        const Rendered r = run(engine, in, {{t0, spikeSettings(c.to)}});
        const Rendered a = run(old, in), b = run(fresh, in);
        ASSERT_NE(attackLead(a, spikeOut), attackLead(b, spikeOut));
        for (size_t i = t0; i <= spikeOut; ++i) {
            const size_t n = i - t0 + 1;
            const double expected = a.gain.left[i] + (b.gain.left[i] - a.gain.left[i]) * switchWeight(n);
            ASSERT_NEAR(r.gain.left[i], expected, 1e-12) << c.from << " " << c.to << " " << c.spikeAt << " n " << n;
        }
        if (c.spikeAt == 1000) {
            EXPECT_NE(r.gain.left[t0 + kSwitch - 2], b.gain.left[t0 + kSwitch - 2]);
            EXPECT_EQ(r.gain.left[t0 + kSwitch - 1], b.gain.left[t0 + kSwitch - 1]);
        }
    }
}

// After a lookahead change the bank is rebuilt for the new delay and refilled from the peak
// history: a spike whose peak frame came 39 samples before is limited exactly as by an engine that
// ran with the new lookahead throughout. The old bank had not reacted to it yet (its delay is
// longer), so it hands over a gain of 1 and released envelopes.
TEST(LimiterTransitions, LookaheadChangeRefillsTheBankFromThePeakHistory) {
    for (int style : {1, 2}) {
        LimiterSettings s = spikeSettings(style);
        LimiterSettings next = s;
        next.lookaheadMs = 5.0;
        const size_t t0 = 1000, rebuilt = t0 + kHoldoff + kFade - 1;  // the sample that rebuilds
        const size_t spikeOut = rebuilt + 1 + 200;
        Stereo in = silence(spikeOut + 400);
        in.left[spikeOut - (lookahead(5.0) + 36)] = in.right[spikeOut - (lookahead(5.0) + 36)] = 1.0;
        ASSERT_LT(spikeOut - (lookahead(5.0) + 36), rebuilt);
        LimiterEngine engine = prepared(kRate, s), fresh = prepared(kRate, next);
        const Rendered r = run(engine, in, {{t0, next}});
        const Rendered f = run(fresh, in);
        for (size_t i = rebuilt + 1; i <= spikeOut; ++i) ASSERT_NEAR(r.gain.left[i], f.gain.left[i], 1e-12) << style << " " << i;
        EXPECT_LE(r.gain.left[spikeOut] * r.meter.left[spikeOut], engine.ceilingLinear());
    }
}

// A second style change during a crossfade waits for it to end, then crossfades on from there.
TEST(LimiterTransitions, StyleChangeDuringACrossfadeStartsItsOwnAfterIt) {
    const size_t t0 = 2000, latency = lookahead(2.0) + 36, spikeOut = t0 + 1500 - 1;
    Stereo in = silence(t0 + 1600);
    in.left[spikeOut - latency] = in.right[spikeOut - latency] = 1.0;
    LimiterEngine engine = prepared(kRate, spikeSettings(0));
    LimiterEngine second = prepared(kRate, spikeSettings(2)), third = prepared(kRate, spikeSettings(1));
    const Rendered r = run(engine, in, {{t0, spikeSettings(2)}, {t0 + 300, spikeSettings(1)}});
    const Rendered b = run(second, in), c = run(third, in);
    for (size_t i = t0 + kSwitch; i <= spikeOut; ++i) {
        const size_t n = i - (t0 + kSwitch) + 1;
        const double expected = b.gain.left[i] + (c.gain.left[i] - b.gain.left[i]) * switchWeight(n);
        ASSERT_NEAR(r.gain.left[i], expected, 1e-12) << n;
    }
    EXPECT_LT(r.gain.left[spikeOut - attackWindow(1, lookahead(2.0)) + 1], 1.0);
}

// A style change whose crossfade overlaps a lookahead or mid/side transition: either path leaves
// the new style limiting, at the new lookahead.
TEST(LimiterTransitions, CrossfadeOverlappingAStructuralTransitionEndsOnTheNewStyle) {
    for (bool midSide : {false, true}) {
        LimiterSettings next = spikeSettings(0);
        next.lookaheadMs = 5.0;
        next.midSide = midSide;
        LimiterSettings styled = next;
        styled.style = 2;
        const size_t t0 = 1000, spikeOut = t0 + 12000;
        LimiterEngine engine = prepared(kRate, spikeSettings(0));
        const size_t latency = lookahead(5.0) + 36;
        Stereo in = silence(spikeOut + 100);
        in.left[spikeOut - latency] = in.right[spikeOut - latency] = 1.0;
        // The crossfade starts 300 samples before the fade-out ends.
        const Rendered r = run(engine, in, {{t0, next}, {t0 + kHoldoff + kFade - 300, styled}});
        EXPECT_EQ(attackLead(r, spikeOut), attackWindow(2, lookahead(5.0)) - 1) << midSide;
        EXPECT_EQ(engine.latencySamples(), int32_t(latency));
    }
}

// Turning the release-link split on seeds the release stages with the gain stages' state: with a
// release link a hair from the stereo link, the output then stays within rounding of the
// unsplit path. Release stages starting cleared would release from 0 dB and pull the slow
// envelope away at once.
TEST(LimiterTransitions, LinkSplitStartsFromTheGainStages) {
    const Stereo in = programme(size_t(0.5 * kRate));
    LimiterSettings plain = loud();
    plain.stereoLinkPercent = 50.0;
    LimiterSettings split = plain;
    split.linkSplit = true;
    split.releaseLinkPercent = 50.000001;
    const size_t at = size_t(0.25 * kRate);
    LimiterEngine engine = prepared(kRate, plain), reference = prepared(kRate, plain);
    const Rendered r = run(engine, in, {{at, split}});
    const Rendered ref = run(reference, in);
    double largest = 0.0;
    for (size_t i = at; i < in.size(); ++i) {
        largest = std::max(largest, std::fabs(r.gain.left[i] - ref.gain.left[i]));
        largest = std::max(largest, std::fabs(r.gain.right[i] - ref.gain.right[i]));
    }
    EXPECT_LT(largest, 1e-6);
    // The split is in effect: a clearly different release link changes the gains.
    split.releaseLinkPercent = 0.0;
    LimiterEngine apart = prepared(kRate, plain);
    EXPECT_NE(run(apart, in, {{at, split}}).gain.right, ref.gain.right);
}

}  // namespace
}  // namespace BrevaneQZ

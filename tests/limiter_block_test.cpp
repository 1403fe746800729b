// The engine's block form against its sample-by-sample form, the reference it is held to: over a
// table of settings, rates and host block sizes, with parameter automation and every kind of
// engine transition during the render, each output and meter output of the block form equals the
// reference's within 1e-9 of full scale (in fact bit for bit), and the sample peak stays at the
// ceiling.

#include "engine_render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace BrevaneQZ {
namespace {

using namespace test;

// Programme-like and loud enough to be limited: a few partials under a slow envelope, noise
// bursts, single-sample spikes and a stretch of silence, different in the two channels.
Stereo programme(size_t n, double rate) {
    Stereo s = silence(n);
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0.0, 0.3);
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / rate;
        const double envelope = 0.6 + 0.4 * std::sin(2 * kPi * 3.0 * t);
        const double tone = 0.5 * std::sin(2 * kPi * 110.0 * t) + 0.3 * std::sin(2 * kPi * 2750.0 * t + 1.0) +
                            0.2 * std::sin(2 * kPi * 0.23 * rate * t);
        const bool burst = (i / 700) % 5 == 2;
        const bool quiet = i > n / 2 && i < n / 2 + n / 16;
        s.left[i] = quiet ? 0.0 : envelope * tone + (burst ? noise(rng) : 0.0);
        s.right[i] = quiet ? 0.0 : envelope * (0.8 * tone - 0.3 * std::sin(2 * kPi * 440.0 * t)) + (burst ? noise(rng) : 0.0);
        if (i % 1999 == 1000) s.left[i] = 1.4;
        if (i % 2503 == 7) s.right[i] = -1.3;
    }
    return s;
}

// The engine run over the input in host blocks of `block` samples, cut where a change applies,
// each block taken by the block form.
Rendered runBlocks(LimiterEngine& engine, const Stereo& in, const std::vector<Change>& changes, size_t block) {
    Rendered r{silence(in.size()), silence(in.size()), silence(in.size()), silence(in.size())};
    EngineBlock b;
    size_t next = 0;
    for (size_t start = 0; start < in.size();) {
        for (; next < changes.size() && changes[next].at == start; ++next) engine.applySettings(changes[next].settings);
        size_t end = std::min(in.size(), start + block);
        if (next < changes.size()) end = std::min(end, changes[next].at);
        for (size_t at = start; at < end;) {
            const size_t n = std::min<size_t>(end - at, EngineBlock::kCapacity);
            b.size = int32_t(n);
            for (size_t i = 0; i < n; ++i) {
                b.left[i] = in.left[at + i];
                b.right[i] = in.right[at + i];
            }
            engine.process(b);
            for (size_t i = 0; i < n; ++i) {
                r.out.left[at + i] = b.left[i];
                r.out.right[at + i] = b.right[i];
                r.measured.left[at + i] = b.measuredLeft[i];
                r.measured.right[at + i] = b.measuredRight[i];
                r.gain.left[at + i] = b.appliedGain[i].left;
                r.gain.right[at + i] = b.appliedGain[i].right;
                r.meter.left[at + i] = b.meterInput[i].left;
                r.meter.right[at + i] = b.meterInput[i].right;
            }
            at += n;
        }
        start = end;
    }
    return r;
}

struct Case {
    using Changes = std::vector<std::pair<double, LimiterSettings>>;
    Case(std::string n, const LimiterSettings& s, double r = 48000.0, Changes c = {})
        : name(std::move(n)), settings(s), rate(r), changes(std::move(c)) {}
    std::string name;
    LimiterSettings settings;
    double rate;
    Changes changes;  // applied on the way, each at its share of the render
};

LimiterSettings with(LimiterSettings s, void (*edit)(LimiterSettings&)) {
    edit(s);
    return s;
}

std::vector<Case> cases() {
    std::vector<Case> table;
    LimiterSettings loud;
    loud.inputGainDb = 6.0;
    for (int style = 0; style < 4; ++style)
        for (bool tp : {true, false}) {
            LimiterSettings s = loud;
            s.style = style;
            s.truePeak = tp;
            table.push_back({"style " + std::to_string(style) + (tp ? " true peak" : " sample peak"), s});
        }
    for (double rate : {44100.0, 48000.0, 96000.0, 192000.0})
        for (double ms : {1.0, 2.0, 5.0}) {
            LimiterSettings s = loud;
            s.lookaheadMs = ms;
            table.push_back({"lookahead " + std::to_string(ms) + " at " + std::to_string(rate), s, rate});
        }
    LimiterSettings ms = loud;
    ms.midSide = true;
    ms.msLinkPercent = 40.0;
    table.push_back({"mid/side", ms});
    table.push_back({"mid/side sample peak at 96k", with(ms, [](LimiterSettings& s) { s.truePeak = false; }), 96000.0});
    LimiterSettings split = loud;
    split.linkSplit = true;
    split.stereoLinkPercent = 30.0;
    split.releaseLinkPercent = 90.0;
    table.push_back({"link split", split});
    for (int bands = 2; bands <= 4; ++bands)
        for (bool linear : {false, true})
            for (double rate : {44100.0, 96000.0}) {
                LimiterSettings s = loud;
                s.multiband = true;
                s.bands = bands;
                s.linearPhase = linear;
                s.bandLinkPercent = 30.0;
                table.push_back({std::to_string(bands) + " bands" + (linear ? " linear" : " zero latency") + " at " +
                                     std::to_string(rate),
                                 s, rate});
            }
    table.push_back({"unity gain and bypass", with(loud, [](LimiterSettings& s) { s.unityGain = true; }), 48000.0,
                     {{0.3, with(loud, [](LimiterSettings& s) { s.unityGain = true; s.bypass = true; })},
                      {0.6, with(loud, [](LimiterSettings& s) { s.unityGain = true; })}}});
    table.push_back({"dither", with(loud, [](LimiterSettings& s) { s.dither = 2; s.noiseShaping = true; })});

    // Automation and transitions: smoothed gains, a bank crossfade started during another, a
    // lookahead change, mid/side and multiband switched on and off, crossovers moving.
    auto step = [](LimiterSettings s, void (*edit)(LimiterSettings&)) { return with(s, edit); };
    table.push_back({"automation", loud, 48000.0,
                     {{0.05, step(loud, [](LimiterSettings& s) { s.inputGainDb = 9.0; s.ceilingDb = -0.3; })},
                      {0.10, step(loud, [](LimiterSettings& s) { s.inputGainDb = 9.0; s.style = 1; })},
                      {0.11, step(loud, [](LimiterSettings& s) { s.inputGainDb = 9.0; s.style = 2; s.truePeak = false; })},
                      {0.25, step(loud, [](LimiterSettings& s) { s.inputGainDb = 9.0; s.lookaheadMs = 4.0; })},
                      {0.45, step(loud, [](LimiterSettings& s) { s.midSide = true; s.lookaheadMs = 4.0; })},
                      {0.65, step(loud, [](LimiterSettings& s) { s.multiband = true; s.bands = 4; })},
                      {0.80, step(loud, [](LimiterSettings& s) {
                           s.multiband = true;
                           s.bands = 4;
                           s.crossoverHz = {200.0, 3000.0, 9000.0};
                           s.releaseMs = 20.0;
                       })}}});
    LimiterSettings lp = loud;
    lp.multiband = true;
    lp.linearPhase = true;
    table.push_back({"linear phase automation", lp, 44100.0,
                     {{0.3, step(lp, [](LimiterSettings& s) { s.crossoverHz = {300.0, 2000.0, 8000.0}; })},
                      {0.5, step(lp, [](LimiterSettings& s) { s.bands = 2; })},
                      {0.7, step(lp, [](LimiterSettings& s) { s.bands = 2; s.linearPhase = false; })}}});
    return table;
}

void expectWithin(const std::vector<double>& got, const std::vector<double>& want, const std::string& what) {
    for (size_t i = 0; i < want.size(); ++i)
        ASSERT_NEAR(got[i], want[i], 1e-9) << what << " at " << i;
}

TEST(LimiterBlocks, EqualTheSampleBySampleReferenceOverTheSettingsTable) {
    for (const Case& c : cases()) {
        const Stereo in = programme(size_t(c.rate * 0.25), c.rate);
        std::vector<Change> changes;
        for (const auto& [share, s] : c.changes) changes.push_back({size_t(share * double(in.size())), s});
        LimiterEngine reference = prepared(c.rate, c.settings);
        const Rendered want = run(reference, in, changes);
        const double ceiling = ceilingToLinear(c.settings.ceilingDb).linear;
        const bool clipped = c.changes.empty() && c.settings.dither == 0;
        for (size_t block : {1, 37, 512, 4096}) {
            LimiterEngine engine = prepared(c.rate, c.settings);
            const Rendered got = runBlocks(engine, in, changes, block);
            const std::string what = c.name + ", blocks of " + std::to_string(block);
            expectWithin(got.out.left, want.out.left, what + ": output left");
            expectWithin(got.out.right, want.out.right, what + ": output right");
            expectWithin(got.measured.left, want.measured.left, what + ": measurement left");
            expectWithin(got.measured.right, want.measured.right, what + ": measurement right");
            expectWithin(got.gain.left, want.gain.left, what + ": applied gain left");
            expectWithin(got.gain.right, want.gain.right, what + ": applied gain right");
            expectWithin(got.meter.left, want.meter.left, what + ": meter input left");
            expectWithin(got.meter.right, want.meter.right, what + ": meter input right");
            EXPECT_EQ(engine.latencySamples(), reference.latencySamples()) << what;
            if (clipped) {
                EXPECT_LE(peakOf(got.out.left), ceiling) << what;
                EXPECT_LE(peakOf(got.out.right), ceiling) << what;
            }
        }
    }
}

}  // namespace
}  // namespace BrevaneQZ

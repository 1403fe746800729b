#pragma once
// The engine's table of test renders: programme-like input and the settings, rates and automation
// the block form and the stored reference renders are checked over.

#include "engine_render.h"

#include <array>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace BrevaneQZ::test {

// Programme-like and loud enough to be limited: a few partials under a slow envelope, noise
// bursts, single-sample spikes and a stretch of silence, different in the two channels.
inline Stereo programme(size_t n, double rate) {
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

struct Case {
    using Changes = std::vector<std::pair<double, LimiterSettings>>;
    Case(std::string n, const LimiterSettings& s, double r = 48000.0, Changes c = {})
        : name(std::move(n)), settings(s), rate(r), changes(std::move(c)) {}
    std::string name;
    LimiterSettings settings;
    double rate;
    Changes changes;  // applied on the way, each at its share of the render
};

inline LimiterSettings with(LimiterSettings s, void (*edit)(LimiterSettings&)) {
    edit(s);
    return s;
}

inline std::vector<Case> cases() {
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

// The case's input: a quarter of a second at its rate.
inline Stereo caseInput(const Case& c) { return programme(size_t(c.rate * 0.25), c.rate); }

inline std::vector<Change> caseChanges(const Case& c, size_t length) {
    std::vector<Change> changes;
    for (const auto& [share, s] : c.changes) changes.push_back({size_t(share * double(length)), s});
    return changes;
}

// What a stored reference keeps of each of a render's eight streams (output, measurement, applied
// gain and meter input, left and right): the samples at kReferencePoints places spread over it,
// then its sum and its sum of squares, which see a deviation anywhere.
inline constexpr size_t kReferencePoints = 24;
inline constexpr size_t kReferenceValues = 8 * (kReferencePoints + 2);

inline std::array<const std::vector<double>*, 8> streamsOf(const Rendered& r) {
    return {&r.out.left, &r.out.right, &r.measured.left, &r.measured.right,
            &r.gain.left, &r.gain.right, &r.meter.left, &r.meter.right};
}

inline size_t referencePoint(size_t j, size_t length) { return (j * 7919 + 101) % length; }

inline std::array<double, kReferenceValues> referenceSummary(const Rendered& r) {
    std::array<double, kReferenceValues> values{};
    size_t k = 0;
    for (const std::vector<double>* v : streamsOf(r)) {
        for (size_t j = 0; j < kReferencePoints; ++j) values[k++] = (*v)[referencePoint(j, v->size())];
        double sum = 0.0, squares = 0.0;
        for (double x : *v) {
            sum += x;
            squares += x * x;
        }
        values[k++] = sum;
        values[k++] = squares;
    }
    return values;
}

}  // namespace BrevaneQZ::test

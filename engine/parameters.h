#pragma once
// The plug-in's parameter ids, the id lists that drive every loop over stored parameters, and the
// value mappings between normalized values (the host's currency) and plain values. Shared by the
// processor, the controller, presets and reports; plain C++, no SDK.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace BrevaneQZ {

enum ParamId : uint32_t {
    kBypass = 1,
    kInputGain = 100,
    kCeiling = 101,
    kRelease = 102,
    kAutoRelease = 103,
    kLookahead = 104,
    kStereoLink = 105,
    kStyle = 106,
    kTruePeak = 107,
    kDither = 108,
    kNoiseShaping = 109,
    kUnityGain = 110,
    kMidSide = 111,
    kMsLink = 112,
    kLinkSplit = 113,
    kReleaseLink = 114,
    kMultiband = 2000,
    kBands = 2001,
    kCrossover1 = 2002,
    kCrossover2 = 2003,
    kCrossover3 = 2004,
    kCrossoverPhase = 2005,
    kBandLink = 2006,
};

inline constexpr int kParamCount = 23;

// Stored parameters, in the one order every state, preset and snapshot loop walks them.
// Bypass belongs to none of them.
inline constexpr std::array<ParamId, 11> kCoreParamIds = {
    kInputGain, kCeiling, kRelease, kAutoRelease, kLookahead, kStereoLink,
    kStyle, kTruePeak, kDither, kNoiseShaping, kUnityGain};
inline constexpr std::array<ParamId, 9> kStereoBandParamIds = {
    kMidSide, kMsLink, kMultiband, kBands, kCrossover1, kCrossover2, kCrossover3,
    kCrossoverPhase, kBandLink};
inline constexpr std::array<ParamId, 2> kLinkSplitParamIds = {kLinkSplit, kReleaseLink};

// Plain ranges of the mapped parameters.
inline constexpr double kInputGainMinDb = -12.0, kInputGainMaxDb = 24.0;
inline constexpr double kCeilingMinDb = -20.0, kCeilingMaxDb = 0.0;
inline constexpr double kReleaseMinMs = 1.0, kReleaseMaxMs = 1000.0;
inline constexpr double kLookaheadMinMs = 1.0, kLookaheadMaxMs = 5.0;
inline constexpr double kPercentMin = 0.0, kPercentMax = 100.0;
inline constexpr double kCrossoverMinHz = 20.0, kCrossoverMaxHz = 20000.0;

inline double clampUnit(double x) {
    if (!(x > 0.0)) return 0.0;  // NaN included
    return x < 1.0 ? x : 1.0;
}

// Clamps to [min, max]; NaN falls to the lower bound.
inline double clampRange(double v, double min, double max) {
    if (!(v > min)) return min;
    return v < max ? v : max;
}

inline double denormalizeLinear(double x, double min, double max) {
    return min + (max - min) * clampUnit(x);
}
inline double denormalizeLog(double x, double min, double max) {
    return min * std::pow(max / min, clampUnit(x));
}
inline double normalizeLinear(double v, double min, double max) {
    return (clampRange(v, min, max) - min) / (max - min);
}
inline double normalizeLog(double v, double min, double max) {
    return std::log(clampRange(v, min, max) / min) / std::log(max / min);
}

inline int stepIndex(double x, int count) {
    return std::min(static_cast<int>(count * clampUnit(x)), count - 1);
}
inline double indexToNormalized(int index, int count) {
    if (count < 2) return 0.0;
    return static_cast<double>(std::clamp(index, 0, count - 1)) / (count - 1);
}

inline int styleFromNormalized(double x) { return stepIndex(x, 4); }
inline double styleToNormalized(int s) { return std::clamp(s, 0, 3) / 3.0; }
inline int ditherFromNormalized(double x) { return stepIndex(x, 3); }
inline double ditherToNormalized(int d) { return std::clamp(d, 0, 2) * 0.5; }
inline int bandsFromNormalized(double x) { return 2 + stepIndex(x, 3); }
inline double bandsToNormalized(int b) { return std::clamp(b - 2, 0, 2) * 0.5; }
inline int crossoverPhaseFromNormalized(double x) { return stepIndex(x, 2); }
inline bool toggleFromNormalized(double x) { return x >= 0.5; }
inline double toggleToNormalized(bool on) { return on ? 1.0 : 0.0; }
inline double toggleToNormalized(int on) { return std::clamp(on, 0, 1) == 1 ? 1.0 : 0.0; }

// Per-parameter conversions of the mapped parameters, as the controller registers them.
// toPlain clamps the normalized value to [0, 1]; toNormalized clamps the plain value to the range.
inline double inputGainToPlain(double x) { return 36.0 * clampUnit(x) - 12.0; }
inline double inputGainToNormalized(double v) {
    return (clampRange(v, kInputGainMinDb, kInputGainMaxDb) + 12.0) / 36.0;
}
inline double ceilingToPlain(double x) { return 20.0 * clampUnit(x) - 20.0; }
inline double ceilingToNormalized(double v) {
    return (clampRange(v, kCeilingMinDb, kCeilingMaxDb) + 20.0) * 0.05;
}
inline double releaseToPlain(double x) { return std::pow(1000.0, clampUnit(x)); }
inline double releaseToNormalized(double v) {
    return std::log(clampRange(v, kReleaseMinMs, kReleaseMaxMs)) / std::log(1000.0);
}
inline double lookaheadToPlain(double x) { return 4.0 * clampUnit(x) + 1.0; }
inline double lookaheadToNormalized(double v) {
    return (clampRange(v, kLookaheadMinMs, kLookaheadMaxMs) - 1.0) * 0.25;
}
inline double percentToPlain(double x) { return 100.0 * clampUnit(x); }
inline double percentToNormalized(double v) {
    return clampRange(v, kPercentMin, kPercentMax) * 0.01;
}
inline double crossoverToPlain(double x) { return 20.0 * std::pow(1000.0, clampUnit(x)); }
inline double crossoverToNormalized(double v) {
    return std::log(clampRange(v, kCrossoverMinHz, kCrossoverMaxHz) * 0.05) / std::log(1000.0);
}

// Every parameter's default, plain (dB, ms, %, Hz, a list index or 0/1) and normalized, in the
// processor's value order. The processor's values, the controller's parameters and the defaults
// that old states and presets get all read this one table.
struct ParamDefault {
    ParamId id;
    double plain;
    double normalized;
};

inline const std::array<ParamDefault, kParamCount> kParamDefaults = {{
    {kInputGain, 0.0, inputGainToNormalized(0.0)},
    {kCeiling, -1.0, ceilingToNormalized(-1.0)},
    {kRelease, 100.0, releaseToNormalized(100.0)},
    {kAutoRelease, 1.0, 1.0},
    {kLookahead, 2.0, lookaheadToNormalized(2.0)},
    {kStereoLink, 100.0, percentToNormalized(100.0)},
    {kStyle, 0.0, styleToNormalized(0)},  // "Transparent"
    {kTruePeak, 1.0, 1.0},
    {kDither, 0.0, ditherToNormalized(0)},  // "Off"
    {kNoiseShaping, 0.0, 0.0},
    {kUnityGain, 0.0, 0.0},
    {kMidSide, 0.0, 0.0},
    {kMsLink, 0.0, percentToNormalized(0.0)},
    {kLinkSplit, 0.0, 0.0},
    {kReleaseLink, 100.0, percentToNormalized(100.0)},
    {kBypass, 0.0, 0.0},
    {kMultiband, 0.0, 0.0},
    {kBands, 3.0, bandsToNormalized(3)},
    {kCrossover1, 150.0, crossoverToNormalized(150.0)},
    {kCrossover2, 2500.0, crossoverToNormalized(2500.0)},
    {kCrossover3, 8000.0, crossoverToNormalized(8000.0)},
    {kCrossoverPhase, 0.0, 0.0},  // zero latency
    {kBandLink, 0.0, percentToNormalized(0.0)},
}};

// The processor's index of a parameter: its row in kParamDefaults, or -1 for an unknown id.
inline int parameterIndex(uint32_t id) {
    for (size_t i = 0; i < kParamDefaults.size(); ++i)
        if (kParamDefaults[i].id == id) return static_cast<int>(i);
    return -1;
}

inline const ParamDefault& paramDefault(ParamId id) {
    return kParamDefaults[static_cast<size_t>(parameterIndex(id))];
}

// The defaults of kStereoBandParamIds, in list order: what a state stream or preset from before
// mid/side and the bands existed gets for them.
inline std::array<double, kStereoBandParamIds.size()> stereoBandDefaults() {
    std::array<double, kStereoBandParamIds.size()> defaults{};
    for (size_t i = 0; i < defaults.size(); ++i) defaults[i] = paramDefault(kStereoBandParamIds[i]).normalized;
    return defaults;
}

}  // namespace BrevaneQZ

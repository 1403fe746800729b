#pragma once
// The plug-in's parameter ids, the id lists that drive every loop over stored parameters, the one
// table of each parameter's range, mapping and default, and the value mappings between normalized
// values (the host's currency) and plain values. Shared by the processor, the controller, presets
// and reports; plain C++, no SDK.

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

// How a parameter's normalized value maps to its plain value and back. The way back keeps the
// arithmetic every stored normalized value was made with: Input Gain divides by its span, the
// other linear parameters multiply by the span's reciprocal (0.05, 0.25, 0.01), and the two
// round differently in the last bit.
enum class ParamMapping : uint8_t {
    kToggle,            // 0 off, 1 on; on from 0.5
    kList,              // the entries min..max, each an equal share of 0..1
    kLinear,            // min + (max - min) x; back divided by the span
    kLinearReciprocal,  // min + (max - min) x; back times 1 / span
    kLog,               // min (max / min)^x; back as ln(v / min) / ln(max / min), v / min as v times 1 / min
};

// One parameter's facts: the processor, the controller, presets and reports all read them here.
struct ParamRow {
    ParamId id;
    ParamMapping mapping;
    double min;  // plain range: dB, ms, %, Hz, a list's entries, a toggle's 0..1
    double max;
    double defaultPlain;
};

// In the processor's value order: a parameter's row is its index there.
inline constexpr std::array<ParamRow, kParamCount> kParamTable = {{
    {kInputGain, ParamMapping::kLinear, -12.0, 24.0, 0.0},
    {kCeiling, ParamMapping::kLinearReciprocal, -20.0, 0.0, -1.0},
    {kRelease, ParamMapping::kLog, 1.0, 1000.0, 100.0},
    {kAutoRelease, ParamMapping::kToggle, 0.0, 1.0, 1.0},
    {kLookahead, ParamMapping::kLinearReciprocal, 1.0, 5.0, 2.0},
    {kStereoLink, ParamMapping::kLinearReciprocal, 0.0, 100.0, 100.0},
    {kStyle, ParamMapping::kList, 0.0, 3.0, 0.0},  // "Transparent", "Punchy", "Aggressive", "Safe"
    {kTruePeak, ParamMapping::kToggle, 0.0, 1.0, 1.0},
    {kDither, ParamMapping::kList, 0.0, 2.0, 0.0},  // off, 24-bit, 16-bit
    {kNoiseShaping, ParamMapping::kToggle, 0.0, 1.0, 0.0},
    {kUnityGain, ParamMapping::kToggle, 0.0, 1.0, 0.0},
    {kMidSide, ParamMapping::kToggle, 0.0, 1.0, 0.0},
    {kMsLink, ParamMapping::kLinearReciprocal, 0.0, 100.0, 0.0},
    {kLinkSplit, ParamMapping::kToggle, 0.0, 1.0, 0.0},
    {kReleaseLink, ParamMapping::kLinearReciprocal, 0.0, 100.0, 100.0},
    {kBypass, ParamMapping::kToggle, 0.0, 1.0, 0.0},
    {kMultiband, ParamMapping::kToggle, 0.0, 1.0, 0.0},
    {kBands, ParamMapping::kList, 2.0, 4.0, 3.0},
    {kCrossover1, ParamMapping::kLog, 20.0, 20000.0, 150.0},
    {kCrossover2, ParamMapping::kLog, 20.0, 20000.0, 2500.0},
    {kCrossover3, ParamMapping::kLog, 20.0, 20000.0, 8000.0},
    {kCrossoverPhase, ParamMapping::kList, 0.0, 1.0, 0.0},  // zero latency, linear phase
    {kBandLink, ParamMapping::kLinearReciprocal, 0.0, 100.0, 0.0},
}};

// The processor's index of a parameter: its row in kParamTable, or -1 for an unknown id.
constexpr int parameterIndex(uint32_t id) {
    for (size_t i = 0; i < kParamTable.size(); ++i)
        if (kParamTable[i].id == id) return static_cast<int>(i);
    return -1;
}

constexpr const ParamRow& paramRow(ParamId id) { return kParamTable[static_cast<size_t>(parameterIndex(id))]; }

constexpr int listCount(const ParamRow& row) { return static_cast<int>(row.max - row.min) + 1; }

// A plain value clamped to its parameter's range; NaN falls to the lower bound.
inline double clampPlain(ParamId id, double v) {
    const ParamRow& row = paramRow(id);
    return clampRange(v, row.min, row.max);
}

// Plain from normalized: a toggle's 0 or 1, a list's entry, a mapped parameter's value in its unit.
// The normalized value is clamped to [0, 1] first.
inline double toPlain(const ParamRow& row, double x) {
    switch (row.mapping) {
        case ParamMapping::kToggle: return x >= 0.5 ? 1.0 : 0.0;
        case ParamMapping::kList: return row.min + stepIndex(x, listCount(row));
        case ParamMapping::kLinear:
        case ParamMapping::kLinearReciprocal: return denormalizeLinear(x, row.min, row.max);
        case ParamMapping::kLog: return denormalizeLog(x, row.min, row.max);
    }
    return row.min;
}

// Normalized from plain; the plain value is clamped to the range first (a NaN to its lower bound).
inline double toNormalized(const ParamRow& row, double v) {
    const double plain = clampRange(v, row.min, row.max);
    switch (row.mapping) {
        case ParamMapping::kToggle: return plain >= 0.5 ? 1.0 : 0.0;
        case ParamMapping::kList: return indexToNormalized(static_cast<int>(plain - row.min), listCount(row));
        case ParamMapping::kLinear: return normalizeLinear(plain, row.min, row.max);
        case ParamMapping::kLinearReciprocal: return (plain - row.min) * (1.0 / (row.max - row.min));
        case ParamMapping::kLog: return std::log(plain * (1.0 / row.min)) / std::log(row.max / row.min);
    }
    return 0.0;
}

// The list and toggle rules by name. An entry outside the list is clamped to it.
inline int listEntry(ParamId id, double x) { return static_cast<int>(toPlain(paramRow(id), x)); }
inline double listToNormalized(ParamId id, int entry) {
    const ParamRow& row = paramRow(id);
    return indexToNormalized(entry - static_cast<int>(row.min), listCount(row));
}
inline int styleFromNormalized(double x) { return listEntry(kStyle, x); }
inline double styleToNormalized(int s) { return listToNormalized(kStyle, s); }
inline int ditherFromNormalized(double x) { return listEntry(kDither, x); }
inline double ditherToNormalized(int d) { return listToNormalized(kDither, d); }
inline int bandsFromNormalized(double x) { return listEntry(kBands, x); }
inline double bandsToNormalized(int b) { return listToNormalized(kBands, b); }
inline int crossoverPhaseFromNormalized(double x) { return listEntry(kCrossoverPhase, x); }
inline bool toggleFromNormalized(double x) { return x >= 0.5; }
inline double toggleToNormalized(bool on) { return on ? 1.0 : 0.0; }
inline double toggleToNormalized(int on) { return std::clamp(on, 0, 1) == 1 ? 1.0 : 0.0; }

// The mapped parameters' conversions by name.
inline double inputGainToPlain(double x) { return toPlain(paramRow(kInputGain), x); }
inline double inputGainToNormalized(double v) { return toNormalized(paramRow(kInputGain), v); }
inline double ceilingToPlain(double x) { return toPlain(paramRow(kCeiling), x); }
inline double ceilingToNormalized(double v) { return toNormalized(paramRow(kCeiling), v); }
inline double releaseToPlain(double x) { return toPlain(paramRow(kRelease), x); }
inline double releaseToNormalized(double v) { return toNormalized(paramRow(kRelease), v); }
inline double lookaheadToPlain(double x) { return toPlain(paramRow(kLookahead), x); }
inline double lookaheadToNormalized(double v) { return toNormalized(paramRow(kLookahead), v); }
// Stereo Link, M/S Link, Band Link and Release Link share one range.
inline double percentToPlain(double x) { return toPlain(paramRow(kStereoLink), x); }
inline double percentToNormalized(double v) { return toNormalized(paramRow(kStereoLink), v); }
inline double crossoverToPlain(double x) { return toPlain(paramRow(kCrossover1), x); }
inline double crossoverToNormalized(double v) { return toNormalized(paramRow(kCrossover1), v); }

// Every parameter's default, plain and normalized (its row's mapping of the plain default), row
// for row of kParamTable. The processor's values, the controller's parameters and the defaults
// that old states and presets get all read these.
struct ParamDefault {
    ParamId id;
    double plain;
    double normalized;
};

inline const std::array<ParamDefault, kParamCount> kParamDefaults = [] {
    std::array<ParamDefault, kParamCount> defaults{};
    for (size_t i = 0; i < defaults.size(); ++i) {
        const ParamRow& row = kParamTable[i];
        defaults[i] = {row.id, row.defaultPlain, toNormalized(row, row.defaultPlain)};
    }
    return defaults;
}();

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

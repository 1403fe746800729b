#pragma once
// Linear values as the meters show them, in 32-bit floats.

#include <cmath>

namespace BrevaneQZ {

// "Nothing measured": the meter block, the report data and the codec statistics carry it as -200
// dB, and every reader tests for it with isMeasuredLevel.
inline constexpr float kNoLevelDb = -200.0f;

// Anything at or below 1 dB above kNoLevelDb counts as nothing measured, so a value that went
// through rounding or text on the way is still caught.
inline bool isMeasuredLevel(double x) { return std::isfinite(x) && x > kNoLevelDb + 1.0; }

// 20 log10 x above 1e-10, else kNoLevelDb.
inline float levelDb(double x) { return x > 1e-10 ? static_cast<float>(20.0 * std::log10(x)) : kNoLevelDb; }

// A gain as a positive reduction: 0 for a gain of at least 1, 200 for one of 1e-10 or less.
inline float reductionDb(double gain) {
    if (gain >= 1.0) return 0.0f;
    return gain > 1e-10 ? static_cast<float>(-20.0 * std::log10(gain)) : 200.0f;
}

}  // namespace BrevaneQZ

#pragma once
// Linear values as the meters show them, in 32-bit floats: -200 dB stands for nothing measured.

#include <cmath>

namespace BrevaneQZ {

inline constexpr float kNoLevelDb = -200.0f;

// 20 log10 x above 1e-10, else -200.
inline float levelDb(double x) { return x > 1e-10 ? static_cast<float>(20.0 * std::log10(x)) : kNoLevelDb; }

// A gain as a positive reduction: 0 for a gain of at least 1, 200 for one of 1e-10 or less.
inline float reductionDb(double gain) {
    if (gain >= 1.0) return 0.0f;
    return gain > 1e-10 ? static_cast<float>(-20.0 * std::log10(gain)) : 200.0f;
}

}  // namespace BrevaneQZ

#pragma once
// Minimum and maximum for the signal path, whose values are never NaN: one instruction each,
// where std::fmin and std::fmax must honour NaN and become library calls on baseline x86-64.

namespace BrevaneQZ {

inline double maxOf(double a, double b) { return a > b ? a : b; }
inline double minOf(double a, double b) { return a < b ? a : b; }

}  // namespace BrevaneQZ

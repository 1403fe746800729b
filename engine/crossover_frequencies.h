#pragma once
// The crossover frequencies both crossover kinds use: sorted, inside the audible range and below
// the rate's limit, and at least a third of an octave apart.

#include "parameters.h"

#include <cstdint>

namespace BrevaneQZ {

inline constexpr int32_t kMaxCrossoverBands = 8;

// For `bands` (clamped to 1..8) bands, the bands - 1 crossovers of `in` into `out`: a value that
// is not finite counts as lowestHz; the top one stays at or below min(highestHz, 0.45 x rate) and
// the lowest at or above lowestHz (the lowest wins where both cannot hold).
void sanitizeCrossovers(int32_t bands, const double* in, double* out, double sampleRate,
                        double lowestHz = paramRow(kCrossover1).min, double highestHz = paramRow(kCrossover1).max,
                        double minSpacingOctaves = 1.0 / 3.0);

}  // namespace BrevaneQZ

#pragma once
// The one rule that turns a lookahead time into samples, and the latency the engine imposes for
// given settings. The engine and the processor's latency report both use these.

#include "parameters.h"

#include <cmath>
#include <cstdint>

namespace BrevaneQZ {

inline double sanitizeSampleRate(double sampleRate) {
    return std::isfinite(sampleRate) && sampleRate > 0.0 ? sampleRate : 48000.0;
}

inline int32_t lookaheadSamples(double sampleRate, double lookaheadMs) {
    const double ms = std::isfinite(lookaheadMs) ? clampPlain(kLookahead, lookaheadMs) : paramRow(kLookahead).min;
    const auto n = static_cast<int32_t>(std::llround(sanitizeSampleRate(sampleRate) * ms / 1000.0));
    return n < 1 ? 1 : n;
}

// Rate tables of the linear-phase crossovers, indexed by linearPhaseRateIndex.
inline int linearPhaseRateIndex(double sampleRate) {
    const double rate = sanitizeSampleRate(sampleRate);
    return rate < 64000.0 ? 0 : rate < 128000.0 ? 1 : 2;
}
inline constexpr int32_t kLinearPhaseRateFactor[3] = {1, 2, 4};
inline constexpr int32_t kLinearPhaseBlockLength[3] = {512, 1024, 2048};
inline constexpr int32_t kLinearPhaseFirLength[3] = {4096, 8192, 16384};
inline constexpr int32_t kLinearPhaseLatency[3] = {2559, 5119, 10239};

inline int32_t linearPhaseLatency(double sampleRate) {
    return kLinearPhaseLatency[linearPhaseRateIndex(sampleRate)];
}

// The fixed delay of every path: the peak detector's plus half the true-peak window.
inline constexpr int32_t kPeakDelaySamples = 36;

// Lookahead plus the fixed peak delay; the multiband section adds its own lookahead and,
// with linear-phase crossovers, their delay.
inline int32_t staticLatencySamples(double sampleRate, double lookaheadMs, bool multiband,
                                    bool linearPhase) {
    const int32_t la = lookaheadSamples(sampleRate, lookaheadMs);
    int32_t latency = la + kPeakDelaySamples;
    if (multiband) {
        latency += la;
        if (linearPhase) latency += linearPhaseLatency(sampleRate);
    }
    return latency;
}

}  // namespace BrevaneQZ

#pragma once
// The limiter's whole configuration in plain units, and the four styles. The record carries no
// clamping: the engine sanitises each field when it applies it.

#include "processor_values.h"

#include <array>
#include <cstdint>

namespace BrevaneQZ {

struct LimiterSettings {
    double inputGainDb = 0.0;
    double ceilingDb = -1.0;
    double releaseMs = 100.0;
    bool autoRelease = true;
    double lookaheadMs = 2.0;
    double stereoLinkPercent = 100.0;
    int32_t style = 0;  // 0 "Transparent", 1 "Punchy", 2 "Aggressive", 3 "Safe"
    bool truePeak = true;
    int32_t dither = 0;  // 0 off, 1 24-bit, 2 16-bit
    bool noiseShaping = false;
    bool unityGain = false;
    bool bypass = false;
    bool midSide = false;
    double msLinkPercent = 0.0;
    bool multiband = false;
    int32_t bands = 3;
    std::array<double, 3> crossoverHz = {150.0, 2500.0, 8000.0};
    bool linearPhase = false;
    double bandLinkPercent = 0.0;
    bool linkSplit = false;
    double releaseLinkPercent = 100.0;
};

struct LimiterStyle {
    double attackFraction;   // attack window as a fraction of lookahead + 1
    int32_t smoothingStages; // moving averages the gain passes (1 or 2)
    double holdMs;           // added to the minimum window
    double kneeDb;           // soft-knee half width below the ceiling; band headroom in multiband
    double releaseScale;     // release time constant / release time, fixed release
    double autoReleaseScale; // the same with auto release
    double slowAttackMs;     // attack of the slow auto-release envelope
    double slowReleaseScale; // release of the slow envelope / release time
};

inline constexpr std::array<LimiterStyle, 4> kLimiterStyles = {{
    {1.0, 2, 1.0, 1.0, 1.0, 0.5, 250.0, 6.0},   // Transparent
    {0.5, 1, 0.0, 0.0, 0.6, 0.35, 400.0, 3.0},  // Punchy
    {0.2, 1, 0.0, 0.0, 0.35, 0.2, 800.0, 2.0},  // Aggressive
    {1.0, 2, 4.0, 2.0, 1.5, 0.8, 150.0, 10.0},  // Safe
}};

// Row 0 for an index outside 0..3.
inline int32_t styleRowIndex(int32_t style) { return style >= 0 && style <= 3 ? style : 0; }
inline const LimiterStyle& limiterStyle(int32_t style) {
    return kLimiterStyles[static_cast<size_t>(styleRowIndex(style))];
}

// Maps the 23 normalized values (each clamped to 0..1 first) into a settings record.
LimiterSettings settingsFromParameters(const ParamValues& values);

}  // namespace BrevaneQZ

#include "loudness_target.h"

#include <algorithm>
#include <cmath>

namespace BrevaneQZ {

namespace {

double finiteClamped(double value, double fallback, double min, double max) {
    return std::isfinite(value) ? std::clamp(value, min, max) : fallback;
}

}  // namespace

bool isValidTargetId(const std::string& id) {
    if (id.empty() || id.size() > kMaxTargetIdBytes) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

LoudnessTarget normalizeLoudnessTarget(const LoudnessTarget& target) {
    const LoudnessTarget defaults;
    LoudnessTarget out;
    if (isValidTargetId(target.id)) out.id = target.id;
    out.customLufs = finiteClamped(target.customLufs, defaults.customLufs, -40.0, 0.0);
    out.customTruePeakDb = finiteClamped(target.customTruePeakDb, defaults.customTruePeakDb, -12.0, 0.0);
    return out;
}

}  // namespace BrevaneQZ

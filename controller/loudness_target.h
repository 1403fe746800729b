#pragma once
// The delivery target chosen on the page, and the normalisation applied whenever one is stored.

#include <cstddef>
#include <string>

namespace BrevaneQZ {

inline constexpr std::size_t kMaxTargetIdBytes = 32;

struct LoudnessTarget {
    std::string id;                 // 1..32 bytes of a-z, 0-9 and "-", or empty for none
    double customLufs = -14.0;      // integrated loudness, -40..0 LUFS
    double customTruePeakDb = -1.0; // true-peak limit, -12..0 dBTP
};

bool isValidTargetId(const std::string& id);

// An invalid id becomes empty; a non-finite value its default; others are clamped to their range.
LoudnessTarget normalizeLoudnessTarget(const LoudnessTarget& target);

}  // namespace BrevaneQZ

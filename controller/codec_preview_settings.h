#pragma once
// The page's codec preview choices, kept by the controller and sent to the processor.

#include <cstdint>

namespace BrevaneQZ {

inline constexpr int32_t kDefaultCodecTarget = 1;

// An index into codecTargets. Callers pass signed values converted, so negatives are out of range.
inline bool isValidCodecTarget(uint32_t index) { return index < 4; }

struct CodecPreviewSettings {
    bool on = false;
    int32_t target = kDefaultCodecTarget;  // stored only as 0..3
};

}  // namespace BrevaneQZ

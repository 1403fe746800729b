#pragma once
// One comparison of the codec preview per 1024 compared codec-rate samples.

#include "engine/levels.h"

#include <cstdint>

namespace BrevaneQZ::Codec {

struct CodecSlice {
    float decodedDb = kNoLevelDb;  // the decoded signal's largest true peak in the slice, dBTP
    float sourceDb = kNoLevelDb;   // the source signal's
    uint32_t flags = 0;         // bit 0: an over active or held in the slice; bit 1: a clip
};

}  // namespace BrevaneQZ::Codec

#pragma once
// The codec preview's statistics, published by the worker thread as one plain record and copied
// whole between threads.

#include "engine/levels.h"

#include <cstdint>

namespace BrevaneQZ::Codec {

// CodecStats::state values. 0 (preview off) is the meter block's own; 2 is not used.
enum CodecState : int32_t {
    kCodecRunning = 1,
    kCodecNotStarted = 3,
    kCodecDelayNotMeasured = 4,
    kCodecBackendMissing = 5,
    kCodecRateUnsupported = 6,
    kCodecFailed = 7,
};

struct CodecStats {
    int32_t state = kCodecNotStarted;
    int32_t target = -1;            // configured target index, -1 when none
    int32_t rate = 0;               // codec rate in Hz, 0 when none
    float st = kNoLevelDb;       // decoded: largest true peak over the last ~3 s, dBTP
    float worst = kNoLevelDb;    // decoded: largest true peak since the last reset
    float srcSt = kNoLevelDb;    // source (what was fed to the codec): like st
    float srcWorst = kNoLevelDb; // source: like worst
    int32_t overs = 0;              // decoded true peak above the ceiling, events since the reset
    int32_t clips = 0;              // decoded true peak above full scale, events since the reset
    float sliceSec = 0.0f;          // length of one CodecSlice: 1024 / rate
    float t = 0.0f;                 // compared seconds since the reset
    int32_t restarts = 0;           // session (re)starts since the worker thread began
    int32_t codecDelay = 0;         // measured codec delay in codec-rate samples
    int32_t maxBacklog = 0;         // most codec-rate samples waiting for their decoded match
};

static_assert(sizeof(CodecStats) == 56);

}  // namespace BrevaneQZ::Codec

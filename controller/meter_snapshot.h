#pragma once
// The controller's copy of the meter data: folded from every meter block, handed to the page on
// each read. Between two reads it keeps the largest levels and the slice histories; a read starts
// those over and keeps the latest measurement values. Plain C++: the controller guards it with its
// meter mutex.

#include "codec/codec_slice.h"
#include "engine/meter_block.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace BrevaneQZ {

inline constexpr size_t kMaxMeterSlices = 4096;
inline constexpr size_t kMaxCodecSlices = 1024;

// One 2.5 ms slice, in dB.
struct MeterSlice {
    float in = kNoLevelDb;  // input peak
    float out = kNoLevelDb; // output peak
    float gr = 0.0f;     // gain reduction
};

struct CodecMeterState {
    uint32_t state = 0;
    int32_t target = -1;
    uint32_t rate = 0;
    float st = kNoLevelDb;
    float worst = kNoLevelDb;
    float srcSt = kNoLevelDb;
    float srcWorst = kNoLevelDb;
    uint32_t overs = 0;
    uint32_t clips = 0;
    float t = 0.0f;
    float sliceSec = 0.0f;
    uint32_t listen = 0;
    uint32_t drop = 0;
    float delayMs = 0.0f;
};

struct MeterSnapshot {
    bool fresh = false;                          // a block arrived since the last read
    std::array<float, 2> in = {kNoLevelDb, kNoLevelDb};  // largest input peak since the last read, dB
    std::array<float, 2> out = {kNoLevelDb, kNoLevelDb}; // largest output true peak since the last read
    std::array<float, 2> gr = {};                // largest gain reduction since the last read
    float m = kNoLevelDb;                           // momentary, short-term, integrated loudness of
    float s = kNoLevelDb;                           // the latest block, LUFS
    float i = kNoLevelDb;
    float lra = 0.0f;                            // loudness range, LU
    float tp = kNoLevelDb;                          // largest true peak since the loudness reset
    float t = 0.0f;                              // measured seconds since the loudness reset
    float sliceSec = 0.0025f;
    float fs = 0.0f;                             // the processor's sample rate
    std::vector<MeterSlice> slices;              // since the last read, newest last
    bool stopped = false;                        // the host transport neither plays nor records
    uint32_t ms = 0;                             // mid/side on
    uint32_t mb = 0;                             // multiband on
    uint32_t lat = 0;                            // latency in samples
    uint32_t bands = 0;                          // active bands, 0 while the section is inactive
    std::array<float, 4> bandGr = {};            // largest band gain reduction since the last read
    std::array<float, 3> xo = {};                // crossover frequencies, Hz
    CodecMeterState codec;
    std::vector<Codec::CodecSlice> codecSlices;  // since the last read, newest last
};

// Folds one block, read by readMeterBlock, into the snapshot: maxima held, latest values taken,
// slices appended with only the newest kMaxMeterSlices and kMaxCodecSlices kept.
void foldMeterBlock(MeterSnapshot& snapshot, const MeterBlock& block);

// The snapshot as it is; what it holds starts over, but for the latest measurement values.
MeterSnapshot takeSnapshot(MeterSnapshot& held);

// A loudness reset shown at once, before the processor's next block confirms it.
void clearLoudness(MeterSnapshot& snapshot);

}  // namespace BrevaneQZ

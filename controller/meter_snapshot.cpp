#include "meter_snapshot.h"

#include <algorithm>
#include <utility>

namespace BrevaneQZ {

namespace {

// The larger of each pair; a NaN from the block never replaces what is held.
template <size_t N>
void holdMaxima(std::array<float, N>& held, const std::array<float, N>& value) {
    for (size_t k = 0; k < N; ++k) held[k] = std::max(held[k], value[k]);
}

template <class T>
void keepNewest(std::vector<T>& entries, size_t limit) {
    if (entries.size() > limit) entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(limit));
}

}  // namespace

void foldMeterBlock(MeterSnapshot& snapshot, const MeterBlock& block) {
    snapshot.fresh = true;
    holdMaxima(snapshot.in, block.inputPeakDb);
    holdMaxima(snapshot.out, block.outputTruePeakDb);
    holdMaxima(snapshot.gr, block.gainReductionDb);
    snapshot.m = block.momentaryLufs;
    snapshot.s = block.shortTermLufs;
    snapshot.i = block.integratedLufs;
    snapshot.lra = block.loudnessRange;
    snapshot.tp = block.maxTruePeakDb;
    snapshot.t = block.measuredSeconds;
    snapshot.sliceSec = block.sliceSeconds;
    snapshot.fs = block.sampleRate;
    snapshot.stopped = block.transportStopped != 0;
    snapshot.ms = static_cast<uint32_t>(block.midSideState);
    snapshot.mb = static_cast<uint32_t>(block.multibandState);
    snapshot.lat = static_cast<uint32_t>(block.latencySamples);
    snapshot.bands = static_cast<uint32_t>(block.activeBands);
    holdMaxima(snapshot.bandGr, block.bandGainReductionDb);
    snapshot.xo = block.crossoverHz;

    // The reader let through counts of 0 to 32 only.
    const auto slices = static_cast<size_t>(block.sliceCount);
    for (size_t k = 0; k < slices; ++k)
        snapshot.slices.push_back({block.sliceInputDb[k], block.sliceOutputDb[k], block.sliceGainReductionDb[k]});
    keepNewest(snapshot.slices, kMaxMeterSlices);

    CodecMeterState& codec = snapshot.codec;
    codec.state = static_cast<uint32_t>(block.codecState);
    codec.target = block.codecTarget;
    codec.rate = static_cast<uint32_t>(block.codecRate);
    codec.st = block.codecShortTermDb;
    codec.worst = block.codecWorstDb;
    codec.srcSt = block.sourceShortTermDb;
    codec.srcWorst = block.sourceWorstDb;
    codec.overs = static_cast<uint32_t>(block.codecOvers);
    codec.clips = static_cast<uint32_t>(block.codecClips);
    codec.t = block.codecSeconds;
    codec.sliceSec = block.codecSliceSeconds;
    codec.listen = static_cast<uint32_t>(block.listenState);
    codec.drop = static_cast<uint32_t>(block.listenDropouts);
    codec.delayMs = block.listenLatencyMs;

    const auto codecSlices = static_cast<size_t>(block.codecSliceCount);
    for (size_t k = 0; k < codecSlices; ++k)
        snapshot.codecSlices.push_back(
            {block.codecSliceDecodedDb[k], block.codecSliceSourceDb[k], block.codecSliceFlags[k]});
    keepNewest(snapshot.codecSlices, kMaxCodecSlices);
}

MeterSnapshot takeSnapshot(MeterSnapshot& held) {
    MeterSnapshot taken = std::exchange(held, MeterSnapshot{});
    held.m = taken.m;
    held.s = taken.s;
    held.i = taken.i;
    held.lra = taken.lra;
    held.tp = taken.tp;
    held.t = taken.t;
    held.sliceSec = taken.sliceSec;
    held.fs = taken.fs;
    held.stopped = taken.stopped;
    held.ms = taken.ms;
    held.mb = taken.mb;
    held.lat = taken.lat;
    held.bands = taken.bands;
    held.xo = taken.xo;
    held.codec = taken.codec;
    return taken;
}

void clearLoudness(MeterSnapshot& snapshot) {
    snapshot.i = kNoLevelDb;
    snapshot.lra = 0.0f;
    snapshot.tp = kNoLevelDb;
    snapshot.t = 0.0f;
}

}  // namespace BrevaneQZ

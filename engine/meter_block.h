#pragma once
// The record the processor sends about 60 times a second while the editor is open: levels, gain
// reduction, loudness, 2.5 ms slice histories, mid/side and band state, latency and the codec
// preview's figures. 944 bytes, little-endian, every field 32 bits wide and naturally aligned;
// it begins with its layout version alone. Plain C++, shared by the processor and the controller.

#include "levels.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

namespace BrevaneQZ {

inline constexpr int32_t kMeterBlockVersion = 4;
inline constexpr size_t kMeterBlockSize = 944;
inline constexpr int32_t kMeterSlices = 32;  // slice and codec slice entries per block

// Defaults are what a block says before anything was measured, with the codec preview off.
struct MeterBlock {
    int32_t version = kMeterBlockVersion;
    int32_t sliceCount = 0;
    float sliceSeconds = 0.0f;
    float sampleRate = 0.0f;
    int32_t truePeakOn = 0;
    std::array<float, 2> inputPeakDb = {kNoLevelDb, kNoLevelDb};
    std::array<float, 2> outputTruePeakDb = {kNoLevelDb, kNoLevelDb};
    std::array<float, 2> gainReductionDb = {};
    float momentaryLufs = kNoLevelDb;
    float shortTermLufs = kNoLevelDb;
    float integratedLufs = kNoLevelDb;
    float loudnessRange = 0.0f;
    float maxTruePeakDb = kNoLevelDb;
    float measuredSeconds = 0.0f;
    std::array<float, kMeterSlices> sliceInputDb = {};
    std::array<float, kMeterSlices> sliceOutputDb = {};
    std::array<float, kMeterSlices> sliceGainReductionDb = {};
    int32_t transportStopped = 0;
    int32_t midSideState = 0;
    int32_t multibandState = 0;
    int32_t latencySamples = 0;
    int32_t activeBands = 0;
    std::array<float, 4> bandGainReductionDb = {};
    std::array<float, 3> crossoverHz = {};
    int32_t codecState = 0;
    int32_t codecTarget = -1;
    int32_t codecRate = 0;
    float codecShortTermDb = kNoLevelDb;
    float codecWorstDb = kNoLevelDb;
    float sourceShortTermDb = kNoLevelDb;
    float sourceWorstDb = kNoLevelDb;
    int32_t codecOvers = 0;
    int32_t codecClips = 0;
    float codecSeconds = 0.0f;
    float codecSliceSeconds = 0.0f;
    int32_t listenState = 0;
    int32_t listenDropouts = 0;
    float listenLatencyMs = 0.0f;
    int32_t codecSliceCount = 0;
    std::array<float, kMeterSlices> codecSliceDecodedDb = {};
    std::array<float, kMeterSlices> codecSliceSourceDb = {};
    std::array<uint32_t, kMeterSlices> codecSliceFlags = {};
};

// The record is its own byte image: with every offset pinned there is no padding, and on a
// little-endian machine copying it whole writes exactly the layout.
static_assert(std::endian::native == std::endian::little, "the meter block is copied as little-endian bytes");
static_assert(std::is_trivially_copyable_v<MeterBlock> && std::is_standard_layout_v<MeterBlock>);
static_assert(sizeof(MeterBlock) == kMeterBlockSize);
static_assert(offsetof(MeterBlock, version) == 0);
static_assert(offsetof(MeterBlock, sliceCount) == 4);
static_assert(offsetof(MeterBlock, sliceSeconds) == 8);
static_assert(offsetof(MeterBlock, sampleRate) == 12);
static_assert(offsetof(MeterBlock, truePeakOn) == 16);
static_assert(offsetof(MeterBlock, inputPeakDb) == 20);
static_assert(offsetof(MeterBlock, outputTruePeakDb) == 28);
static_assert(offsetof(MeterBlock, gainReductionDb) == 36);
static_assert(offsetof(MeterBlock, momentaryLufs) == 44);
static_assert(offsetof(MeterBlock, shortTermLufs) == 48);
static_assert(offsetof(MeterBlock, integratedLufs) == 52);
static_assert(offsetof(MeterBlock, loudnessRange) == 56);
static_assert(offsetof(MeterBlock, maxTruePeakDb) == 60);
static_assert(offsetof(MeterBlock, measuredSeconds) == 64);
static_assert(offsetof(MeterBlock, sliceInputDb) == 68);
static_assert(offsetof(MeterBlock, sliceOutputDb) == 196);
static_assert(offsetof(MeterBlock, sliceGainReductionDb) == 324);
static_assert(offsetof(MeterBlock, transportStopped) == 452);
static_assert(offsetof(MeterBlock, midSideState) == 456);
static_assert(offsetof(MeterBlock, multibandState) == 460);
static_assert(offsetof(MeterBlock, latencySamples) == 464);
static_assert(offsetof(MeterBlock, activeBands) == 468);
static_assert(offsetof(MeterBlock, bandGainReductionDb) == 472);
static_assert(offsetof(MeterBlock, crossoverHz) == 488);
static_assert(offsetof(MeterBlock, codecState) == 500);
static_assert(offsetof(MeterBlock, codecTarget) == 504);
static_assert(offsetof(MeterBlock, codecRate) == 508);
static_assert(offsetof(MeterBlock, codecShortTermDb) == 512);
static_assert(offsetof(MeterBlock, codecWorstDb) == 516);
static_assert(offsetof(MeterBlock, sourceShortTermDb) == 520);
static_assert(offsetof(MeterBlock, sourceWorstDb) == 524);
static_assert(offsetof(MeterBlock, codecOvers) == 528);
static_assert(offsetof(MeterBlock, codecClips) == 532);
static_assert(offsetof(MeterBlock, codecSeconds) == 536);
static_assert(offsetof(MeterBlock, codecSliceSeconds) == 540);
static_assert(offsetof(MeterBlock, listenState) == 544);
static_assert(offsetof(MeterBlock, listenDropouts) == 548);
static_assert(offsetof(MeterBlock, listenLatencyMs) == 552);
static_assert(offsetof(MeterBlock, codecSliceCount) == 556);
static_assert(offsetof(MeterBlock, codecSliceDecodedDb) == 560);
static_assert(offsetof(MeterBlock, codecSliceSourceDb) == 688);
static_assert(offsetof(MeterBlock, codecSliceFlags) == 816);

// Copies the record into exactly kMeterBlockSize bytes. No allocation: the audio thread calls it.
void writeMeterBlock(const MeterBlock& block, std::span<uint8_t, kMeterBlockSize> out);

// Reads the first kMeterBlockSize bytes of a block. False, with out unchanged, for a null or short
// block, another layout version, or a slice count (of either history) outside 0..32: no processor
// of ours sends such a block, so none of it is trusted.
bool readMeterBlock(const void* data, size_t size, MeterBlock& out);

}  // namespace BrevaneQZ

#pragma once
// ITU-R BS.1770-4 / EBU R128 loudness of the stereo measurement signal: K-weighting, 100 ms
// blocks, momentary (400 ms) and short-term (3 s) windows that slide by one block, the gated
// integrated loudness and the loudness range, all since the last reset. Values are LUFS (LU for
// the range); minus infinity means nothing was measured yet.

#include "biquad.h"
#include "levels.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace BrevaneQZ {

// The two K-weighting stages designed by the bilinear transform for a sample rate.
Biquad kWeightingShelf(double sampleRate);
Biquad kWeightingHighPass(double sampleRate);

struct HistogramBin {
    uint32_t count = 0;
    double powerSum = 0.0;
};

// 0.01 LU bins from -70 to +10 LUFS.
inline constexpr int kHistogramBins = 8000;
inline constexpr int kLoudnessRingBlocks = 30;
inline constexpr double kNothingMeasured = -std::numeric_limits<double>::infinity();

// 10 log10 p - 0.691 for p above 0, else minus infinity.
double powerToLufs(double power);
// floor((lufs + 70) x 100) clamped to the histogram.
int histogramBin(double lufs);
inline double finiteOr200(double x) { return std::isfinite(x) ? x : kNoLevelDb; }

class LoudnessMeter {
public:
    // The only place that allocates; also resets.
    void prepare(double sampleRate);
    void reset();

    // The sample only waits here; the K-weighting runs over the waiting samples in one tight loop
    // every 32 samples and at the end of each block, so a block still completes, and the values
    // change, at its own last sample.
    void process(double left, double right) {
        pending[pendingCount++] = StereoBiquad::Lanes{left, right};
        if (pendingCount == pendingLimit) [[unlikely]] filterPending();
    }

    double momentaryLufs() const { return momentary; }
    double shortTermLufs() const { return shortTerm; }
    double integratedLufs() const { return integrated; }
    double loudnessRange() const { return range; }
    int64_t blockCount() const { return blocks; }
    int64_t samplesPerBlock() const { return blockSize; }
    double seconds() const { return static_cast<double>(totalSamples + pendingCount) / sampleRate; }

private:
    static constexpr int32_t kPendingSamples = 32;

    void filterPending();
    void completeBlock();
    void updateIntegrated(double blockPower);
    void updateRange(double windowPower);
    double rangeFromHistogram() const;

    double sampleRate = 48000.0;
    int64_t blockSize = 4800;
    StereoBiquad shelf;     // K-weighting stage 1, left and right
    StereoBiquad highPass;  // K-weighting stage 2, left and right
    StereoBiquad::Lanes pending[kPendingSamples] = {};  // samples not yet K-weighted
    int32_t pendingCount = 0;
    int32_t pendingLimit = kPendingSamples;  // at most the samples left in the block
    std::vector<HistogramBin> momentaryHistogram;  // gated 400 ms blocks: integrated loudness
    std::vector<HistogramBin> shortTermHistogram;  // gated 3 s windows: loudness range
    // The highest bin in use of each, so the gating passes stop there; -1 when empty.
    int momentaryTop = -1;
    int shortTermTop = -1;
    double blockPowers[kLoudnessRingBlocks] = {};
    int32_t ringIndex = 0;
    int64_t blocks = 0;
    // These three count only the samples K-weighted already.
    double blockEnergy = 0.0;
    int64_t blockSamples = 0;
    int64_t totalSamples = 0;
    uint64_t gatedCount = 0;
    double gatedPowerSum = 0.0;
    uint64_t shortTermCount = 0;
    double shortTermPowerSum = 0.0;
    double momentary = kNothingMeasured;
    double shortTerm = kNothingMeasured;
    double integrated = kNothingMeasured;
    double range = 0.0;
};

}  // namespace BrevaneQZ

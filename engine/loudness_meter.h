#pragma once
// ITU-R BS.1770-4 / EBU R128 loudness of the stereo measurement signal: K-weighting, 100 ms
// blocks, momentary (400 ms) and short-term (3 s) windows that slide by one block, the gated
// integrated loudness and the loudness range, all since the last reset. Values are LUFS (LU for
// the range); minus infinity means nothing was measured yet.

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace BrevaneQZ {

// Transposed direct form II. A new one passes its input unchanged.
struct Biquad {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double z1 = 0.0, z2 = 0.0;

    double process(double x) {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        // A decaying state would otherwise end in denormals, which are slow on x86.
        if (std::fabs(z1) < 1e-30) z1 = 0.0;
        if (std::fabs(z2) < 1e-30) z2 = 0.0;
        return y;
    }
};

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
inline double finiteOr200(double x) { return std::isfinite(x) ? x : -200.0; }

class LoudnessMeter {
public:
    // The only place that allocates; also resets.
    void prepare(double sampleRate);
    void reset();

    void process(double left, double right) {
        const double kL = highPass[0].process(shelf[0].process(left));
        const double kR = highPass[1].process(shelf[1].process(right));
        ++blockSamples;
        ++totalSamples;
        blockEnergy += kL * kL + kR * kR;
        if (blockSamples >= blockSize) completeBlock();
    }

    double momentaryLufs() const { return momentary; }
    double shortTermLufs() const { return shortTerm; }
    double integratedLufs() const { return integrated; }
    double loudnessRange() const { return range; }
    int64_t blockCount() const { return blocks; }
    int64_t samplesPerBlock() const { return blockSize; }
    double seconds() const { return static_cast<double>(totalSamples) / sampleRate; }

private:
    void completeBlock();
    void updateIntegrated(double blockPower);
    void updateRange(double windowPower);
    double rangeFromHistogram() const;

    double sampleRate = 48000.0;
    int64_t blockSize = 4800;
    Biquad shelf[2];
    Biquad highPass[2];
    std::vector<HistogramBin> momentaryHistogram;  // gated 400 ms blocks: integrated loudness
    std::vector<HistogramBin> shortTermHistogram;  // gated 3 s windows: loudness range
    double blockPowers[kLoudnessRingBlocks] = {};
    int32_t ringIndex = 0;
    int64_t blocks = 0;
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

#pragma once
// Inter-sample peak estimate of one channel by 4x oversampling (BS.1770 true peak): each step
// yields the sample 24 steps back and the three interpolated points that follow it.

#include "min_max.h"

#include <array>
#include <cmath>
#include <cstdint>

namespace BrevaneQZ {

inline constexpr int kTruePeakTaps = 48;
inline constexpr int kTruePeakPhases = 3;
inline constexpr int kTruePeakDelay = 24;
// Samples one block call takes at most.
inline constexpr int kTruePeakBlock = 128;

// Kaiser-windowed sinc (beta 5), one row per interpolated point, each row summing to 1.
using TruePeakTable = std::array<std::array<double, kTruePeakTaps>, kTruePeakPhases>;

// Built once per process (thread-safe), never changed.
const TruePeakTable& truePeakTable();

// The table as the kernels use it, folded about the window's middle (k < 24, m = 47 - k): phase 1
// is symmetric, phase 2 mirrors phase 0, so one pass over the sums x[k] + x[m] and differences
// x[k] - x[m] gives all three with half the multiplies. Rows: (h0[k] + h0[m]) / 2, h1[k] and
// (h0[k] - h0[m]) / 2; phase 0 is the first sum plus the last, phase 2 the first minus the last.
using TruePeakFoldedTable = std::array<std::array<double, kTruePeakTaps / 2>, kTruePeakPhases>;

// Vector width of the window sums. Every kernel gives the same bits; the default is the widest
// the CPU runs.
enum class TruePeakKernel { kPortable, kAvx, kAvx512 };
bool truePeakKernelSupported(TruePeakKernel k);

// The four points of each sample of a block call and their true peak: what delayedSample(),
// phase() and truePeak() read after that sample's step.
struct TruePeakPoints {
    alignas(64) std::array<double, kTruePeakBlock> delayed;
    alignas(64) std::array<std::array<double, kTruePeakBlock>, kTruePeakPhases> phases;
    alignas(64) std::array<double, kTruePeakBlock> truePeaks;

    double peak(int i) const {
        const auto k = static_cast<size_t>(i);
        return maxOf(maxOf(std::fabs(phases[0][k]), std::fabs(phases[1][k])), std::fabs(phases[2][k]));
    }
    double truePeak(int i) const { return truePeaks[static_cast<size_t>(i)]; }
};

class TruePeakDetector {
public:
    TruePeakDetector();
    // An unsupported kernel falls back to the portable one.
    explicit TruePeakDetector(TruePeakKernel k);

    void reset();
    void process(double x);
    // n (0..kTruePeakBlock) steps at once, the outputs across time in vector lanes, each summed as
    // process sums it: the same bits, and afterwards the same state as n calls of process.
    void processBlock(const double* x, int32_t n, TruePeakPoints& out);

    double delayedSample() const { return delayed; }
    double peak() const { return peakValue; }
    double phase(int p) const { return phases[static_cast<size_t>(p)]; }
    double truePeak() const { return maxOf(std::fabs(delayed), peakValue); }

private:
    friend struct TruePeakKernels;
    using Step = void (*)(TruePeakDetector&, double);
    using BlockStep = void (*)(TruePeakDetector&, const double*, int32_t, TruePeakPoints&);

    const TruePeakFoldedTable* table;
    Step step;
    BlockStep blockStep;
    // The last 48 inputs written twice, so the window is contiguous wherever it starts.
    alignas(32) double history[2 * kTruePeakTaps];
    int32_t writeIndex;
    double delayed;
    double peakValue;
    std::array<double, kTruePeakPhases> phases;
};

// Largest mid |l + r| / 2, side |l - r| / 2 and channel max(|l|, |r|) over the four points of two
// detectors stepped with the same sample index.
struct StereoTruePeaks {
    double mid = 0.0;
    double side = 0.0;
    double channel = 0.0;
};
StereoTruePeaks stereoTruePeaks(const TruePeakDetector& left, const TruePeakDetector& right);
// The same for sample i of two block calls with the same sample indices.
StereoTruePeaks stereoTruePeaks(const TruePeakPoints& left, const TruePeakPoints& right, int i);

}  // namespace BrevaneQZ

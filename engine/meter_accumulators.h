#pragma once
// What the processor gathers per sample for the meter block while the editor is open: peaks and
// gain minima since the last block, and the 2.5 ms slices finished since then. Audio thread only;
// maxima, minima and counters per sample, logarithms once per slice.

#include "limiter_engine.h"
#include "meter_block.h"
#include "min_max.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace BrevaneQZ {

class MeterAccumulators {
public:
    // A block each whole part of rate / 60 samples, slices of round(rate x 2.5 ms); each at least 1.
    void prepare(double sampleRate);
    // Everything back to nothing measured; the timing stays.
    void reset();

    int64_t sendInterval() const { return interval; }
    int64_t sliceLength() const { return slice; }

    // The raw input before the engine ran. Here and below a NaN never wins a maximum or minimum.
    void takeInput(double left, double right) {
        inputPeak[0] = maxOf(std::fabs(left), inputPeak[0]);
        inputPeak[1] = maxOf(std::fabs(right), inputPeak[1]);
    }

    // One sample of the engine's meter outputs and the output true peaks. True when a block is
    // due: the send interval has passed since the last attempt, or 32 slices are waiting.
    bool accumulate(double tpLeft, double tpRight, const StereoValue& gain, const StereoValue& meterInput,
                    const StereoValue& measurement) {
        outputTruePeak[0] = maxOf(tpLeft, outputTruePeak[0]);
        outputTruePeak[1] = maxOf(tpRight, outputTruePeak[1]);
        minGain[0] = minOf(gain.left, minGain[0]);
        minGain[1] = minOf(gain.right, minGain[1]);
        sliceInputPeak = maxOf(maxOf(std::fabs(meterInput.left), std::fabs(meterInput.right)), sliceInputPeak);
        sliceOutputPeak = maxOf(maxOf(std::fabs(measurement.left), std::fabs(measurement.right)), sliceOutputPeak);
        sliceMinGain = minOf(minOf(gain.left, gain.right), sliceMinGain);
        if (++samplesInSlice >= slice) finishSlice();
        if (++samplesSinceSend >= interval || sliceCount == kMeterSlices) {
            samplesSinceSend = 0;
            return true;
        }
        return false;
    }

    // Samples until accumulate next reports a block due, counting the one that does (at least 1).
    int64_t samplesUntilDue() const {
        int64_t n = interval - samplesSinceSend;
        if (sliceCount < kMeterSlices)
            n = std::min(n, slice - samplesInSlice + (kMeterSlices - 1 - sliceCount) * slice);
        return std::max<int64_t>(n, 1);
    }

    // The peak, gain and slice fields of a block.
    void fill(MeterBlock& block) const;
    // After a block went out: its contents start over; the slice under way goes on.
    void startOver();
    // When no block could be had: the same, and the slice under way is dropped as well, so the
    // next block holds only what came after.
    void drop();

private:
    void finishSlice();

    int64_t samplesSinceSend = 0;
    int64_t interval = 800;
    int64_t slice = 120;
    int64_t samplesInSlice = 0;
    std::array<double, 2> inputPeak = {};
    std::array<double, 2> outputTruePeak = {};
    std::array<double, 2> minGain = {1.0, 1.0};
    double sliceInputPeak = 0.0;
    double sliceOutputPeak = 0.0;
    double sliceMinGain = 1.0;
    int32_t sliceCount = 0;
    std::array<float, kMeterSlices> sliceInputDb = {};
    std::array<float, kMeterSlices> sliceOutputDb = {};
    std::array<float, kMeterSlices> sliceGainReductionDb = {};
};

}  // namespace BrevaneQZ

#include "meter_accumulators.h"

#include "levels.h"

#include <algorithm>

namespace BrevaneQZ {

void MeterAccumulators::prepare(double sampleRate) {
    interval = std::max<int64_t>(static_cast<int64_t>(sampleRate / 60.0), 1);
    slice = std::max<int64_t>(std::llround(sampleRate * 0.0025), 1);
}

void MeterAccumulators::reset() {
    samplesSinceSend = 0;
    samplesInSlice = 0;
    drop();
}

void MeterAccumulators::finishSlice() {
    samplesInSlice = 0;
    // A slice finished while 32 wait is lost: the block that takes them is already due.
    if (sliceCount < kMeterSlices) {
        const auto k = static_cast<size_t>(sliceCount++);
        sliceInputDb[k] = levelDb(sliceInputPeak);
        sliceOutputDb[k] = levelDb(sliceOutputPeak);
        sliceGainReductionDb[k] = reductionDb(sliceMinGain);
    }
    sliceInputPeak = 0.0;
    sliceOutputPeak = 0.0;
    sliceMinGain = 1.0;
}

void MeterAccumulators::fill(MeterBlock& block) const {
    block.sliceCount = sliceCount;
    for (size_t c = 0; c < 2; ++c) {
        block.inputPeakDb[c] = levelDb(inputPeak[c]);
        block.outputTruePeakDb[c] = levelDb(outputTruePeak[c]);
        block.gainReductionDb[c] = reductionDb(minGain[c]);
    }
    const auto n = static_cast<size_t>(sliceCount);
    std::copy_n(sliceInputDb.begin(), n, block.sliceInputDb.begin());
    std::copy_n(sliceOutputDb.begin(), n, block.sliceOutputDb.begin());
    std::copy_n(sliceGainReductionDb.begin(), n, block.sliceGainReductionDb.begin());
}

void MeterAccumulators::startOver() {
    sliceCount = 0;
    inputPeak = {};
    outputTruePeak = {};
    minGain = {1.0, 1.0};
}

void MeterAccumulators::drop() {
    startOver();
    sliceInputPeak = 0.0;
    sliceOutputPeak = 0.0;
    sliceMinGain = 1.0;
}

}  // namespace BrevaneQZ

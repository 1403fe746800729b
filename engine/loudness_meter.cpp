#include "loudness_meter.h"

#include "latency.h"

#include <algorithm>

namespace BrevaneQZ {

Biquad kWeightingShelf(double sampleRate) {
    // High shelf, about +4 dB above 1681.97 Hz, Q 0.70718; the constant is pi times the centre.
    const double K = std::tan(5284.078578647628 / sampleRate);
    const double KoverQ = 1.414076664088621 * K;
    const double Vh = 1.5848647011308556;
    const double VbKoverQ = 1.7799278940417869 * K;
    const double K2 = K * K;
    const double a0 = 1.0 + KoverQ + K2;
    Biquad f;
    f.b0 = (Vh + VbKoverQ + K2) / a0;
    f.b1 = 2.0 * (K2 - Vh) / a0;
    f.b2 = (Vh - VbKoverQ + K2) / a0;
    f.a1 = 2.0 * (K2 - 1.0) / a0;
    f.a2 = (1.0 - KoverQ + K2) / a0;
    return f;
}

Biquad kWeightingHighPass(double sampleRate) {
    // RLB high pass at about 38.135 Hz, Q 0.50033. The numerator stays 1, -2, 1, unnormalised,
    // as in BS.1770's own coefficients, against which its -0.691 dB offset was set.
    const double K = std::tan(119.8061151453059 / sampleRate);
    const double KoverQ = 1.9986927057725021 * K;
    const double K2 = K * K;
    const double a0 = 1.0 + KoverQ + K2;
    Biquad f;
    f.b0 = 1.0;
    f.b1 = -2.0;
    f.b2 = 1.0;
    f.a1 = 2.0 * (K2 - 1.0) / a0;
    f.a2 = (1.0 - KoverQ + K2) / a0;
    return f;
}

double powerToLufs(double power) {
    return power > 0.0 ? 10.0 * std::log10(power) - 0.691 : kNothingMeasured;
}

int histogramBin(double lufs) {
    const double bin = std::floor((lufs + 70.0) * 100.0);
    // Written so that not-a-number lands in the first bin instead of an undefined conversion.
    if (!(bin > 0.0)) return 0;
    if (bin >= kHistogramBins - 1) return kHistogramBins - 1;
    return static_cast<int>(bin);
}

void LoudnessMeter::prepare(double rate) {
    sampleRate = sanitizeSampleRate(rate);
    blockSize = std::max<int64_t>(1, std::llround(0.1 * sampleRate));
    shelf.design(kWeightingShelf(sampleRate));
    highPass.design(kWeightingHighPass(sampleRate));
    momentaryHistogram.assign(kHistogramBins, HistogramBin{});
    shortTermHistogram.assign(kHistogramBins, HistogramBin{});
    reset();
}

void LoudnessMeter::reset() {
    shelf.reset();
    highPass.reset();
    pendingCount = 0;
    pendingLimit = static_cast<int32_t>(std::min<int64_t>(kPendingSamples, blockSize));
    std::fill(momentaryHistogram.begin(), momentaryHistogram.end(), HistogramBin{});
    std::fill(shortTermHistogram.begin(), shortTermHistogram.end(), HistogramBin{});
    momentaryTop = shortTermTop = -1;
    std::fill(std::begin(blockPowers), std::end(blockPowers), 0.0);
    ringIndex = 0;
    blocks = 0;
    blockEnergy = 0.0;
    blockSamples = 0;
    totalSamples = 0;
    gatedCount = 0;
    gatedPowerSum = 0.0;
    shortTermCount = 0;
    shortTermPowerSum = 0.0;
    range = 0.0;
    momentary = shortTerm = integrated = kNothingMeasured;
}

void LoudnessMeter::filterPending() {
    // Locals, so that the filter states stay in registers across the samples.
    StereoBiquad s = shelf;
    StereoBiquad h = highPass;
    double energy = blockEnergy;
    for (int32_t i = 0; i < pendingCount; ++i) {
        // The high pass keeps BS.1770's numerator 1, -2, 1.
        const StereoBiquad::Lanes k = h.stepUnitNumerator(s.step(pending[i]));
        if (StereoBiquad::anyTinyState(s, h)) [[unlikely]] {
            s.flushTinyStates();
            h.flushTinyStates();
        }
        energy += k[0] * k[0] + k[1] * k[1];  // both channel weights 1.0
    }
    shelf = s;
    highPass = h;
    blockEnergy = energy;
    blockSamples += pendingCount;
    totalSamples += pendingCount;
    pendingCount = 0;
    if (blockSamples >= blockSize) completeBlock();
    pendingLimit = static_cast<int32_t>(std::min<int64_t>(kPendingSamples, blockSize - blockSamples));
}

void LoudnessMeter::completeBlock() {
    blockPowers[ringIndex] = blockEnergy / static_cast<double>(blockSize);
    ringIndex = (ringIndex + 1) % kLoudnessRingBlocks;
    ++blocks;
    blockEnergy = 0.0;
    blockSamples = 0;

    // Slots not yet written hold 0, so both windows rise gradually after a reset.
    double newest4 = 0.0;
    for (int k = 1; k <= 4; ++k)
        newest4 += blockPowers[(ringIndex + kLoudnessRingBlocks - k) % kLoudnessRingBlocks];
    double all30 = 0.0;
    for (double p : blockPowers) all30 += p;
    const double pM = newest4 / 4.0;
    const double pS = all30 / kLoudnessRingBlocks;
    momentary = powerToLufs(pM);
    shortTerm = powerToLufs(pS);

    if (blocks >= 4 && momentary > -70.0) updateIntegrated(pM);
    if (blocks >= kLoudnessRingBlocks && shortTerm > -70.0) updateRange(pS);
}

// Whether a bin's loudness (that of the mean power of its values) is strictly above a gate that
// falls into gateBin. Every value in a bin two or more above the gate's lies at least 0.01 LU
// above the gate, so only the gate's bin and the next need the logarithm.
static bool binAboveGate(const HistogramBin& h, int bin, int gateBin, double gate) {
    if (h.count == 0) return false;
    return bin > gateBin + 1 || powerToLufs(h.powerSum / h.count) > gate;
}

// A value into its bin by loudness, its power into the bin's sum; top follows the highest bin used.
static void addToHistogram(std::vector<HistogramBin>& histogram, int& top, double lufs, double power) {
    const int b = histogramBin(lufs);
    ++histogram[b].count;
    histogram[b].powerSum += power;
    top = std::max(top, b);
}

void LoudnessMeter::updateIntegrated(double blockPower) {
    addToHistogram(momentaryHistogram, momentaryTop, momentary, blockPower);
    ++gatedCount;
    gatedPowerSum += blockPower;

    // Relative gate 10 LU below the loudness of everything above the absolute gate.
    const double gate = powerToLufs(gatedPowerSum / static_cast<double>(gatedCount)) - 10.0;
    const int gateBin = histogramBin(gate);
    uint64_t n = 0;
    double s = 0.0;
    for (int i = gateBin; i <= momentaryTop; ++i) {
        const HistogramBin& h = momentaryHistogram[i];
        if (!binAboveGate(h, i, gateBin, gate)) continue;
        n += h.count;
        s += h.powerSum;
    }
    integrated = n > 0 && s / static_cast<double>(n) > 0.0 ? powerToLufs(s / static_cast<double>(n))
                                                           : kNothingMeasured;
}

void LoudnessMeter::updateRange(double windowPower) {
    addToHistogram(shortTermHistogram, shortTermTop, shortTerm, windowPower);
    ++shortTermCount;
    shortTermPowerSum += windowPower;
    range = rangeFromHistogram();
}

double LoudnessMeter::rangeFromHistogram() const {
    if (shortTermCount == 0) return 0.0;
    const double gate = powerToLufs(shortTermPowerSum / static_cast<double>(shortTermCount)) - 20.0;
    const int gateBin = histogramBin(gate);
    uint64_t n = 0;
    for (int i = gateBin; i <= shortTermTop; ++i)
        if (binAboveGate(shortTermHistogram[i], i, gateBin, gate)) n += shortTermHistogram[i].count;
    if (n == 0) return 0.0;

    // The 10th and 95th percentiles of the gated short-term values.
    const auto lowRank = static_cast<uint64_t>(std::llround(static_cast<double>(n - 1) * 0.1));
    const auto highRank = static_cast<uint64_t>(std::llround(static_cast<double>(n - 1) * 0.95));
    auto loudnessOf = [](const HistogramBin& h) { return powerToLufs(h.powerSum / h.count); };
    uint64_t running = 0;
    bool haveLow = false;
    double low = 0.0;
    double high = 0.0;
    for (int i = gateBin; i <= shortTermTop; ++i) {
        const HistogramBin& h = shortTermHistogram[i];
        if (!binAboveGate(h, i, gateBin, gate)) continue;
        running += h.count;
        if (!haveLow && running > lowRank) {
            low = loudnessOf(h);
            haveLow = true;
        }
        if (running > highRank) {
            high = loudnessOf(h);
            break;
        }
    }
    const double lra = high - low;
    return lra > 0.0 ? lra : 0.0;
}

}  // namespace BrevaneQZ

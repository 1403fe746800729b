#include "multiband_section.h"

#include "latency.h"

#include <algorithm>
#include <cmath>

namespace BrevaneQZ {

namespace {

// Inlined into the section's unrolled loop, where n is a constant.
[[gnu::always_inline]] inline void distribute(const double* v, int32_t n, double ceilingLin, double ceilingDb,
                                              double bandCeilingLin, double headroomDb, double bandLink, double* r) {
    double s = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        s += v[i];
        r[i] = 0.0;
    }
    const double magnitude = std::fabs(s);
    if (!(magnitude > bandCeilingLin) || !(ceilingLin > 0.0)) return;
    const double full = computeGainReduction(magnitude, ceilingDb, bandCeilingLin, headroomDb);
    if (!(full < 0.0)) return;

    // In the direction of s: the bands pushing outward, largest first, and what the others pull.
    const double sign = s > 0.0 ? 1.0 : -1.0;
    double pushing[kMaxCrossoverBands];
    int32_t m = 0;
    double pulled = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        const double u = sign * v[i];
        if (!(u > 0.0)) {
            pulled -= u;
            continue;
        }
        int32_t at = m++;
        for (; at > 0 && pushing[at - 1] < u; --at) pushing[at] = pushing[at - 1];
        pushing[at] = u;
    }

    // Water level: the k largest are capped at w, the rest keep their size, and all of them
    // together are what the target level and the pulling bands leave.
    const double budget = pulled + std::pow(10.0, full / 20.0) * magnitude;
    double w = 0.0;
    for (int32_t k = 1; k <= m; ++k) {
        double rest = 0.0;
        for (int32_t i = k; i < m; ++i) rest += pushing[i];
        w = (budget - rest) / k;
        if (k == m || w >= pushing[k]) break;
    }

    for (int32_t i = 0; i < n; ++i) {
        const double u = sign * v[i];
        if (u > 0.0 && u > w) r[i] = 20.0 * std::log10(std::max(w, 1e-12) / u);
        r[i] += (full - r[i]) * bandLink;
    }
}

}  // namespace

void distributeBandReduction(const double* v, int32_t n, double ceilingLin, double ceilingDb, double bandCeilingLin,
                             double headroomDb, double bandLink, double* r) {
    distribute(v, std::clamp(n, 0, kMaxCrossoverBands), ceilingLin, ceilingDb, bandCeilingLin, headroomDb, bandLink, r);
}

void MultibandSection::prepare(double rate, int32_t lookaheadCapacity) {
    sampleRate = sanitizeSampleRate(rate);
    maxLookahead = std::max(1, lookaheadCapacity);
    oneMs = static_cast<int32_t>(std::llround(sampleRate * 0.001));

    const int32_t capacity = maxLookahead + 1;
    for (GainStage& stage : bandStages) stage.prepare(capacity, std::max(1, oneMs + maxLookahead + 1), capacity);

    const uint32_t ringSize = powerOfTwoAtLeast(static_cast<uint64_t>(maxLookahead) + 2);
    bandRing.assign(ringSize, BandFrame{});
    bandMask = ringSize - 1;

    iir.prepare(sampleRate);
    const int rateIndex = linearPhaseRateIndex(sampleRate);
    linear.prepare(sampleRate, kLinearPhaseFirLength[rateIndex], kLinearPhaseBlockLength[rateIndex]);
    const size_t dryLength = static_cast<size_t>(std::max(1, linear.latencySamples()));
    dryDelayLeft.assign(dryLength, 0.0);
    dryDelayRight.assign(dryLength, 0.0);

    configure(bands, crossovers, linearPhase, std::min(maxLookahead, lookahead));
}

void MultibandSection::configure(int32_t bandCount, const std::array<double, 3>& hz, bool linearMode,
                                 int32_t lookaheadLength) {
    bands = std::clamp(bandCount, 2, kMaxBands);
    crossovers = hz;
    linearPhase = linearMode;
    lookahead = std::clamp(lookaheadLength, 1, maxLookahead);

    // Whatever the style, the band stages attack over the whole lookahead and hold for 1 ms.
    const int32_t l1 = lookahead + 1;
    int32_t s1 = l1, s2 = 1;
    if (l1 >= 3) {
        s1 = (lookahead + 3) / 2;
        s2 = l1 - s1 + 1;
    }
    stageConfig = {0, oneMs + l1, s1, s2};

    iir.design(bands, crossovers.data());
    linear.setCrossovers(bands, crossovers.data());
    reset();
}

void MultibandSection::reset() {
    for (GainStage& stage : bandStages) {
        stage.setConfig(stageConfig);
        stage.reset();
    }
    std::fill(bandRing.begin(), bandRing.end(), BandFrame{});
    bandPosition = 0;
    iir.reset();
    linear.reset();
    std::fill(dryDelayLeft.begin(), dryDelayLeft.end(), 0.0);
    std::fill(dryDelayRight.begin(), dryDelayRight.end(), 0.0);
    dryPosition = 0;
    bandGainMin.fill(1.0);
}

void MultibandSection::setCeiling(double linear, double db, double headroom) {
    ceilingLin = linear;
    ceilingDb = db;
    headroomDb = std::max(headroom, 0.0);
    bandCeilingLin = headroomDb > 0.0 ? ceilingLin * std::pow(10.0, -headroomDb / 20.0) : ceilingLin;
}

void MultibandSection::setCrossovers(const std::array<double, 3>& hz) {
    if (hz == crossovers) return;
    crossovers = hz;
    iir.design(bands, crossovers.data());
    linear.setCrossovers(bands, crossovers.data());
}

std::array<double, 3> MultibandSection::crossoversInEffect() const {
    std::array<double, 3> hz = crossovers;
    const auto& sanitized = iir.frequencies();
    for (int32_t i = 0; i + 1 < bands; ++i) hz[static_cast<size_t>(i)] = sanitized[static_cast<size_t>(i)];
    return hz;
}

std::array<double, MultibandSection::kMaxBands> MultibandSection::takeBandGainMinima() {
    const std::array<double, kMaxBands> minima = bandGainMin;
    bandGainMin.fill(1.0);
    return minima;
}

// Unrolled for the band count.
template <int32_t n>
void MultibandSection::processBands(MultibandSample& s, const IirCrossover::Lanes* split) {
    double left[kMaxBands], right[kMaxBands];
    BandFrame& in = bandRing[static_cast<uint64_t>(bandPosition) & bandMask];
    if (!linearPhase) {
        for (int32_t b = 0; b < n; ++b) {
            left[b] = split[b][0];
            right[b] = split[b][1];
        }
        in.dryLeft = s.dryLeft;
        in.dryRight = s.dryRight;
        in.meterLeft = s.wetLeft;
        in.meterRight = s.wetRight;
    } else {
        linear.process(s.wetLeft, s.wetRight, left, right);
        in.dryLeft = dryDelayLeft[dryPosition];
        in.dryRight = dryDelayRight[dryPosition];
        dryDelayLeft[dryPosition] = s.dryLeft;
        dryDelayRight[dryPosition] = s.dryRight;
        if (++dryPosition == dryDelayLeft.size()) dryPosition = 0;
        double sumLeft = 0.0, sumRight = 0.0;
        for (int32_t b = 0; b < n; ++b) {
            sumLeft += left[b];
            sumRight += right[b];
        }
        in.meterLeft = sumLeft;
        in.meterRight = sumRight;
    }

    double rLeft[kMaxBands], rRight[kMaxBands];
    distribute(left, n, ceilingLin, ceilingDb, bandCeilingLin, headroomDb, bandLink, rLeft);
    distribute(right, n, ceilingLin, ceilingDb, bandCeilingLin, headroomDb, bandLink, rRight);
    for (int32_t b = 0; b < n; ++b) {
        in.bands[static_cast<size_t>(2 * b)] = left[b];
        in.bands[static_cast<size_t>(2 * b + 1)] = right[b];
    }

    const BandFrame& f = bandRing[static_cast<uint64_t>(bandPosition - lookahead) & bandMask];
    double outLeft = 0.0, outRight = 0.0, smallest = 1.0;
    for (int32_t b = 0; b < n; ++b) {
        const double g = bandStages[static_cast<size_t>(b)].process(minOf(rLeft[b], rRight[b]), release);
        outLeft += g * f.bands[static_cast<size_t>(2 * b)];
        outRight += g * f.bands[static_cast<size_t>(2 * b + 1)];
        bandGainMin[static_cast<size_t>(b)] = minOf(bandGainMin[static_cast<size_t>(b)], g);
        smallest = minOf(smallest, g);
    }
    s.wetLeft = outLeft;
    s.wetRight = outRight;
    s.dryLeft = f.dryLeft;
    s.dryRight = f.dryRight;
    s.meterLeft = f.meterLeft;
    s.meterRight = f.meterRight;
    s.bandGain = smallest;
    ++bandPosition;
}

void MultibandSection::process(MultibandSample& s) {
    IirCrossover::Lanes split[kMaxBands];
    switch (bands) {
        case 2:
            if (!linearPhase) iir.split<2>(IirCrossover::Lanes{s.wetLeft, s.wetRight}, split);
            return processBands<2>(s, split);
        case 3:
            if (!linearPhase) iir.split<3>(IirCrossover::Lanes{s.wetLeft, s.wetRight}, split);
            return processBands<3>(s, split);
        default:
            if (!linearPhase) iir.split<4>(IirCrossover::Lanes{s.wetLeft, s.wetRight}, split);
            return processBands<4>(s, split);
    }
}

void MultibandSection::process(MultibandSample* s, int32_t n) {
    const auto count = static_cast<size_t>(std::clamp(n, 0, kBlock));
    if (linearPhase) {
        for (size_t i = 0; i < count; ++i) process(s[i]);
        return;
    }
    for (size_t i = 0; i < count; ++i) blockInput[i] = IirCrossover::Lanes{s[i].wetLeft, s[i].wetRight};
    iir.processBlock(blockInput.data(), static_cast<int32_t>(count), blockBands.data());
    const auto stride = static_cast<size_t>(bands);
    switch (bands) {
        case 2:
            for (size_t i = 0; i < count; ++i) processBands<2>(s[i], &blockBands[i * stride]);
            return;
        case 3:
            for (size_t i = 0; i < count; ++i) processBands<3>(s[i], &blockBands[i * stride]);
            return;
        default:
            for (size_t i = 0; i < count; ++i) processBands<4>(s[i], &blockBands[i * stride]);
    }
}

}  // namespace BrevaneQZ

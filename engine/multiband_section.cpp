#include "multiband_section.h"

#include "latency.h"

#include <algorithm>
#include <cmath>

namespace BrevaneQZ {

static_assert(BandGainStages::kLanes == MultibandSection::kMaxBands, "one band stage per lane");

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

void MultibandSection::prepare(double rate, int32_t lookaheadCapacity, bool baselineKernel) {
    sampleRate = sanitizeSampleRate(rate);
    maxLookahead = std::max(1, lookaheadCapacity);
    oneMs = static_cast<int32_t>(std::llround(sampleRate * 0.001));

    bandStages.prepare(std::max(1, oneMs + maxLookahead + 1), maxLookahead + 1, baselineKernel);

    const uint32_t ringSize = powerOfTwoAtLeast(static_cast<uint64_t>(maxLookahead) + 2);
    bandRing.assign(ringSize, BandFrame{});
    bandMask = ringSize - 1;

    iir.prepare(sampleRate, baselineKernel);
    const int rateIndex = linearPhaseRateIndex(sampleRate);
    linear.prepare(sampleRate, kLinearPhaseFirLength[rateIndex], kLinearPhaseBlockLength[rateIndex], baselineKernel);
    dryDelay.assign(static_cast<size_t>(std::max(1, linear.latencySamples())), Lanes{});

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
    stageWindow = oneMs + l1;
    stageSmooth1 = l1;
    stageSmooth2 = 1;
    if (l1 >= 3) {
        stageSmooth1 = (lookahead + 3) / 2;
        stageSmooth2 = l1 - stageSmooth1 + 1;
    }

    iir.design(bands, crossovers.data());
    linear.setCrossovers(bands, crossovers.data());
    reset();
}

void MultibandSection::reset() {
    bandStages.setConfig(stageWindow, stageSmooth1, stageSmooth2);
    bandStages.reset();
    std::fill(bandRing.begin(), bandRing.end(), BandFrame{});
    bandPosition = 0;
    iir.reset();
    linear.reset();
    std::fill(dryDelay.begin(), dryDelay.end(), Lanes{});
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

// Each sample's band reductions, from its bands in blockBands: left and right apart, the
// stage of a band taking the larger reduction of the two. The full-band samples are summed as
// distribute sums them, both channels at once: below the band ceiling, the usual case, a channel
// asks for no reduction.
template <int32_t n>
void MultibandSection::reduceBands(int32_t count) {
    const bool limiting = ceilingLin > 0.0;
    for (int32_t t = 0; t < count; ++t) {
        const Lanes* split = &blockBands[static_cast<size_t>(t * n)];
        Lanes sum = {0.0, 0.0};
        for (int32_t b = 0; b < n; ++b) sum += split[b];
        BandGainStages::Lanes& r = blockReductions[static_cast<size_t>(t)];
        r.fill(0.0);
        const bool overLeft = limiting && std::fabs(sum[0]) > bandCeilingLin;
        const bool overRight = limiting && std::fabs(sum[1]) > bandCeilingLin;
        if (!overLeft && !overRight) continue;
        double left[n], right[n], rLeft[n] = {}, rRight[n] = {};
        for (int32_t b = 0; b < n; ++b) {
            left[b] = split[b][0];
            right[b] = split[b][1];
        }
        if (overLeft) distribute(left, n, ceilingLin, ceilingDb, bandCeilingLin, headroomDb, bandLink, rLeft);
        if (overRight) distribute(right, n, ceilingLin, ceilingDb, bandCeilingLin, headroomDb, bandLink, rRight);
        for (int32_t b = 0; b < n; ++b) r[static_cast<size_t>(b)] = minOf(rLeft[b], rRight[b]);
    }
}

// Each sample's bands into the lookahead ring and the sample `lookahead` earlier out, its bands
// weighted by the gains of now; both channels side by side, each summed in band order.
template <int32_t n>
void MultibandSection::sumBands(MultibandSample* s, int32_t count) {
    // On locals: the samples' stores could otherwise alias them.
    BandFrame* const ring = bandRing.data();
    const uint64_t mask = bandMask;
    const int64_t delay = lookahead;
    int64_t position = bandPosition;
    size_t dryAt = dryPosition;
    std::array<double, kMaxBands> minima = bandGainMin;
    for (int32_t t = 0; t < count; ++t, ++position) {
        MultibandSample& m = s[t];
        const Lanes* split = &blockBands[static_cast<size_t>(t * n)];
        BandFrame& in = ring[static_cast<uint64_t>(position) & mask];
        for (size_t b = 0; b < static_cast<size_t>(n); ++b) in.bands[b] = split[b];
        if (!linearPhase) {
            in.dry = Lanes{m.dryLeft, m.dryRight};
            in.meter = Lanes{m.wetLeft, m.wetRight};
        } else {
            Lanes& delayed = dryDelay[dryAt];
            in.dry = delayed;
            delayed = Lanes{m.dryLeft, m.dryRight};
            if (++dryAt == dryDelay.size()) dryAt = 0;
            Lanes sum = {0.0, 0.0};
            for (int32_t b = 0; b < n; ++b) sum += split[b];
            in.meter = sum;
        }

        const BandFrame& f = ring[static_cast<uint64_t>(position - delay) & mask];
        const BandGainStages::Lanes& g = blockGains[static_cast<size_t>(t)];
        Lanes out = {0.0, 0.0};
        double smallest = 1.0;
        for (size_t b = 0; b < static_cast<size_t>(n); ++b) {
            out += Lanes{g[b], g[b]} * f.bands[b];
            minima[b] = minOf(minima[b], g[b]);
            smallest = minOf(smallest, g[b]);
        }
        m.wetLeft = out[0];
        m.wetRight = out[1];
        m.dryLeft = f.dry[0];
        m.dryRight = f.dry[1];
        m.meterLeft = f.meter[0];
        m.meterRight = f.meter[1];
        m.bandGain = smallest;
    }
    bandPosition = position;
    dryPosition = dryAt;
    bandGainMin = minima;
}

void MultibandSection::process(MultibandSample* s, int32_t n) {
    const int32_t count = std::clamp(n, 0, kBlock);
    for (int32_t i = 0; i < count; ++i) blockInput[static_cast<size_t>(i)] = Lanes{s[i].wetLeft, s[i].wetRight};
    if (linearPhase)
        linear.processBlock(blockInput.data(), count, blockBands.data());
    else
        iir.processBlock(blockInput.data(), count, blockBands.data());
    switch (bands) {
        case 2: reduceBands<2>(count); break;
        case 3: reduceBands<3>(count); break;
        default: reduceBands<4>(count);
    }
    bandStages.process(blockReductions.data(), count, release, blockGains.data());
    switch (bands) {
        case 2: return sumBands<2>(s, count);
        case 3: return sumBands<3>(s, count);
        default: return sumBands<4>(s, count);
    }
}

}  // namespace BrevaneQZ

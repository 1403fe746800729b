#pragma once
// The multiband section in front of the full-band limiter: the input after gain is split into 2 to
// 4 bands, each band gets a lookahead gain that removes only its share of the full-band overshoot,
// and the bands are summed again. The full-band limiter then catches the rest with a hard knee.

#include "band_gain_stages.h"
#include "gain_stages.h"
#include "iir_crossover.h"
#include "linear_phase_crossover.h"

#include <array>
#include <cstdint>
#include <vector>

namespace BrevaneQZ {

// Per-band reductions (dB, never positive) for one channel's band samples v[0..n-1]: the
// reduction R of the full-band sample s = sum v (soft knee of half width headroomDb starting at
// bandCeilingLin) is shared out by water-filling, so that the bands pushing s outward are capped at
// one common level w and s shrinks to 10^(R/20) |s|; bands pulling s toward zero are left alone.
// bandLink 1 gives every band R.
void distributeBandReduction(const double* v, int32_t n, double ceilingLin, double ceilingDb, double bandCeilingLin,
                             double headroomDb, double bandLink, double* r);

// One stereo sample through the section, in and out.
struct MultibandSample {
    double wetLeft = 0.0, wetRight = 0.0;      // in: the input after gain; out: the limited band sum
    double dryLeft = 0.0, dryRight = 0.0;      // the input before gain, delayed like the bands
    double meterLeft = 0.0, meterRight = 0.0;  // out: the input after gain as the meters show it
    double bandGain = 1.0;                     // out: the smallest band gain
};

class MultibandSection {
public:
    static constexpr int32_t kMaxBands = 4;
    // Samples one block call takes at most.
    static constexpr int32_t kBlock = 64;

    // The only place that allocates. The vector kernels are the widest the CPU offers unless
    // `baselineKernel` asks for the baseline ones (the same bits either way).
    void prepare(double sampleRate, int32_t maxLookahead, bool baselineKernel = false);
    // bands clamped to 2..4, lookahead to 1..maxLookahead; then reset.
    void configure(int32_t bands, const std::array<double, 3>& crossovers, bool linearPhase, int32_t lookahead);
    void reset();
    void process(MultibandSample& s) { process(&s, 1); }
    // n samples (clamped to 0..kBlock) in place, the same as process on each in turn: the
    // crossover splits the whole block, the reductions of every sample follow, then the band
    // stages run over the block, then the delayed bands are summed.
    void process(MultibandSample* s, int32_t n);

    void setRelease(const ReleaseParams& params) { release = params; }
    void setBandLink(double link) { bandLink = link; }
    // The limiter's ceiling and the band headroom below it (at least 0 dB).
    void setCeiling(double linear, double db, double headroom);
    // New crossovers take effect at once for the current band count: the zero-latency filters keep
    // their states, the linear-phase filters crossfade to their new design.
    void setCrossovers(const std::array<double, 3>& hz);

    int32_t bandCount() const { return bands; }
    bool linearPhaseMode() const { return linearPhase; }
    int32_t lookaheadSamples() const { return lookahead; }
    // The delay the section adds to the wet, dry and meter signals.
    int32_t latencySamples() const { return lookahead + (linearPhase ? linear.latencySamples() : 0); }
    // The crossovers in effect after sanitizing; those above the band count as given.
    std::array<double, 3> crossoversInEffect() const;
    // The smallest gain of each band since the last call, which sets them back to 1.
    std::array<double, kMaxBands> takeBandGainMinima();

private:
    using Lanes = IirCrossover::Lanes;
    // Band samples, dry and meter of one input sample, waiting `lookahead` samples for its gains.
    struct BandFrame {
        std::array<Lanes, kMaxBands> bands{};  // left and right of each band
        Lanes dry{}, meter{};
    };

    // Unrolled for the band count.
    template <int32_t n>
    void reduceBands(int32_t count);
    template <int32_t n>
    void sumBands(MultibandSample* s, int32_t count);

    double sampleRate = 48000.0;
    int32_t maxLookahead = 240;
    int32_t oneMs = 48;
    int32_t bands = 3;
    bool linearPhase = false;
    int32_t lookahead = 96;
    std::array<double, 3> crossovers = {150.0, 2500.0, 8000.0};
    double bandLink = 0.0;
    double ceilingLin = 0.89125;
    double ceilingDb = -1.0;
    double headroomDb = 0.0;
    double bandCeilingLin = 0.89125;
    ReleaseParams release{0.0, false, 0.0, 0.0};
    int32_t stageWindow = 1, stageSmooth1 = 1, stageSmooth2 = 1;

    BandGainStages bandStages;
    std::vector<BandFrame> bandRing;
    uint64_t bandMask = 0;
    int64_t bandPosition = 0;
    IirCrossover iir;
    LinearPhaseCrossover linear;
    std::vector<Lanes> dryDelay;  // the linear crossover's latency
    size_t dryPosition = 0;
    std::array<double, kMaxBands> bandGainMin = {1.0, 1.0, 1.0, 1.0};
    // A block's wet samples, their bands, the band stages' reductions and gains.
    std::array<Lanes, kBlock> blockInput{};
    std::array<Lanes, kBlock * kMaxBands> blockBands{};
    std::array<BandGainStages::Lanes, kBlock> blockReductions{}, blockGains{};
};

}  // namespace BrevaneQZ

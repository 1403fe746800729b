#pragma once
// The multiband section in front of the full-band limiter: the input after gain is split into 2 to
// 4 bands, each band gets a lookahead gain that removes only its share of the full-band overshoot,
// and the bands are summed again. The full-band limiter then catches the rest with a hard knee.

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

    // The only place that allocates.
    void prepare(double sampleRate, int32_t maxLookahead);
    // bands clamped to 2..4, lookahead to 1..maxLookahead; then reset.
    void configure(int32_t bands, const std::array<double, 3>& crossovers, bool linearPhase, int32_t lookahead);
    void reset();
    void process(MultibandSample& s);
    // n samples (clamped to 0..kBlock) in place, the same as process on each in turn; the
    // zero-latency crossover splits the whole block first.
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
    // Band samples, dry and meter of one input sample, waiting `lookahead` samples for its gains.
    struct BandFrame {
        std::array<double, 2 * kMaxBands> bands{};  // band 0 left, band 0 right, band 1 left, ...
        double dryLeft = 0.0, dryRight = 0.0;
        double meterLeft = 0.0, meterRight = 0.0;
    };

    // split: the zero-latency crossover's bands of the sample (unused in linear-phase mode).
    template <int32_t n>
    void processBands(MultibandSample& s, const IirCrossover::Lanes* split);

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
    StageConfig stageConfig;

    std::array<GainStage, kMaxBands> bandStages;
    std::vector<BandFrame> bandRing;
    uint64_t bandMask = 0;
    int64_t bandPosition = 0;
    IirCrossover iir;
    LinearPhaseCrossover linear;
    std::vector<double> dryDelayLeft, dryDelayRight;  // the linear crossover's latency each
    size_t dryPosition = 0;
    std::array<double, kMaxBands> bandGainMin = {1.0, 1.0, 1.0, 1.0};
    std::array<IirCrossover::Lanes, kBlock> blockInput{};              // a block's wet samples
    std::array<IirCrossover::Lanes, kBlock * kMaxBands> blockBands{};  // and their bands
};

}  // namespace BrevaneQZ

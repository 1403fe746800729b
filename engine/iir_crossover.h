#pragma once
// The zero-latency crossover: 4th-order Linkwitz-Riley low and high passes (two Butterworth
// sections each), the lower bands passed through the allpasses of the higher crossovers so that
// all bands share one phase response and sum to an allpass-filtered copy of the input.

#include "biquad.h"
#include "crossover_frequencies.h"

#include <array>
#include <cstdint>

namespace BrevaneQZ {

enum class BiquadKind { kLowPass, kHighPass, kAllPass };

// RBJ cookbook sections with Q = 1/sqrt(2) at f (clamped to 1 Hz .. 0.49 x rate), normalised by a0.
Biquad designBiquad(BiquadKind kind, double frequencyHz, double sampleRate);

class IirCrossover {
public:
    using Lanes = StereoBiquad::Lanes;
    static constexpr int32_t kMaxBands = kMaxCrossoverBands;
    static constexpr int32_t kMaxCrossovers = kMaxBands - 1;

    // The rate (48000 when not above 0), the current design redone for it, states cleared. The
    // block form runs the widest kernel the CPU offers unless `baselineKernel` asks for the
    // baseline one (the same bits either way).
    void prepare(double sampleRate, bool baselineKernel = false);
    // bands clamped to 1..8; the first bands - 1 entries of crossovers are read. States are kept,
    // so the crossovers can move while audio runs.
    void design(int32_t bands, const double* crossovers);
    void reset();

    // One stereo sample (left, right in the lanes) into bandCount() band pairs, lowest first.
    void process(Lanes x, Lanes* bands) {
        switch (count) {
            case 2: return split<2>(x, bands);
            case 3: return split<3>(x, bands);
            case 4: return split<4>(x, bands);
            case 5: return split<5>(x, bands);
            case 6: return split<6>(x, bands);
            case 7: return split<7>(x, bands);
            case 8: return split<8>(x, bands);
            default: bands[0] = x;
        }
    }

    // The same for a band count (the bandCount()) known where it is called: unrolled and
    // inlined. A state below 1e-30 is flushed to 0 after the sample, which is the same as after
    // its own step: a stage's states are read only by its next step.
    template <int32_t Count>
    [[gnu::always_inline]] void split(Lanes x, Lanes* bands) {
        constexpr int32_t last = Count - 1;
        Lanes smallest = {1.0, 1.0};
        for (int32_t i = 0; i < last; ++i) {
            auto& low = lowPass[i];
            auto& high = highPass[i];
            Lanes y = low[1].step(low[0].step(x));
            x = high[1].step(high[0].step(x));
            smallest = high[1].smallestState(high[0].smallestState(low[1].smallestState(low[0].smallestState(smallest))));
            for (int32_t j = i + 1; j < last; ++j) {
                y = allPass[i][j].step(y);
                smallest = allPass[i][j].smallestState(smallest);
            }
            bands[i] = y;
        }
        bands[last] = x;
        if (StereoBiquad::tiny(smallest)) [[unlikely]] flushTinyStates();
    }

    // n stereo samples into bandCount() band pairs each, bands[t * bandCount() + b]: the same as
    // process on each in turn, bit for bit, with the states held in registers across the block
    // and, for 2 to 4 bands, the low and high pass of each crossover side by side in four lanes.
    void processBlock(const Lanes* x, int32_t n, Lanes* bands);

    int32_t bandCount() const { return count; }
    // The sanitized crossovers in effect; entries from bandCount() - 1 on are the earlier ones.
    const std::array<double, kMaxCrossovers>& frequencies() const { return sanitized; }

private:
    friend struct IirCrossoverBlocks;
    void flushTinyStates();

    // The block kernels for 2, 3 and 4 bands, of the vector width the CPU runs; set in prepare.
    using BlockKernel = void (*)(IirCrossover&, const Lanes*, int32_t, Lanes*);
    std::array<BlockKernel, 3> blockKernels{};
    double sampleRate = 48000.0;
    int32_t count = 3;
    std::array<double, kMaxCrossovers> sanitized = {200.0, 2000.0, 6000.0, 9000.0, 12000.0, 15000.0, 18000.0};
    // Two cascaded sections per crossover and kind; allPass[band][crossover] for the crossovers
    // above a band. Each holds its coefficients with its states.
    std::array<std::array<StereoBiquad, 2>, kMaxCrossovers> lowPass{};
    std::array<std::array<StereoBiquad, 2>, kMaxCrossovers> highPass{};
    std::array<std::array<StereoBiquad, kMaxCrossovers>, kMaxBands> allPass{};
};

}  // namespace BrevaneQZ

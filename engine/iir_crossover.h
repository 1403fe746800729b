#pragma once
// The zero-latency crossover: 4th-order Linkwitz-Riley low and high passes (two Butterworth
// sections each), the lower bands passed through the allpasses of the higher crossovers so that
// all bands share one phase response and sum to an allpass-filtered copy of the input.

#include "biquad.h"
#include "crossover_frequencies.h"

#include <array>
#include <cstdint>

namespace BrevaneQZ {

enum class BiquadKind { LowPass, HighPass, AllPass };

// RBJ cookbook sections with Q = 1/sqrt(2) at f (clamped to 1 Hz .. 0.49 x rate), normalised by a0.
Biquad designBiquad(BiquadKind kind, double frequencyHz, double sampleRate);

class IirCrossover {
public:
    using Lanes = StereoBiquad::Lanes;
    static constexpr int32_t kMaxBands = kMaxCrossoverBands;
    static constexpr int32_t kMaxCrossovers = kMaxBands - 1;

    // The rate (48000 when not above 0), the current design redone for it, states cleared.
    void prepare(double sampleRate);
    // bands clamped to 1..8; the first bands - 1 entries of crossovers are read. States are kept,
    // so the crossovers can move while audio runs.
    void design(int32_t bands, const double* crossovers);
    void clear();

    // One stereo sample (left, right in the lanes) into bandCount() band pairs, lowest first.
    void process(Lanes x, Lanes* bands) {
        const int32_t last = count - 1;
        for (int32_t i = 0; i < last; ++i) {
            Lanes low = lowPass[i][1].stepFlushed(lowPass[i][0].stepFlushed(x));
            for (int32_t j = i + 1; j < last; ++j) low = allPass[i][j].stepFlushed(low);
            bands[i] = low;
            x = highPass[i][1].stepFlushed(highPass[i][0].stepFlushed(x));
        }
        bands[last] = x;
    }

    int32_t bandCount() const { return count; }
    // The sanitized crossovers in effect; entries from bandCount() - 1 on are the earlier ones.
    const std::array<double, kMaxCrossovers>& frequencies() const { return sanitized; }

private:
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

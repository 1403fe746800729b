#pragma once
// The multiband section's band gain stages side by side, one band per lane of four. Each lane
// computes what a GainStage without delay computes from the same reductions, operation for
// operation, so the gains are bit-identical to four such stages while one instruction serves all
// four bands. The window minimum is the same minimum found another way: per segment of `window`
// samples the running minimum so far, and the previous segment's minima from each place to its end.

#include "gain_stages.h"

#include <array>
#include <cstdint>
#include <vector>

namespace BrevaneQZ {

class BandGainStages {
public:
    static constexpr int32_t kLanes = 4;
    using Lanes = std::array<double, kLanes>;

    // The only place that allocates. The block form runs the widest kernel the CPU offers unless
    // `baselineKernel` asks for the baseline one (the same bits either way).
    void prepare(int32_t windowCapacity, int32_t smoothCapacity, bool baselineKernel = false);
    // New timing, each clamped to 1..its capacity: the window emptied, the averages refilled with
    // 1; envelopes and gains stay.
    void setConfig(int32_t window, int32_t smooth1, int32_t smooth2);
    // Envelopes 0 dB, gains 1.
    void reset();

    // n samples: lane b of reductions[t] (dB, never positive) through band b's stage into
    // gains[t]. Lanes without a band take reductions of 0 and give gains of 1.
    void process(const Lanes* reductions, int32_t n, const ReleaseParams& release, Lanes* gains) {
        kernel(*this, reductions, n, release, gains);
    }

private:
    friend struct BandGainStageBlocks;

    // A moving average of every lane over the same length, its slots four by four.
    struct Average {
        std::vector<double> slots;
        int32_t length = 1;
        int32_t index = 0;
        Lanes sum{};
    };

    using Kernel = void (*)(BandGainStages&, const Lanes*, int32_t, const ReleaseParams&, Lanes*);
    Kernel kernel = nullptr;
    int32_t windowCapacity = 1;
    int32_t window = 1;
    int32_t windowAt = 0;      // the place in the current segment
    Lanes windowRun{};         // the current segment's minimum so far
    std::vector<double> segment;  // window x 4: the current segment's reductions
    std::vector<double> suffix;   // (window + 1) x 4: the previous segment's minima from each place on
    Average smooth1, smooth2;
    Lanes envelope{}, slowEnvelope{}, gain{};
    double maxRise = 1.0;
};

}  // namespace BrevaneQZ

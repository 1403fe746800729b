#pragma once
// The codec preview's rate converters between the host rate and the codec rate, k = host / codec:
// one Kaiser low-pass of 108k + 1 taps shared by both directions. Each keeps its history twice
// over, so that every output is one contiguous dot product. With k <= 1 samples pass unchanged.

#include <cstdint>
#include <vector>

namespace BrevaneQZ::Codec {

// The low-pass for factor k >= 2: 108k + 1 taps, cut-off 0.9536 / k of the host Nyquist
// frequency, Kaiser beta 7.857, taps summing to 1.
std::vector<double> designCodecLowPass(int32_t factor);

// Host rate samples in, one output every k-th.
class PolyphaseDecimator {
public:
    void prepare(int32_t factor);
    void reset();
    int32_t factor() const { return k; }
    // True when this input produced an output.
    bool push(float left, float right, float& outLeft, float& outRight);

private:
    int32_t k = 1;
    int32_t taps = 0;
    int32_t pos = 0;
    int32_t phase = 0;
    std::vector<double> coefficients;
    std::vector<float> historyLeft, historyRight;
};

// Codec rate samples in, k outputs each.
class PolyphaseInterpolator {
public:
    void prepare(int32_t factor);
    void reset();
    int32_t factor() const { return k; }
    // Writes k pairs.
    void push(float left, float right, float* outLeft, float* outRight);

private:
    int32_t k = 1;
    int32_t tapsPerPhase = 0;
    int32_t pos = 0;
    std::vector<double> table;  // row j, column t: k x h[j + t k], 0 past the end
    std::vector<float> historyLeft, historyRight;
};

}  // namespace BrevaneQZ::Codec

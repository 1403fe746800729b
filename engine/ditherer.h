#pragma once
// Quantizes the output to 24-bit or 16-bit steps with triangular (TPDF) dither and optional
// second-order noise shaping. The output stays a float signal placed on the grid of the word
// length. Each channel has its own generator and error memory; both restart from fixed seeds on
// reset, so a rendered passage dithers the same way every time.

#include "min_max.h"

#include <array>
#include <cmath>
#include <cstdint>

namespace BrevaneQZ {

class Ditherer {
public:
    static constexpr std::array<uint64_t, 2> kSeeds = {0x9E3779B97F4A7C15ull, 0xD1B54A32D192ED03ull};

    // 0 off, 1 24-bit, 2 16-bit; anything else is off. A new mode clears the error memories, a new
    // shaping switch alone does not.
    void setMode(int32_t newMode, bool noiseShaping);
    // Generators back to their seeds, error memories cleared; mode and shaping stay.
    void reset();

    int32_t mode() const { return currentMode; }
    bool shaping() const { return shapingOn; }
    // Quantization steps per unit; 0 when off.
    double scale() const { return steps; }

    // One uniform value in [-0.5, 0.5) from the channel's xorshift64* generator.
    double draw(int channel) {
        uint64_t s = generator[static_cast<size_t>(channel & 1)];
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        generator[static_cast<size_t>(channel & 1)] = s;
        return static_cast<double>((s * 0x2545F4914F6CDD1Dull) >> 11) * 0x1p-53 - 0.5;
    }

    // One sample of a channel; limit is the linear ceiling in effect for it. The result never
    // leaves the grid points within the limit, and never reaches +1.0, which the integer word
    // cannot hold.
    double process(double x, int channel, double limit) {
        const double q = steps;
        if (!(q > 0.0)) return x;
        auto& e = error[static_cast<size_t>(channel & 1)];
        const double shaped = shapingOn ? x - (1.054 * e[0] - 0.36 * e[1]) : x;
        const double u1 = draw(channel);
        const double u2 = draw(channel);
        // Steps are powers of two: multiplying by stepSize divides exactly.
        double y = std::floor((u1 - u2) + q * shaped + 0.5) * stepSize;
        const double top = std::floor(q * limit) * stepSize;
        y = minOf(maxOf(y, -top), minOf(top, largest));
        // A stored error beyond four steps (a clamped output) must not feed back unbounded.
        const double bound = 4.0 * stepSize;
        const double err = y - shaped;
        e[1] = e[0];
        e[0] = minOf(maxOf(err, -bound), bound);
        return y;
    }

private:
    int32_t currentMode = 0;
    bool shapingOn = false;
    double steps = 0.0;
    double stepSize = 0.0;  // 1 / steps
    double largest = 0.0;   // the top word, one step below +1.0
    std::array<uint64_t, 2> generator = kSeeds;
    // Per channel the last and the previous quantization error.
    std::array<std::array<double, 2>, 2> error{};
};

}  // namespace BrevaneQZ

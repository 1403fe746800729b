#pragma once
// The second-order section shared by the loudness meter's K-weighting and the crossovers: one
// channel, or left and right side by side in the lanes of one vector.

#include <emmintrin.h>

#include <cmath>
#include <cstdint>

namespace BrevaneQZ {

// Transposed direct form II. A new one passes its input unchanged.
struct Biquad {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double z1 = 0.0, z2 = 0.0;

    double process(double x) {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        // A decaying state would otherwise end in denormals, which are slow on x86.
        if (std::fabs(z1) < 1e-30) z1 = 0.0;
        if (std::fabs(z2) < 1e-30) z2 = 0.0;
        return y;
    }
};

// One biquad design run on left and right side by side, one channel per vector lane: each lane
// computes exactly what Biquad::process computes, in the same order, so the results are
// bit-identical to two scalar biquads while the instructions are halved.
struct StereoBiquad {
    using Lanes = double __attribute__((vector_size(16)));

    Lanes b0 = {1.0, 1.0}, b1 = {}, b2 = {}, a1 = {}, a2 = {};
    Lanes z1 = {}, z2 = {};

    // New coefficients; the states run on, so a filter can move while it plays.
    void setCoefficients(const Biquad& f) {
        b0 = Lanes{f.b0, f.b0};
        b1 = Lanes{f.b1, f.b1};
        b2 = Lanes{f.b2, f.b2};
        a1 = Lanes{f.a1, f.a1};
        a2 = Lanes{f.a2, f.a2};
    }
    void design(const Biquad& f) {
        setCoefficients(f);
        reset();
    }
    void reset() { z1 = z2 = Lanes{}; }

    // The step without the denormal flush: callers test their stages with anyTinyState and then
    // flush, which is the same as flushing after each step, since a stage's states are
    // read only by its own next step.
    Lanes step(Lanes x) {
        const Lanes y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
    // The same step for a numerator of exactly 1, -2, 1, whose products with x are exact: the
    // results are bit-identical with three multiplications fewer.
    Lanes stepUnitNumerator(Lanes x) {
        const Lanes y = x + z1;
        z1 = -(x + x) - a1 * y + z2;
        z2 = x - a2 * y;
        return y;
    }
    // Whether a state of either of two stages has fallen below 1e-30, with one branch.
    static bool anyTinyState(const StereoBiquad& a, const StereoBiquad& b) {
        const Lanes limit = {1e-30, 1e-30};
        const auto tiny = (magnitude(a.z1) < limit) | (magnitude(a.z2) < limit) |
                          (magnitude(b.z1) < limit) | (magnitude(b.z2) < limit);
        return _mm_movemask_pd(__m128d(tiny)) != 0;
    }
    void flushTinyStates() {
        z1 = flushTiny(z1);
        z2 = flushTiny(z2);
    }
    // The smallest state magnitude per lane of this stage and `smallest`: a chain of stages is
    // tested with one branch at its end (tiny). States are never NaN: the inputs are finite and
    // the filters stable.
    Lanes smallestState(Lanes smallest) const {
        return Lanes(_mm_min_pd(__m128d(smallest), _mm_min_pd(__m128d(magnitude(z1)), __m128d(magnitude(z2)))));
    }
    static bool tiny(Lanes smallest) { return _mm_movemask_pd(_mm_cmplt_pd(__m128d(smallest), _mm_set1_pd(1e-30))) != 0; }

private:
    using Bits = int64_t __attribute__((vector_size(16)));
    static Lanes magnitude(Lanes v) { return Lanes(Bits(v) & Bits{0x7fffffffffffffff, 0x7fffffffffffffff}); }
    // 0 where |v| < 1e-30, else v.
    static Lanes flushTiny(Lanes v) {
        const Lanes limit = {1e-30, 1e-30};
        return Lanes(Bits(v) & ~Bits(magnitude(v) < limit));
    }
};

}  // namespace BrevaneQZ

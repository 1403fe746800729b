#include "iir_crossover.h"

#include <algorithm>
#include <cstddef>
#include <cmath>

namespace BrevaneQZ {

Biquad designBiquad(BiquadKind kind, double frequencyHz, double sampleRate) {
    constexpr double kQFactor = 0.7071067811865475;  // sin w / (2Q) with Q = 1/sqrt(2)
    constexpr double kTwoPi = 6.283185307179586;
    const double f = std::clamp(frequencyHz, 1.0, 0.49 * sampleRate);
    const double w = kTwoPi * f / sampleRate;
    const double cosW = std::cos(w);
    const double alpha = kQFactor * std::sin(w);
    const double a0 = 1.0 + alpha;
    double b0 = 0.0, b1 = 0.0, b2 = 0.0;
    switch (kind) {
        case BiquadKind::kLowPass:
            b0 = b2 = (1.0 - cosW) / 2.0;
            b1 = 1.0 - cosW;
            break;
        case BiquadKind::kHighPass:
            b0 = b2 = (1.0 + cosW) / 2.0;
            b1 = -(1.0 + cosW);
            break;
        case BiquadKind::kAllPass:
            b0 = 1.0 - alpha;
            b1 = -2.0 * cosW;
            b2 = 1.0 + alpha;
            break;
    }
    Biquad q;
    q.b0 = b0 / a0;
    q.b1 = b1 / a0;
    q.b2 = b2 / a0;
    q.a1 = -2.0 * cosW / a0;
    q.a2 = (1.0 - alpha) / a0;
    return q;
}

// The block form: per crossover one four-lane section for the first low and high pass and one
// for the second, the allpasses in two lanes, each lane computing what StereoBiquad::step
// computes, in the same order; the states are flushed after each sample exactly as split does.
struct IirCrossoverBlocks {
    using Lanes = IirCrossover::Lanes;
    using Quad = double __attribute__((vector_size(32)));
    using QuadBits = int64_t __attribute__((vector_size(32)));
    using Bits = int64_t __attribute__((vector_size(16)));

    struct QuadSection {
        Quad b0, b1, b2, a1, a2, z1, z2;
    };

    static void join(const StereoBiquad& low, const StereoBiquad& high, QuadSection& q) {
        auto pair = [](const Lanes& l, const Lanes& h, Quad& to) { to = Quad{l[0], l[1], h[0], h[1]}; };
        pair(low.b0, high.b0, q.b0);
        pair(low.b1, high.b1, q.b1);
        pair(low.b2, high.b2, q.b2);
        pair(low.a1, high.a1, q.a1);
        pair(low.a2, high.a2, q.a2);
        pair(low.z1, high.z1, q.z1);
        pair(low.z2, high.z2, q.z2);
    }
    static void split(const QuadSection& q, StereoBiquad& low, StereoBiquad& high) {
        low.z1 = Lanes{q.z1[0], q.z1[1]};
        low.z2 = Lanes{q.z2[0], q.z2[1]};
        high.z1 = Lanes{q.z1[2], q.z1[3]};
        high.z2 = Lanes{q.z2[2], q.z2[3]};
    }

    template <int32_t Count>
    [[gnu::always_inline]] static void run(IirCrossover& c, const Lanes* x, int32_t n, Lanes* bands) {
        constexpr int32_t last = Count - 1;
        constexpr int32_t allPasses = last * (last - 1) / 2;
        QuadSection first[last], second[last];
        StereoBiquad all[allPasses > 0 ? allPasses : 1];
        for (int32_t i = 0, a = 0; i < last; ++i) {
            join(c.lowPass[i][0], c.highPass[i][0], first[i]);
            join(c.lowPass[i][1], c.highPass[i][1], second[i]);
            for (int32_t j = i + 1; j < last; ++j) all[a++] = c.allPass[i][j];
        }
        const Quad limit4 = {1e-30, 1e-30, 1e-30, 1e-30};
        // Results through references: no function here returns a four-lane vector, whose ABI
        // would depend on the target.
        auto magnitude4 = [](const Quad& v, Quad& m) { m = Quad(QuadBits(v) & 0x7fffffffffffffff); };
        auto magnitude2 = [](const Lanes& v) { return Lanes(Bits(v) & 0x7fffffffffffffff); };
        auto step4 = [](QuadSection& q, const Quad& in, Quad& out) {
            const Quad y = q.b0 * in + q.z1;
            q.z1 = q.b1 * in - q.a1 * y + q.z2;
            q.z2 = q.b2 * in - q.a2 * y;
            out = y;
        };
        for (int32_t t = 0; t < n; ++t) {
            Lanes* out = bands + static_cast<std::ptrdiff_t>(t) * Count;
            Lanes v = x[t];
            Quad small4 = {1.0, 1.0, 1.0, 1.0};
            Lanes small2 = {1.0, 1.0};
            for (int32_t i = 0, a = 0; i < last; ++i) {
                Quad q = {v[0], v[1], v[0], v[1]};
                step4(first[i], q, q);
                step4(second[i], q, q);
                for (const QuadSection* s : {&first[i], &second[i]}) {
                    Quad m1, m2;
                    magnitude4(s->z1, m1);
                    magnitude4(s->z2, m2);
                    small4 = small4 < m1 ? small4 : m1;
                    small4 = small4 < m2 ? small4 : m2;
                }
                Lanes y = {q[0], q[1]};
                v = Lanes{q[2], q[3]};
                for (int32_t j = i + 1; j < last; ++j, ++a) {
                    y = all[a].step(y);
                    const Lanes m1 = magnitude2(all[a].z1), m2 = magnitude2(all[a].z2);
                    small2 = small2 < m1 ? small2 : m1;
                    small2 = small2 < m2 ? small2 : m2;
                }
                out[i] = y;
            }
            out[last] = v;
            const Lanes small = Lanes{small4[0], small4[1]} < Lanes{small4[2], small4[3]} ? Lanes{small4[0], small4[1]}
                                                                                       : Lanes{small4[2], small4[3]};
            if (StereoBiquad::tiny(small < small2 ? small : small2)) [[unlikely]] {
                for (int32_t i = 0; i < last; ++i)
                    for (QuadSection* s : {&first[i], &second[i]}) {
                        Quad m1, m2;
                        magnitude4(s->z1, m1);
                        magnitude4(s->z2, m2);
                        s->z1 = Quad(QuadBits(s->z1) & ~QuadBits(m1 < limit4));
                        s->z2 = Quad(QuadBits(s->z2) & ~QuadBits(m2 < limit4));
                    }
                for (int32_t a = 0; a < allPasses; ++a) all[a].flushTinyStates();
            }
        }
        for (int32_t i = 0, a = 0; i < last; ++i) {
            split(first[i], c.lowPass[i][0], c.highPass[i][0]);
            split(second[i], c.lowPass[i][1], c.highPass[i][1]);
            for (int32_t j = i + 1; j < last; ++j) c.allPass[i][j] = all[a++];
        }
    }

    template <int32_t Count>
    static void portable(IirCrossover& c, const Lanes* x, int32_t n, Lanes* bands) {
        run<Count>(c, x, n, bands);
    }
    template <int32_t Count>
    __attribute__((target("avx"))) static void avx(IirCrossover& c, const Lanes* x, int32_t n, Lanes* bands) {
        run<Count>(c, x, n, bands);
    }
};

void IirCrossover::processBlock(const Lanes* x, int32_t n, Lanes* bands) {
    if (count >= 2 && count <= 4 && blockKernels[count - 2]) return blockKernels[count - 2](*this, x, n, bands);
    for (int32_t t = 0; t < n; ++t) process(x[t], bands + static_cast<std::ptrdiff_t>(t) * count);
}

void IirCrossover::prepare(double rate, bool baselineKernel) {
    __builtin_cpu_init();
    if (!baselineKernel && __builtin_cpu_supports("avx"))
        blockKernels = {IirCrossoverBlocks::avx<2>, IirCrossoverBlocks::avx<3>, IirCrossoverBlocks::avx<4>};
    else
        blockKernels = {IirCrossoverBlocks::portable<2>, IirCrossoverBlocks::portable<3>, IirCrossoverBlocks::portable<4>};
    sampleRate = rate > 0.0 ? rate : 48000.0;
    const std::array<double, kMaxCrossovers> current = sanitized;
    design(count, current.data());
    reset();
}

void IirCrossover::design(int32_t bands, const double* crossovers) {
    count = std::clamp(bands, 1, kMaxBands);
    sanitizeCrossovers(count, crossovers, sanitized.data(), sampleRate);
    for (int32_t i = 0; i + 1 < count; ++i) {
        const Biquad low = designBiquad(BiquadKind::kLowPass, sanitized[i], sampleRate);
        const Biquad high = designBiquad(BiquadKind::kHighPass, sanitized[i], sampleRate);
        const Biquad all = designBiquad(BiquadKind::kAllPass, sanitized[i], sampleRate);
        for (StereoBiquad& s : lowPass[i]) s.setCoefficients(low);
        for (StereoBiquad& s : highPass[i]) s.setCoefficients(high);
        for (auto& band : allPass) band[i].setCoefficients(all);
    }
}

void IirCrossover::flushTinyStates() {
    for (int32_t i = 0; i + 1 < count; ++i) {
        for (StereoBiquad& s : lowPass[i]) s.flushTinyStates();
        for (StereoBiquad& s : highPass[i]) s.flushTinyStates();
        for (int32_t j = i + 1; j + 1 < count; ++j) allPass[i][j].flushTinyStates();
    }
}

void IirCrossover::reset() {
    for (auto& pair : lowPass)
        for (StereoBiquad& s : pair) s.reset();
    for (auto& pair : highPass)
        for (StereoBiquad& s : pair) s.reset();
    for (auto& band : allPass)
        for (StereoBiquad& s : band) s.reset();
}

}  // namespace BrevaneQZ

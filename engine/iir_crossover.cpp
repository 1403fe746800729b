#include "iir_crossover.h"

#include <algorithm>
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
        case BiquadKind::LowPass:
            b0 = b2 = (1.0 - cosW) / 2.0;
            b1 = 1.0 - cosW;
            break;
        case BiquadKind::HighPass:
            b0 = b2 = (1.0 + cosW) / 2.0;
            b1 = -(1.0 + cosW);
            break;
        case BiquadKind::AllPass:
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

void IirCrossover::prepare(double rate) {
    sampleRate = rate > 0.0 ? rate : 48000.0;
    const std::array<double, kMaxCrossovers> current = sanitized;
    design(count, current.data());
    clear();
}

void IirCrossover::design(int32_t bands, const double* crossovers) {
    count = std::clamp(bands, 1, kMaxBands);
    sanitizeCrossovers(count, crossovers, sanitized.data(), sampleRate);
    for (int32_t i = 0; i + 1 < count; ++i) {
        const Biquad low = designBiquad(BiquadKind::LowPass, sanitized[i], sampleRate);
        const Biquad high = designBiquad(BiquadKind::HighPass, sanitized[i], sampleRate);
        const Biquad all = designBiquad(BiquadKind::AllPass, sanitized[i], sampleRate);
        for (StereoBiquad& s : lowPass[i]) s.setCoefficients(low);
        for (StereoBiquad& s : highPass[i]) s.setCoefficients(high);
        for (auto& band : allPass) band[i].setCoefficients(all);
    }
}

void IirCrossover::clear() {
    for (auto& pair : lowPass)
        for (StereoBiquad& s : pair) s.clear();
    for (auto& pair : highPass)
        for (StereoBiquad& s : pair) s.clear();
    for (auto& band : allPass)
        for (StereoBiquad& s : band) s.clear();
}

}  // namespace BrevaneQZ

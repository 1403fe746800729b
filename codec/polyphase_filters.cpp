#include "polyphase_filters.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace BrevaneQZ::Codec {

namespace {

constexpr double kCutoff = 0.9536;
constexpr double kBeta = 7.857;

// Modified Bessel function of the first kind, order 0, from its power series.
double besselI0(double x) {
    double sum = 1.0;
    double term = 1.0;
    const double half = x * 0.5;
    for (int m = 1; m < 300; ++m) {
        term *= (half / m) * (half / m);
        sum += term;
        if (term < 1e-17 * sum) break;
    }
    return sum;
}

}  // namespace

std::vector<double> designCodecLowPass(int32_t factor) {
    const int32_t n = 108 * factor + 1;
    const double centre = 54.0 * factor;
    const double fc = kCutoff / factor;
    const double i0Beta = besselI0(kBeta);
    std::vector<double> h(static_cast<size_t>(n));
    double sum = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        const double e = i - centre;
        const double s = e == 0.0 ? fc : std::sin(std::numbers::pi * fc * e) / (std::numbers::pi * e);
        const double r = e / centre;
        const double w = besselI0(kBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0Beta;
        h[static_cast<size_t>(i)] = w * s;
        sum += w * s;
    }
    for (double& v : h) v /= sum;
    return h;
}

void PolyphaseDecimator::prepare(int32_t factor) {
    k = std::max(factor, 1);
    if (k < 2) {
        taps = 0;
        coefficients.clear();
        historyLeft.clear();
        historyRight.clear();
    } else {
        coefficients = designCodecLowPass(k);
        taps = static_cast<int32_t>(coefficients.size());
        historyLeft.assign(2 * static_cast<size_t>(taps), 0.0f);
        historyRight.assign(2 * static_cast<size_t>(taps), 0.0f);
    }
    reset();
}

void PolyphaseDecimator::reset() {
    std::fill(historyLeft.begin(), historyLeft.end(), 0.0f);
    std::fill(historyRight.begin(), historyRight.end(), 0.0f);
    pos = 0;
    phase = 0;
}

bool PolyphaseDecimator::push(float left, float right, float& outLeft, float& outRight) {
    if (k < 2) {
        outLeft = left;
        outRight = right;
        return true;
    }
    historyLeft[static_cast<size_t>(pos)] = historyLeft[static_cast<size_t>(pos + taps)] = left;
    historyRight[static_cast<size_t>(pos)] = historyRight[static_cast<size_t>(pos + taps)] = right;
    pos = pos + 1 == taps ? 0 : pos + 1;
    const bool produce = phase == 0;
    phase = phase + 1 == k ? 0 : phase + 1;
    if (!produce) return false;
    // Oldest first against h[N-1] .. h[0].
    const float* l = historyLeft.data() + pos;
    const float* r = historyRight.data() + pos;
    const double* h = coefficients.data();
    double sumL = 0.0, sumR = 0.0;
    for (int32_t i = 0; i < taps; ++i) {
        const double c = h[taps - 1 - i];
        sumL += l[i] * c;
        sumR += r[i] * c;
    }
    outLeft = static_cast<float>(sumL);
    outRight = static_cast<float>(sumR);
    return true;
}

void PolyphaseInterpolator::prepare(int32_t factor) {
    k = std::max(factor, 1);
    if (k < 2) {
        tapsPerPhase = 0;
        table.clear();
        historyLeft.clear();
        historyRight.clear();
    } else {
        const std::vector<double> h = designCodecLowPass(k);
        const auto n = static_cast<int32_t>(h.size());
        tapsPerPhase = (n + k - 1) / k;
        table.assign(static_cast<size_t>(k) * static_cast<size_t>(tapsPerPhase), 0.0);
        for (int32_t j = 0; j < k; ++j)
            for (int32_t t = 0; t < tapsPerPhase; ++t)
                if (j + t * k < n)
                    table[static_cast<size_t>(j * tapsPerPhase + t)] = k * h[static_cast<size_t>(j + t * k)];
        historyLeft.assign(2 * static_cast<size_t>(tapsPerPhase), 0.0f);
        historyRight.assign(2 * static_cast<size_t>(tapsPerPhase), 0.0f);
    }
    reset();
}

void PolyphaseInterpolator::reset() {
    std::fill(historyLeft.begin(), historyLeft.end(), 0.0f);
    std::fill(historyRight.begin(), historyRight.end(), 0.0f);
    pos = 0;
}

void PolyphaseInterpolator::push(float left, float right, float* outLeft, float* outRight) {
    if (k < 2) {
        outLeft[0] = left;
        outRight[0] = right;
        return;
    }
    const int32_t c = tapsPerPhase;
    historyLeft[static_cast<size_t>(pos)] = historyLeft[static_cast<size_t>(pos + c)] = left;
    historyRight[static_cast<size_t>(pos)] = historyRight[static_cast<size_t>(pos + c)] = right;
    pos = pos + 1 == c ? 0 : pos + 1;
    // The t-th newest sample sits at pos + c - 1 - t.
    const float* l = historyLeft.data() + pos + c - 1;
    const float* r = historyRight.data() + pos + c - 1;
    for (int32_t j = 0; j < k; ++j) {
        const double* row = table.data() + static_cast<size_t>(j * c);
        double sumL = 0.0, sumR = 0.0;
        for (int32_t t = 0; t < c; ++t) {
            sumL += l[-t] * row[t];
            sumR += r[-t] * row[t];
        }
        outLeft[j] = static_cast<float>(sumL);
        outRight[j] = static_cast<float>(sumR);
    }
}

}  // namespace BrevaneQZ::Codec

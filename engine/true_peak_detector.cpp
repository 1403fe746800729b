#include "true_peak_detector.h"

#include <cmath>
#include <cstring>

namespace BrevaneQZ {
namespace {

// Modified Bessel function of the first kind, order 0, by its power series.
double besselI0(double x) {
    const double y = x * x / 4.0;
    double sum = 1.0;
    double term = 1.0;
    for (int m = 1; m <= 200; ++m) {
        term *= y / (static_cast<double>(m) * m);
        if (term < 1e-17 * sum) break;
        sum += term;
    }
    return sum;
}

TruePeakTable buildTable() {
    constexpr double kPi = 3.14159265358979323846;
    constexpr double kBeta = 5.0;
    TruePeakTable table{};
    const double i0Beta = besselI0(kBeta);
    for (int p = 0; p < kTruePeakPhases; ++p) {
        auto& row = table[static_cast<size_t>(p)];
        double sum = 0.0;
        for (int k = 0; k < kTruePeakTaps; ++k) {
            // Distance of the tap from the interpolated point in quarter samples; never 0.
            const double c = 93.0 + p - 4.0 * k;
            const double sinc = std::sin(c * kPi / 4.0) / (c * kPi / 4.0);
            const double r = c / 96.0;
            const double w = besselI0(kBeta * std::sqrt(std::fmax(0.0, 1.0 - r * r))) / i0Beta;
            row[static_cast<size_t>(k)] = sinc * w;
            sum += row[static_cast<size_t>(k)];
        }
        for (double& h : row) h /= sum;  // unity gain at DC for every phase
    }
    return table;
}

using Double2 = double __attribute__((vector_size(16)));
using Double4 = double __attribute__((vector_size(32)));

Double2 load2(const double* p) {
    Double2 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

__attribute__((target("avx"))) Double4 load4(const double* p) {
    Double4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

// Every phase is summed in four lanes, tap k into lane k mod 4, and the lanes are added as
// (0 + 2) + (1 + 3): four short dependency chains instead of one long one. Two-lane vectors take
// lanes 0-1 and 2-3, four-lane vectors all four, and the pair kernel runs both detectors side by
// side, so every path gives the same bits.
struct TruePeakKernels {
    static const double* push(TruePeakDetector& d, double x) {
        d.history[d.writeIndex] = x;
        d.history[d.writeIndex + kTruePeakTaps] = x;
        d.writeIndex = d.writeIndex + 1 == kTruePeakTaps ? 0 : d.writeIndex + 1;
        const double* window = d.history + d.writeIndex;  // oldest first, window[47] is x
        d.delayed = window[kTruePeakTaps - 1 - kTruePeakDelay];
        return window;
    }

    static double lanes(Double2 low, Double2 high) {
        const Double2 s = low + high;
        return s[0] + s[1];
    }

    static void finish(TruePeakDetector& d, double p0, double p1, double p2) {
        d.phases = {p0, p1, p2};
        d.peakValue = maxOf(maxOf(std::fabs(p0), std::fabs(p1)), std::fabs(p2));
    }

    static void single(TruePeakDetector& d, double x) {
        const double* w = push(d, x);
        const TruePeakTable& h = *d.table;
        Double2 lo0 = {0.0, 0.0}, hi0 = lo0, lo1 = lo0, hi1 = lo0, lo2 = lo0, hi2 = lo0;
        for (size_t k = 0; k < kTruePeakTaps; k += 4) {
            const Double2 vlo = load2(w + k), vhi = load2(w + k + 2);
            lo0 += load2(&h[0][k]) * vlo;
            hi0 += load2(&h[0][k + 2]) * vhi;
            lo1 += load2(&h[1][k]) * vlo;
            hi1 += load2(&h[1][k + 2]) * vhi;
            lo2 += load2(&h[2][k]) * vlo;
            hi2 += load2(&h[2][k + 2]) * vhi;
        }
        finish(d, lanes(lo0, hi0), lanes(lo1, hi1), lanes(lo2, hi2));
    }

    static void pairPortable(TruePeakDetector& a, TruePeakDetector& b, double xa, double xb) {
        single(a, xa);
        single(b, xb);
    }

    __attribute__((target("avx"))) static double lanes4(Double4 v) {
        return lanes(__builtin_shufflevector(v, v, 0, 1), __builtin_shufflevector(v, v, 2, 3));
    }

    __attribute__((target("avx"))) static void pairAvx(TruePeakDetector& a, TruePeakDetector& b,
                                                        double xa, double xb) {
        const double* wa = push(a, xa);
        const double* wb = push(b, xb);
        const TruePeakTable& h = *a.table;
        Double4 a0 = {0.0, 0.0, 0.0, 0.0}, a1 = a0, a2 = a0, b0 = a0, b1 = a0, b2 = a0;
        for (size_t k = 0; k < kTruePeakTaps; k += 4) {
            const Double4 va = load4(wa + k), vb = load4(wb + k);
            const Double4 h0 = load4(&h[0][k]), h1 = load4(&h[1][k]), h2 = load4(&h[2][k]);
            a0 += h0 * va;
            b0 += h0 * vb;
            a1 += h1 * va;
            b1 += h1 * vb;
            a2 += h2 * va;
            b2 += h2 * vb;
        }
        finish(a, lanes4(a0), lanes4(a1), lanes4(a2));
        finish(b, lanes4(b0), lanes4(b1), lanes4(b2));
    }

    using Pair = void (*)(TruePeakDetector&, TruePeakDetector&, double, double);
    static Pair pickPair() {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx") ? pairAvx : pairPortable;
    }
};

const TruePeakTable& truePeakTable() {
    static const TruePeakTable table = buildTable();
    return table;
}

TruePeakDetector::TruePeakDetector() : table(&truePeakTable()) { reset(); }

void TruePeakDetector::reset() {
    std::memset(history, 0, sizeof history);
    writeIndex = 0;
    delayed = 0.0;
    peakValue = 0.0;
    phases = {0.0, 0.0, 0.0};
}

void TruePeakDetector::process(double x) { TruePeakKernels::single(*this, x); }

void TruePeakDetector::processPair(TruePeakDetector& a, TruePeakDetector& b, double xa, double xb) {
    static const TruePeakKernels::Pair kernel = TruePeakKernels::pickPair();
    kernel(a, b, xa, xb);
}

StereoTruePeaks stereoTruePeaks(const TruePeakDetector& left, const TruePeakDetector& right) {
    StereoTruePeaks out;
    auto take = [&out](double l, double r) {
        out.mid = maxOf(out.mid, std::fabs(l + r) * 0.5);
        out.side = maxOf(out.side, std::fabs(l - r) * 0.5);
        out.channel = maxOf(out.channel, maxOf(std::fabs(l), std::fabs(r)));
    };
    take(left.delayedSample(), right.delayedSample());
    for (int p = 0; p < kTruePeakPhases; ++p) take(left.phase(p), right.phase(p));
    return out;
}

}  // namespace BrevaneQZ

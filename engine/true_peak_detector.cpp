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

}  // namespace

// Every phase is summed two taps at a time: even taps in one lane, odd taps in the other, the
// lanes added at the end. The pair kernel runs the same lanes for both detectors side by side,
// so it reproduces the single-detector sums bit for bit.
struct TruePeakKernels {
    static const double* push(TruePeakDetector& d, double x) {
        d.history[d.writeIndex] = x;
        d.history[d.writeIndex + kTruePeakTaps] = x;
        d.writeIndex = d.writeIndex + 1 == kTruePeakTaps ? 0 : d.writeIndex + 1;
        const double* window = d.history + d.writeIndex;  // oldest first, window[47] is x
        d.delayed = window[kTruePeakTaps - 1 - kTruePeakDelay];
        return window;
    }

    static void finish(TruePeakDetector& d, double p0, double p1, double p2) {
        d.phases = {p0, p1, p2};
        d.peakValue = std::fmax(std::fmax(std::fabs(p0), std::fabs(p1)), std::fabs(p2));
    }

    static void single(TruePeakDetector& d, double x) {
        const double* w = push(d, x);
        const TruePeakTable& h = *d.table;
        Double2 acc0 = {0.0, 0.0}, acc1 = acc0, acc2 = acc0;
        for (int k = 0; k < kTruePeakTaps; k += 2) {
            const Double2 v = load2(w + k);
            acc0 += load2(&h[0][static_cast<size_t>(k)]) * v;
            acc1 += load2(&h[1][static_cast<size_t>(k)]) * v;
            acc2 += load2(&h[2][static_cast<size_t>(k)]) * v;
        }
        finish(d, acc0[0] + acc0[1], acc1[0] + acc1[1], acc2[0] + acc2[1]);
    }

    static void pairPortable(TruePeakDetector& a, TruePeakDetector& b, double xa, double xb) {
        single(a, xa);
        single(b, xb);
    }

    // Lanes: a even, a odd, b even, b odd.
    __attribute__((target("avx"))) static void pairAvx(TruePeakDetector& a, TruePeakDetector& b,
                                                        double xa, double xb) {
        const double* wa = push(a, xa);
        const double* wb = push(b, xb);
        const TruePeakTable& h = *a.table;
        Double4 acc0 = {0.0, 0.0, 0.0, 0.0}, acc1 = acc0, acc2 = acc0;
        for (int k = 0; k < kTruePeakTaps; k += 2) {
            const Double4 v = __builtin_shufflevector(load2(wa + k), load2(wb + k), 0, 1, 2, 3);
            const Double2 h0 = load2(&h[0][static_cast<size_t>(k)]);
            const Double2 h1 = load2(&h[1][static_cast<size_t>(k)]);
            const Double2 h2 = load2(&h[2][static_cast<size_t>(k)]);
            acc0 += __builtin_shufflevector(h0, h0, 0, 1, 0, 1) * v;
            acc1 += __builtin_shufflevector(h1, h1, 0, 1, 0, 1) * v;
            acc2 += __builtin_shufflevector(h2, h2, 0, 1, 0, 1) * v;
        }
        finish(a, acc0[0] + acc0[1], acc1[0] + acc1[1], acc2[0] + acc2[1]);
        finish(b, acc0[2] + acc0[3], acc1[2] + acc1[3], acc2[2] + acc2[3]);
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
        out.mid = std::fmax(out.mid, std::fabs(l + r) * 0.5);
        out.side = std::fmax(out.side, std::fabs(l - r) * 0.5);
        out.channel = std::fmax(out.channel, std::fmax(std::fabs(l), std::fabs(r)));
    };
    take(left.delayedSample(), right.delayedSample());
    for (int p = 0; p < kTruePeakPhases; ++p) take(left.phase(p), right.phase(p));
    return out;
}

}  // namespace BrevaneQZ

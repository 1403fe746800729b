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
using Double8 = double __attribute__((vector_size(64)));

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
__attribute__((target("avx512f"))) Double8 load8(const double* p) {
    Double8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The lanes in reverse order.
Double2 reversed(Double2 v) { return Double2{v[1], v[0]}; }
__attribute__((target("avx"))) Double4 reversed(Double4 v) { return __builtin_shufflevector(v, v, 3, 2, 1, 0); }
__attribute__((target("avx512f"))) Double8 reversed(Double8 v) {
    return __builtin_shufflevector(v, v, 7, 6, 5, 4, 3, 2, 1, 0);
}

double sumLanes(Double2 v) { return v[0] + v[1]; }
__attribute__((target("avx"))) double sumLanes(Double4 v) {
    return sumLanes(Double2{v[0], v[1]} + Double2{v[2], v[3]});
}
__attribute__((target("avx512f"))) double sumLanes(Double8 v) {
    return sumLanes(Double4{v[0], v[1], v[2], v[3]} + Double4{v[4], v[5], v[6], v[7]});
}

}  // namespace

// Every sum is taken in eight lanes, tap k into lane k mod 8, and the lanes are added pairwise
// as a tree: (0 + 4, 1 + 5, 2 + 6, 3 + 7), then (0 + 2, 1 + 3), then the last two. Short
// dependency chains, and one result whichever vector width computes it, so every kernel gives the
// same bits. The taps are folded (TruePeakFoldedTable), 24 to a sum. Each lane starts from its
// first product rather than from zero: that saves an add per lane and could only flip the sign
// of a zero sum, which every reader takes through fabs.
struct TruePeakKernels {
    using FoldedTable = TruePeakFoldedTable;

    // The window of the step about to run, oldest first. Its newest entry, window[47], still holds
    // the sample 48 steps back: the kernels take x from a register instead and store it only after
    // their loads, so no load waits on a store to the same place.
    static const double* window(const TruePeakDetector& d) {
        return d.history + (d.writeIndex + 1 == kTruePeakTaps ? 0 : d.writeIndex + 1);
    }

    // Taps of each folded sum.
    static constexpr size_t kFolded = kTruePeakTaps / 2;

    template <class V>
    [[gnu::always_inline]] static void accumulate(V& sum, const V& term, bool first) {
        sum = first ? term : sum + term;
    }

    static void store(TruePeakDetector& d, double x) {
        d.history[d.writeIndex] = x;
        d.history[d.writeIndex + kTruePeakTaps] = x;
        d.writeIndex = d.writeIndex + 1 == kTruePeakTaps ? 0 : d.writeIndex + 1;
    }

    static void finish(TruePeakDetector& d, const double* w, double x, double p0, double p1, double p2) {
        d.delayed = w[kTruePeakTaps - 1 - kTruePeakDelay];
        store(d, x);
        d.phases = {p0, p1, p2};
        d.peakValue = maxOf(maxOf(std::fabs(p0), std::fabs(p1)), std::fabs(p2));
    }

    // The three folded sums, in the table's row order, to the three phases.
    static void finishFolded(TruePeakDetector& d, const double* w, double x, double a, double s, double b) {
        finish(d, w, x, a + b, s, a - b);
    }

    static void portable(TruePeakDetector& d, double x) {
        const double* w = window(d);
        const FoldedTable& h = *d.table;
        Double2 acc[3][4] = {};  // every lane is first assigned, not added to
        for (size_t k = 0; k < kFolded; k += 8) {
            for (size_t q = 0; q < 4; ++q) {
                const size_t j = k + 2 * q;
                const Double2 v = load2(w + j);
                Double2 mirror = reversed(load2(w + kTruePeakTaps - 2 - j));
                if (j == 0) mirror[0] = x;
                const Double2 sum = v + mirror;
                accumulate(acc[0][q], load2(&h[0][j]) * sum, k == 0);
                accumulate(acc[1][q], load2(&h[1][j]) * sum, k == 0);
                accumulate(acc[2][q], load2(&h[2][j]) * (v - mirror), k == 0);
            }
        }
        auto phase = [&](size_t p) { return sumLanes((acc[p][0] + acc[p][2]) + (acc[p][1] + acc[p][3])); };
        finishFolded(d, w, x, phase(0), phase(1), phase(2));
    }

    __attribute__((target("avx"))) static void avx(TruePeakDetector& d, double x) {
        const double* w = window(d);
        const FoldedTable& h = *d.table;
        Double4 acc[3][2] = {};
        for (size_t k = 0; k < kFolded; k += 8) {
            const Double4 lo = load4(w + k);
            const Double4 hi = load4(w + k + 4);
            Double4 mirrorLo = reversed(load4(w + kTruePeakTaps - 4 - k));
            if (k == 0) mirrorLo[0] = x;
            const Double4 mirrorHi = reversed(load4(w + kTruePeakTaps - 8 - k));
            const Double4 sumLo = lo + mirrorLo, sumHi = hi + mirrorHi;
            for (size_t p : {0, 1}) {
                accumulate(acc[p][0], load4(&h[p][k]) * sumLo, k == 0);
                accumulate(acc[p][1], load4(&h[p][k + 4]) * sumHi, k == 0);
            }
            accumulate(acc[2][0], load4(&h[2][k]) * (lo - mirrorLo), k == 0);
            accumulate(acc[2][1], load4(&h[2][k + 4]) * (hi - mirrorHi), k == 0);
        }
        finishFolded(d, w, x, sumLanes(acc[0][0] + acc[0][1]), sumLanes(acc[1][0] + acc[1][1]),
                     sumLanes(acc[2][0] + acc[2][1]));
    }

    __attribute__((target("avx512f"))) static void avx512(TruePeakDetector& d, double x) {
        const double* w = window(d);
        const FoldedTable& h = *d.table;
        Double8 acc[3] = {};
        for (size_t k = 0; k < kFolded; k += 8) {
            const Double8 v = load8(w + k);
            Double8 mirror = reversed(load8(w + kTruePeakTaps - 8 - k));
            if (k == 0) mirror[0] = x;
            const Double8 sum = v + mirror;
            accumulate(acc[0], load8(&h[0][k]) * sum, k == 0);
            accumulate(acc[1], load8(&h[1][k]) * sum, k == 0);
            accumulate(acc[2], load8(&h[2][k]) * (v - mirror), k == 0);
        }
        finishFolded(d, w, x, sumLanes(acc[0]), sumLanes(acc[1]), sumLanes(acc[2]));
    }

    // The block kernels keep the step kernels' sums: eight accumulators per phase, tap k into
    // accumulator k mod 8, added as the same tree; only each vector lane holds another output.
    template <class V>
    [[gnu::always_inline]] static void blockSums(const double* buf, int32_t n, const FoldedTable& h,
                                                 TruePeakPoints& out) {
        constexpr int32_t width = sizeof(V) / sizeof(double);
        // Memory through memcpy and sums into memory: no function here passes a vector by value,
        // which would depend on the target.
        auto sumTree = [](double* to, const V* a) {
            const V s = ((a[0] + a[4]) + (a[2] + a[6])) + ((a[1] + a[5]) + (a[3] + a[7]));
            std::memcpy(to, &s, sizeof s);
        };
        for (int32_t t = 0; t < n; t += width) {
            const double* w = buf + t;
            V v;
            alignas(64) double sums[kTruePeakPhases][sizeof(V) / sizeof(double)];
#pragma GCC unroll 3
            for (size_t p = 0; p < kTruePeakPhases; ++p) {
                V a[8];
#pragma GCC unroll 24
                for (size_t k = 0; k < kFolded; ++k) {
                    V mirror;
                    std::memcpy(&v, w + k, sizeof v);
                    std::memcpy(&mirror, w + kTruePeakTaps - 1 - k, sizeof mirror);
                    const V term = h[p][k] * (p == 2 ? v - mirror : v + mirror);
                    a[k % 8] = k < 8 ? term : a[k % 8] + term;
                }
                sumTree(sums[p], a);
            }
            V sA, sB;
            std::memcpy(&sA, sums[0], sizeof sA);
            std::memcpy(&sB, sums[2], sizeof sB);
            const V p0 = sA + sB, p2 = sA - sB;
            std::memcpy(&out.phases[0][static_cast<size_t>(t)], &p0, sizeof p0);
            std::memcpy(&out.phases[1][static_cast<size_t>(t)], sums[1], sizeof p0);
            std::memcpy(&out.phases[2][static_cast<size_t>(t)], &p2, sizeof p2);
            std::memcpy(&out.delayed[static_cast<size_t>(t)], w + kTruePeakTaps - 1 - kTruePeakDelay, sizeof v);
        }
        // The true peaks as TruePeakDetector::truePeak takes them, lane by lane.
        typedef int64_t Bits __attribute__((vector_size(sizeof(V))));
        auto magnitude = [](const double* p, V& m) {
            std::memcpy(&m, p, sizeof m);
            m = V(Bits(m) & 0x7fffffffffffffff);
        };
        auto larger = [](V& a, const V& b) { a = a > b ? a : b; };
        for (size_t t = 0; t < static_cast<size_t>(n); t += width) {
            V p0, p1, p2, d;
            magnitude(&out.phases[0][t], p0);
            magnitude(&out.phases[1][t], p1);
            magnitude(&out.phases[2][t], p2);
            magnitude(&out.delayed[t], d);
            larger(p0, p1);
            larger(p0, p2);
            larger(d, p0);
            std::memcpy(&out.truePeaks[t], &d, sizeof d);
        }
    }

    // The window of each step is 48 entries of one line: the 47 inputs before the block, then the
    // block, zeros after it up to a whole vector.
    template <class V>
    [[gnu::always_inline]] static void runBlock(TruePeakDetector& d, const double* x, int32_t n, TruePeakPoints& out) {
        constexpr size_t kept = kTruePeakTaps - 1;
        n = n < 0 ? 0 : n > kTruePeakBlock ? kTruePeakBlock : n;
        const auto count = static_cast<size_t>(n);
        alignas(64) double line[kept + kTruePeakBlock];
        std::memcpy(line, window(d), kept * sizeof(double));
        std::memcpy(line + kept, x, count * sizeof(double));
        std::memset(line + kept + count, 0, (kTruePeakBlock - count) * sizeof(double));
        blockSums<V>(line, n, *d.table, out);
        if (n == 0) return;
        // As after the last step: the ring starts at 0 with the newest 47 inputs, and the slot the
        // next step writes holds the one before them.
        std::memcpy(d.history, line + count, kept * sizeof(double));
        d.history[kept] = line[count - 1];
        std::memcpy(d.history + kTruePeakTaps, d.history, kTruePeakTaps * sizeof(double));
        d.writeIndex = static_cast<int32_t>(kept);
        const size_t last = count - 1;
        d.delayed = out.delayed[last];
        d.phases = {out.phases[0][last], out.phases[1][last], out.phases[2][last]};
        d.peakValue = out.peak(n - 1);
    }

    // Two lanes across time would gain nothing over the step's two lanes across taps.
    static void portableBlock(TruePeakDetector& d, const double* x, int32_t n, TruePeakPoints& out) {
        n = n < 0 ? 0 : n > kTruePeakBlock ? kTruePeakBlock : n;
        for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
            portable(d, x[i]);
            out.delayed[i] = d.delayed;
            for (size_t p = 0; p < kTruePeakPhases; ++p) out.phases[p][i] = d.phases[p];
            out.truePeaks[i] = d.truePeak();
        }
    }
    __attribute__((target("avx"))) static void avxBlock(TruePeakDetector& d, const double* x, int32_t n,
                                                        TruePeakPoints& out) {
        runBlock<Double4>(d, x, n, out);
    }
    __attribute__((target("avx512f"))) static void avx512Block(TruePeakDetector& d, const double* x, int32_t n,
                                                               TruePeakPoints& out) {
        runBlock<Double8>(d, x, n, out);
    }

    static bool supported(TruePeakKernel k) {
        __builtin_cpu_init();
        switch (k) {
            case TruePeakKernel::kPortable: return true;
            case TruePeakKernel::kAvx: return __builtin_cpu_supports("avx");
            case TruePeakKernel::kAvx512: return __builtin_cpu_supports("avx512f");
        }
        return false;
    }
    static TruePeakKernel usable(TruePeakKernel k) { return supported(k) ? k : TruePeakKernel::kPortable; }
    static TruePeakDetector::Step step(TruePeakKernel k) {
        k = usable(k);
        return k == TruePeakKernel::kAvx512 ? avx512 : k == TruePeakKernel::kAvx ? avx : portable;
    }
    static TruePeakDetector::BlockStep blockStep(TruePeakKernel k) {
        k = usable(k);
        return k == TruePeakKernel::kAvx512 ? avx512Block : k == TruePeakKernel::kAvx ? avxBlock : portableBlock;
    }
    static TruePeakKernel widest() {
        static const TruePeakKernel chosen = usable(supported(TruePeakKernel::kAvx512) ? TruePeakKernel::kAvx512
                                                                                        : TruePeakKernel::kAvx);
        return chosen;
    }
};

const TruePeakTable& truePeakTable() {
    static const TruePeakTable table = buildTable();
    return table;
}

namespace {
const TruePeakFoldedTable& foldedTable() {
    static const TruePeakFoldedTable folded = [] {
        const TruePeakTable& h = truePeakTable();
        TruePeakFoldedTable f{};
        for (size_t k = 0; k < kTruePeakTaps / 2; ++k) {
            const size_t m = kTruePeakTaps - 1 - k;
            f[0][k] = (h[0][k] + h[0][m]) / 2.0;
            f[1][k] = h[1][k];
            f[2][k] = (h[0][k] - h[0][m]) / 2.0;
        }
        return f;
    }();
    return folded;
}
}  // namespace

bool truePeakKernelSupported(TruePeakKernel k) { return TruePeakKernels::supported(k); }

TruePeakDetector::TruePeakDetector() : TruePeakDetector(TruePeakKernels::widest()) {}

TruePeakDetector::TruePeakDetector(TruePeakKernel k)
    : table(&foldedTable()), step(TruePeakKernels::step(k)), blockStep(TruePeakKernels::blockStep(k)) {
    reset();
}

void TruePeakDetector::reset() {
    std::memset(history, 0, sizeof history);
    writeIndex = 0;
    delayed = 0.0;
    peakValue = 0.0;
    phases = {0.0, 0.0, 0.0};
}

void TruePeakDetector::process(double x) { step(*this, x); }

void TruePeakDetector::processBlock(const double* x, int32_t n, TruePeakPoints& out) { blockStep(*this, x, n, out); }

namespace {
void takePair(StereoTruePeaks& out, double l, double r) {
    out.mid = maxOf(out.mid, std::fabs(l + r) * 0.5);
    out.side = maxOf(out.side, std::fabs(l - r) * 0.5);
    out.channel = maxOf(out.channel, maxOf(std::fabs(l), std::fabs(r)));
}
}  // namespace

StereoTruePeaks stereoTruePeaks(const TruePeakDetector& left, const TruePeakDetector& right) {
    StereoTruePeaks out;
    takePair(out, left.delayedSample(), right.delayedSample());
    for (int p = 0; p < kTruePeakPhases; ++p) takePair(out, left.phase(p), right.phase(p));
    return out;
}

StereoTruePeaks stereoTruePeaks(const TruePeakPoints& left, const TruePeakPoints& right, int i) {
    const auto k = static_cast<size_t>(i);
    StereoTruePeaks out;
    takePair(out, left.delayed[k], right.delayed[k]);
    for (size_t p = 0; p < kTruePeakPhases; ++p) takePair(out, left.phases[p][k], right.phases[p][k]);
    return out;
}

}  // namespace BrevaneQZ

#include "linear_phase_crossover.h"

#include <pffft.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace BrevaneQZ {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Sizes beyond these are refused (the crossover stays unprepared) rather than overflowing.
constexpr int32_t kMaxBlockLength = 1 << 16;
constexpr int32_t kMaxFirLength = 1 << 20;

// pffft's real transforms take multiples of 32 only; other sizes would trip its assertion.
PFFFT_Setup* newRealSetup(int32_t size) {
    return size % 32 == 0 ? pffft_new_setup(size, PFFFT_REAL) : nullptr;
}

// pffft's unordered spectrum of a real transform holds 8 complex bins in each 16 floats: real
// parts of 4, their imaginary parts, then the same for the next 4 (DC and Nyquist, both real, in
// the first place of the first two quarters). Swapping the middle quarters of every 16 floats
// puts 8 real parts and then their 8 imaginary parts side by side, and swapping again undoes it.
void swapMiddleQuarters(float* spectrum, size_t floats) {
    for (size_t g = 0; g < floats; g += 16) {
        float quarter[4];
        std::memcpy(quarter, spectrum + g + 4, sizeof quarter);
        std::memcpy(spectrum + g + 4, spectrum + g + 8, sizeof quarter);
        std::memcpy(spectrum + g + 8, quarter, sizeof quarter);
    }
}

// The partitioned convolution of one band: what clearing an accumulator and calling
// pffft_zconvolve_accumulate for partition 0, 1, ... in turn computes, each element by the same
// operations in the same order (the product re = ar br - ai bi, im = ai br + ar bi, then acc =
// product x scale + acc; DC and Nyquist as real products), but eight bins per vector with the
// accumulators kept in registers over all partitions. The spectra are in the layout
// swapMiddleQuarters makes; the sum comes out in pffft's own.
struct LinearPhaseKernels {
    using Oct = float __attribute__((vector_size(32)));

    [[gnu::always_inline]] static void load(const float* from, Oct& to) { std::memcpy(&to, from, sizeof to); }
    // 8 bins in pffft's layout: 4 real parts, their imaginary parts, the same for the next 4. Plain
    // copies of the vectors' halves, which every compiler turns into the same moves.
    [[gnu::always_inline]] static void store(const Oct& re, const Oct& im, float* to) {
        constexpr size_t half = sizeof(Oct) / 2;
        const auto* r = reinterpret_cast<const unsigned char*>(&re);
        const auto* i = reinterpret_cast<const unsigned char*>(&im);
        std::memcpy(to, r, half);
        std::memcpy(to + 4, i, half);
        std::memcpy(to + 8, r + half, half);
        std::memcpy(to + 12, i + half, half);
    }

    [[gnu::always_inline]] static void run(const float* history, int32_t newest, const float* filter, int32_t partitions,
                                           size_t floats, float scale, float* out) {
        const Oct s = {scale, scale, scale, scale, scale, scale, scale, scale};
        for (size_t g = 0; g < floats; g += 32) {
            Oct re0 = {}, im0 = {}, re1 = {}, im1 = {};
            int32_t slot = newest;
            for (int32_t q = 0; q < partitions; ++q) {
                const float* a = history + static_cast<size_t>(slot) * floats + g;
                const float* b = filter + static_cast<size_t>(q) * floats + g;
                slot = slot == 0 ? partitions - 1 : slot - 1;
                Oct ar, ai, br, bi;
                load(a, ar);
                load(a + 8, ai);
                load(b, br);
                load(b + 8, bi);
                re0 = (ar * br - ai * bi) * s + re0;
                im0 = (ai * br + ar * bi) * s + im0;
                load(a + 16, ar);
                load(a + 24, ai);
                load(b + 16, br);
                load(b + 24, bi);
                re1 = (ar * br - ai * bi) * s + re1;
                im1 = (ai * br + ar * bi) * s + im1;
            }
            store(re0, im0, out + g);
            store(re1, im1, out + g + 16);
        }
        float dc = 0.0f, nyquist = 0.0f;
        int32_t slot = newest;
        for (int32_t q = 0; q < partitions; ++q) {
            const float* a = history + static_cast<size_t>(slot) * floats;
            const float* b = filter + static_cast<size_t>(q) * floats;
            slot = slot == 0 ? partitions - 1 : slot - 1;
            dc = dc + a[0] * b[0] * scale;
            nyquist = nyquist + a[8] * b[8] * scale;
        }
        out[0] = dc;
        out[4] = nyquist;
    }

    static void portable(const float* history, int32_t newest, const float* filter, int32_t partitions, size_t floats,
                         float scale, float* out) {
        run(history, newest, filter, partitions, floats, scale, out);
    }
    __attribute__((target("avx"))) static void avx(const float* history, int32_t newest, const float* filter,
                                                   int32_t partitions, size_t floats, float scale, float* out) {
        run(history, newest, filter, partitions, floats, scale, out);
    }
};

}  // namespace

void bandMagnitudes(int32_t bands, const double* crossovers, double frequencyHz, double* out) {
    if (bands < 2) {
        out[0] = 1.0;
        return;
    }
    double highs = 1.0;  // the product of H_j so far
    for (int32_t j = 0; j + 1 < bands; ++j) {
        double low = 0.0;
        if (crossovers[j] > 0.0) {
            const double r = frequencyHz / crossovers[j];
            const double r2 = r * r;
            low = 1.0 / (1.0 + r2 * r2);
        }
        out[j] = highs * low;
        highs *= 1.0 - low;
    }
    out[bands - 1] = highs;
}

double bandMagnitude(int32_t band, int32_t bands, const double* crossovers, double frequencyHz) {
    double all[kMaxCrossoverBands];
    bands = std::clamp(bands, 1, kMaxCrossoverBands);
    bandMagnitudes(bands, crossovers, frequencyHz, all);
    return all[std::clamp(band, 0, bands - 1)];
}

void LinearPhaseCrossover::SetupDeleter::operator()(PFFFT_Setup* setup) const { pffft_destroy_setup(setup); }
void LinearPhaseCrossover::AlignedDeleter::operator()(float* buffer) const { pffft_aligned_free(buffer); }

void LinearPhaseCrossover::release() {
    blockSetup.reset();
    designSetup.reset();
    prepared = false;
}

void LinearPhaseCrossover::prepare(double rate, int32_t fir, int32_t block, bool baselineKernel) {
    release();
    __builtin_cpu_init();
    convolveKernel =
        !baselineKernel && __builtin_cpu_supports("avx") ? LinearPhaseKernels::avx : LinearPhaseKernels::portable;
    fft.reset();
    sampleRate = rate > 0.0 ? rate : 48000.0;
    blockLength = std::clamp(block, 32, kMaxBlockLength);
    fftLength = 2 * blockLength;
    // A whole number of blocks: the partitions cover every tap, so the filters stay symmetric.
    partitions = std::clamp(fir, 2 * blockLength, kMaxFirLength) / blockLength;
    firLength = partitions * blockLength;
    designLength = 2 * firLength;
    firDelay = firLength / 2 - 1;
    dryLength = blockLength + firDelay;

    const size_t b = static_cast<size_t>(blockLength);
    inputBlocks.assign(2 * b, 0.0f);
    bandOutputs.assign(2 * kMaxFiltered * b, 0.0f);
    dryDelays.assign(static_cast<size_t>(dryLength), Lanes{});
    // A Tukey window over the N - 1 taps, half of it tapered.
    window.assign(static_cast<size_t>(firLength - 1), 0.0);
    const double last = firLength - 2;
    for (size_t i = 0; i < window.size(); ++i) {
        const double x = static_cast<double>(i) / last;
        window[i] = x < 0.25 ? (1.0 + std::cos(4.0 * kPi * x - kPi)) / 2.0
                    : x <= 0.75 ? 1.0
                                : (1.0 + std::cos(4.0 * kPi * x - 3.0 * kPi)) / 2.0;
    }

    blockSetup.reset(newRealSetup(fftLength));
    designSetup.reset(newRealSetup(designLength));
    const size_t floats = (4 + 16 * partitionCount()) * fftSize() + 2 * designSize();
    if (blockSetup && designSetup) fft.reset(static_cast<float*>(pffft_aligned_malloc(floats * sizeof(float))));
    designPending = true;
    crossfadeWanted = false;
    if (!blockSetup || !designSetup || !fft) {
        release();
        fft.reset();
        clearSignal();
        return;
    }
    std::fill(fft.get(), fft.get() + floats, 0.0f);
    prepared = true;
    activeSet = 0;
    design(0);
    designPending = false;
    reset();
}

void LinearPhaseCrossover::setCrossovers(int32_t bands, const double* crossovers) {
    const int32_t n = std::clamp(bands, 1, kMaxBands);
    std::array<double, kMaxFiltered> next{};
    sanitizeCrossovers(n, crossovers, next.data(), sampleRate);
    if (n == count && next == sanitized) return;
    crossfadeWanted = n == count;
    count = n;
    sanitized = next;
    designPending = true;
}

void LinearPhaseCrossover::clearSignal() {
    std::fill(inputBlocks.begin(), inputBlocks.end(), 0.0f);
    std::fill(bandOutputs.begin(), bandOutputs.end(), 0.0f);
    std::fill(dryDelays.begin(), dryDelays.end(), Lanes{});
    spectrumSlot = 0;
    blockPosition = 0;
    dryPosition = 0;
}

// Without the FFTs only the signal buffers are cleared, so that the delayed input restarts from
// silence too.
void LinearPhaseCrossover::reset() {
    clearSignal();
    if (!prepared) return;
    std::fill(timeBuffer(0), timeBuffer(0) + 2 * fftSize(), 0.0f);
    std::fill(spectrum(0, 0), spectrum(0, 0) + 2 * partitionCount() * fftSize(), 0.0f);
    if (designPending) design(activeSet);
    designPending = crossfadeWanted = false;
}

// Each band's zero-phase target spectrum, turned into an impulse response centred at D and
// windowed, cut into P partitions of B taps, each stored as the spectrum of its zero-padded block.
// The targets of all bands are computed together and wait in the bands' filter spectra of the set
// (P x F = M floats each), which the partitions overwrite once the target has been transformed.
void LinearPhaseCrossover::design(int32_t set) {
    bandsOfSet[static_cast<size_t>(set)] = count;
    const int32_t m = designLength;
    const int32_t filtered = count - 1;
    if (filtered < 1) return;
    float* target[kMaxFiltered];
    for (int32_t band = 0; band < filtered; ++band) target[band] = filterSpectrum(set, band, 0);
    // pffft's ordered real layout: DC and Nyquist (both real) in the first two places, then bin k
    // as the complex pair at 2k, 2k + 1.
    double magnitudes[kMaxBands];
    bandMagnitudes(count, sanitized.data(), 0.0, magnitudes);
    for (int32_t band = 0; band < filtered; ++band) target[band][0] = static_cast<float>(magnitudes[band]);
    bandMagnitudes(count, sanitized.data(), sampleRate / 2.0, magnitudes);
    for (int32_t band = 0; band < filtered; ++band) target[band][1] = static_cast<float>(magnitudes[band]);
    const double binHz = sampleRate / m;
    for (int32_t k = 1; k < m / 2; ++k) {
        bandMagnitudes(count, sanitized.data(), k * binHz, magnitudes);
        for (int32_t band = 0; band < filtered; ++band) {
            target[band][2 * k] = static_cast<float>(magnitudes[band]);
            target[band][2 * k + 1] = 0.0f;
        }
    }

    float* h = designOutput();
    float* part = accumulator(0);
    // The backward transform is unnormalised: divide by M, as a multiplication where that is exact.
    const bool powerOfTwo = (m & (m - 1)) == 0;
    const double inverse = 1.0 / m;
    auto unscale = [&](float v) { return powerOfTwo ? static_cast<double>(v) * inverse : static_cast<double>(v) / m; };
    for (int32_t band = 0; band < filtered; ++band) {
        pffft_transform_ordered(designSetup.get(), target[band], h, work(), PFFFT_BACKWARD);
        for (int32_t p = 0; p < partitions; ++p) {
            std::fill(part, part + fftSize(), 0.0f);
            for (int32_t j = 0; j < blockLength; ++j) {
                const int32_t t = p * blockLength + j;
                if (t > firLength - 2) break;
                // (t - D) mod M as a non-negative index: the taps before the centre wrap around
                // (|t - D| < M, so one correction is enough).
                const int32_t index = t < firDelay ? t - firDelay + m : t - firDelay;
                part[j] = static_cast<float>(unscale(h[index]) * window[static_cast<size_t>(t)]);
            }
            pffft_transform(blockSetup.get(), part, filterSpectrum(set, band, p), work(), PFFFT_FORWARD);
            swapMiddleQuarters(filterSpectrum(set, band, p), fftSize());
        }
    }
}

// Both channels side by side: each lane computes what one channel's own loop would, in the same
// order. The samples up to the end of the block being collected go in and out, then its
// convolution runs, and so on.
void LinearPhaseCrossover::processBlock(const Lanes* x, int32_t n, Lanes* bands) {
    const int32_t filtered = count - 1;
    const size_t b = static_cast<size_t>(blockLength);
    float* const inLeft = inputBlocks.data();
    float* const inRight = inLeft + b;
    const float* const outLeft = bandOutputs.data();
    const float* const outRight = outLeft + kMaxFiltered * b;
    Lanes* const dry = dryDelays.data();
    // On locals: the stores of the samples could otherwise alias them.
    int32_t at = blockPosition, dryAt = dryPosition;
    for (int32_t t = 0; t < n;) {
        const int32_t end = std::min(n, t + blockLength - at);
        for (; t < end; ++t, ++at) {
            const Lanes in = {std::isfinite(x[t][0]) ? x[t][0] : 0.0, std::isfinite(x[t][1]) ? x[t][1] : 0.0};
            Lanes* const out = bands + static_cast<std::ptrdiff_t>(t) * count;
            inLeft[at] = static_cast<float>(in[0]);
            inRight[at] = static_cast<float>(in[1]);
            const Lanes d = dry[dryAt];
            dry[dryAt] = in;
            if (++dryAt == dryLength) dryAt = 0;
            Lanes sum = {0.0, 0.0};
            for (int32_t k = 0; k < filtered; ++k) {
                const size_t i = static_cast<size_t>(k) * b + static_cast<size_t>(at);
                const Lanes v = {outLeft[i], outRight[i]};
                out[k] = v;
                sum += v;
            }
            out[filtered] = d - sum;
        }
        if (at == blockLength) {
            at = 0;
            filterBlock();
        }
    }
    blockPosition = at;
    dryPosition = dryAt;
}

void LinearPhaseCrossover::filterBlock() {
    if (!prepared) return;
    bool crossfade = false;
    int32_t oldSet = activeSet;
    if (designPending) {
        const int32_t next = 1 - activeSet;
        design(next);
        crossfade = crossfadeWanted && bandsOfSet[static_cast<size_t>(activeSet)] == count;
        activeSet = next;
        designPending = crossfadeWanted = false;
    }

    const size_t b = static_cast<size_t>(blockLength);
    const float scale = 1.0f / static_cast<float>(fftLength);
    for (size_t c = 0; c < 2; ++c) {
        float* time = timeBuffer(c);
        std::memmove(time, time + b, b * sizeof(float));
        std::memcpy(time + b, &inputBlocks[c * b], b * sizeof(float));
        pffft_transform(blockSetup.get(), time, spectrum(c, spectrumSlot), work(), PFFFT_FORWARD);
        swapMiddleQuarters(spectrum(c, spectrumSlot), fftSize());
    }

    // acc = sum over q of the spectrum q blocks ago times partition q; its last B samples are the
    // linear part of the circular convolution.
    auto convolve = [&](size_t c, int32_t set, int32_t band, float* acc) {
        convolveKernel(spectrum(c, 0), spectrumSlot, filterSpectrum(set, band, 0), partitions, fftSize(), scale, acc);
        pffft_transform(blockSetup.get(), acc, acc, work(), PFFFT_BACKWARD);
        return acc + b;
    };
    for (size_t c = 0; c < 2; ++c) {
        for (int32_t band = 0; band + 1 < count; ++band) {
            float* out = &bandOutputs[(c * kMaxFiltered + static_cast<size_t>(band)) * b];
            const float* next = convolve(c, activeSet, band, accumulator(0));
            if (!crossfade) {
                std::memcpy(out, next, b * sizeof(float));
                continue;
            }
            const float* old = convolve(c, oldSet, band, accumulator(1));
            for (size_t j = 0; j < b; ++j) {
                const double w = (static_cast<double>(j) + 0.5) / static_cast<double>(b);
                out[j] = static_cast<float>(old[j] + w * (next[j] - old[j]));
            }
        }
    }
    spectrumSlot = (spectrumSlot + 1) % partitions;
}

}  // namespace BrevaneQZ

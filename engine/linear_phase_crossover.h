#pragma once
// The linear-phase crossover: every band but the top one is a windowed FIR of Linkwitz-Riley-like
// magnitude and zero phase, delayed by half its span; the top band is the delayed input minus the
// others, so the bands always add up to the delayed input. The filters run as uniformly
// partitioned FFT convolution (overlap-save) one block behind the input; a crossover move is
// designed into the second filter set and crossfaded over one block.

#include "crossover_frequencies.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

struct PFFFT_Setup;

namespace BrevaneQZ {

// Magnitude of band b of n at f Hz for the crossovers c: with L_j = 1 / (1 + (f / c_j)^4) and
// H_j = 1 - L_j, the product of H_j over j < b, times L_b below the top band. The n bands add
// up to 1 at every frequency. bandMagnitudes gives all n (1..8) at once.
double bandMagnitude(int32_t band, int32_t bands, const double* crossovers, double frequencyHz);
void bandMagnitudes(int32_t bands, const double* crossovers, double frequencyHz, double* out);

class LinearPhaseCrossover {
public:
    static constexpr int32_t kMaxBands = kMaxCrossoverBands;
    static constexpr int32_t kMaxFiltered = kMaxBands - 1;

    // Block length B = max(32, blockLength), FIR span N = max(2B, firLength) in whole blocks; the
    // only place that allocates. Frees what an earlier prepare allocated. When pffft cannot set up a transform or
    // its aligned allocation fails, the crossover stays unprepared: the filtered bands are silent
    // and the top band carries the whole delayed input.
    // The convolution runs the widest kernel the CPU offers unless `baselineKernel` asks for the
    // baseline one (the same bits either way).
    void prepare(double sampleRate, int32_t firLength, int32_t blockLength, bool baselineKernel = false);
    // bands clamped to 1..8; the first bands - 1 entries are read. A move of the crossovers alone
    // crossfades at the next block; a new band count takes the next block (or reset) as it is.
    void setCrossovers(int32_t bands, const double* crossovers);
    // Silence in every buffer; a pending design is carried out at once, without crossfade.
    void reset();
    // The FFT set-ups destroyed; the buffers stay until the next prepare or destruction.
    void release();

    // Left and right side by side, as the zero-latency crossover's lanes.
    using Lanes = double __attribute__((vector_size(16)));

    // n stereo samples in, bandCount() band pairs each out, bands[t * bandCount() + b] (lowest
    // band first), each the band signal latencySamples() earlier. A value that is not finite
    // enters as 0.
    void processBlock(const Lanes* x, int32_t n, Lanes* bands);
    // One stereo sample the same way, bandCount() samples per channel.
    void process(double left, double right, double* bandsLeft, double* bandsRight) {
        const Lanes in = {left, right};
        Lanes out[kMaxBands];
        processBlock(&in, 1, out);
        for (int32_t b = 0; b < count; ++b) {
            bandsLeft[b] = out[b][0];
            bandsRight[b] = out[b][1];
        }
    }

    bool isPrepared() const { return prepared; }
    int32_t bandCount() const { return count; }
    const std::array<double, kMaxFiltered>& frequencies() const { return sanitized; }
    int32_t latencySamples() const { return firDelay + blockLength; }
    int32_t tapCount() const { return firLength - 1; }

private:
    struct SetupDeleter {
        void operator()(PFFFT_Setup* setup) const;
    };
    struct AlignedDeleter {
        void operator()(float* buffer) const;
    };
    using Setup = std::unique_ptr<PFFFT_Setup, SetupDeleter>;

    void design(int32_t set);
    // The convolution of the block just collected, into the band outputs.
    void filterBlock();
    void clearSignal();

    // Pieces of the one aligned allocation, all in pffft's layouts.
    float* timeBuffer(size_t channel) const { return fft.get() + channel * fftSize(); }
    float* spectrum(size_t channel, int32_t slot) const {
        return fft.get() + (2 + channel * partitionCount() + static_cast<size_t>(slot)) * fftSize();
    }
    float* filterSpectrum(int32_t set, int32_t band, int32_t part) const {
        const size_t index = (static_cast<size_t>(set) * kMaxFiltered + static_cast<size_t>(band)) * partitionCount() +
                             static_cast<size_t>(part);
        return fft.get() + (2 + 2 * partitionCount() + index) * fftSize();
    }
    float* accumulator(size_t which) const {
        return fft.get() + (2 + 2 * partitionCount() + 2 * kMaxFiltered * partitionCount() + which) * fftSize();
    }
    float* work() const { return accumulator(2); }
    float* designOutput() const { return work() + designSize(); }
    size_t fftSize() const { return static_cast<size_t>(fftLength); }
    size_t designSize() const { return static_cast<size_t>(designLength); }
    size_t partitionCount() const { return static_cast<size_t>(partitions); }

    double sampleRate = 48000.0;
    bool prepared = false;
    int32_t blockLength = 512;   // B
    int32_t firLength = 4096;    // N, the FIR span (N - 1 taps)
    int32_t fftLength = 1024;    // F = 2B
    int32_t partitions = 8;      // P = N / B
    int32_t designLength = 8192; // M = 2N
    int32_t firDelay = 2047;     // D = N / 2 - 1, the delay of every band filter
    int32_t dryLength = 2559;    // B + D
    int32_t count = 3;
    std::array<double, kMaxFiltered> sanitized = {200.0, 2000.0, 6000.0, 9000.0, 12000.0, 15000.0, 18000.0};

    // The partitioned convolution of one band (linear_phase_crossover.cpp): the spectrum history
    // and the newest slot in it, the band's filter partitions, P, F, the scale, the sum.
    using ConvolveKernel = void (*)(const float*, int32_t, const float*, int32_t, size_t, float, float*);
    ConvolveKernel convolveKernel = nullptr;
    Setup blockSetup;   // size F
    Setup designSetup;  // size M
    // Time buffers (2 x F), spectrum history (2 x P x F), filter spectra (2 sets x 7 bands x P x
    // F), the new and old accumulators (2 x F), the FFT work area and the design output (M each).
    std::unique_ptr<float[], AlignedDeleter> fft;
    std::vector<float> inputBlocks;  // per channel B: the block being collected
    std::vector<float> bandOutputs;  // per channel and filtered band B: the block being played
    std::vector<Lanes> dryDelays;    // B + D
    std::vector<double> window;      // N - 1

    int32_t activeSet = 0;
    std::array<int32_t, 2> bandsOfSet = {0, 0};
    bool designPending = false;
    bool crossfadeWanted = false;
    int32_t spectrumSlot = 0;
    int32_t blockPosition = 0;
    int32_t dryPosition = 0;
};

}  // namespace BrevaneQZ

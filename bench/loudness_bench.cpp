// Cost of the output measurement (loudness meter and history) per second of 48 kHz stereo audio,
// beside the limiter it measures, as multiples of real time (the "realtime" counter: seconds of
// audio per second of processor time).

#include "engine/limiter_engine.h"
#include "engine/limiter_settings.h"
#include "engine/loudness_history.h"
#include "engine/loudness_meter.h"
#include "engine/true_peak_detector.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace BrevaneQZ {
namespace {

constexpr double kRate = 48000.0;
constexpr int kFrames = 48000;  // one second per iteration

// Noise with a slow level swing, loud enough that the limiter works on its peaks.
struct Programme {
    std::vector<double> left, right;
    Programme() : left(kFrames), right(kFrames) {
        std::mt19937 random(1);
        std::normal_distribution<double> noise(0.0, 0.25);
        for (int n = 0; n < kFrames; ++n) {
            const double swing = 0.6 + 0.4 * std::sin(2.0 * 3.141592653589793 * 3.0 * n / kRate);
            left[size_t(n)] = swing * noise(random);
            right[size_t(n)] = swing * noise(random);
        }
    }
};

const Programme& programme() {
    static const Programme p;
    return p;
}

void reportRealtime(benchmark::State& state) {
    state.counters["realtime"] =
        benchmark::Counter(double(state.iterations()) * kFrames / kRate, benchmark::Counter::kIsRate);
}

void BM_LimiterDefault(benchmark::State& state) {
    LimiterEngine engine;
    engine.prepare(kRate);
    engine.applySettings(LimiterSettings{});
    const Programme& p = programme();
    for (auto _ : state) {
        for (int n = 0; n < kFrames; ++n) {
            double l = p.left[size_t(n)], r = p.right[size_t(n)];
            engine.process(l, r);
            benchmark::DoNotOptimize(engine.measurement);
        }
    }
    reportRealtime(state);
}
BENCHMARK(BM_LimiterDefault);

void BM_LoudnessMeterAndHistory(benchmark::State& state) {
    LoudnessMeter meter;
    meter.prepare(kRate);
    LoudnessHistory history;
    history.setSampleRate(kRate);
    history.reset();
    int64_t lastBlock = 0;
    const Programme& p = programme();
    for (auto _ : state) {
        for (int n = 0; n < kFrames; ++n) {
            meter.process(p.left[size_t(n)], p.right[size_t(n)]);
            if (meter.blockCount() != lastBlock) {
                lastBlock = meter.blockCount();
                history.addBlock(meter.momentaryLufs(), meter.shortTermLufs(), 0.5, meter.integratedLufs(),
                                 meter.loudnessRange(), meter.seconds());
            }
        }
        benchmark::DoNotOptimize(meter.integratedLufs());
    }
    reportRealtime(state);
}
BENCHMARK(BM_LoudnessMeterAndHistory);

// The processor's two true-peak detectors on the measurement signal, for comparison.
void BM_OutputTruePeakDetectors(benchmark::State& state) {
    TruePeakDetector left, right;
    const Programme& p = programme();
    double peak = 0.0;
    for (auto _ : state) {
        for (int n = 0; n < kFrames; ++n) {
            TruePeakDetector::processPair(left, right, p.left[size_t(n)], p.right[size_t(n)]);
            peak = std::fmax(peak, std::fmax(left.truePeak(), right.truePeak()));
        }
        benchmark::DoNotOptimize(peak);
    }
    reportRealtime(state);
}
BENCHMARK(BM_OutputTruePeakDetectors);

}  // namespace
}  // namespace BrevaneQZ

BENCHMARK_MAIN();

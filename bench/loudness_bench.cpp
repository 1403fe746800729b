// Cost of the output measurement per second of 48 kHz stereo, as multiples of real time (the
// x_realtime counter: seconds of audio per second of processing), beside the limiter engine it
// measures, on the same 10 s of programme-like material as the processor benchmark.

#include "engine/limiter_engine.h"
#include "engine/limiter_settings.h"
#include "engine/loudness_history.h"
#include "engine/loudness_meter.h"
#include "engine/min_max.h"
#include "engine/true_peak_detector.h"
#include "tools/brevaneqz-render/audio_file.h"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace BrevaneQZ {
namespace {

constexpr double kRate = 48000.0;
constexpr double kSeconds = 10.0;

const Render::StereoAudio& material() {
    static const Render::StereoAudio audio = Render::generateTestSignal(kRate, kSeconds);
    return audio;
}

void reportRealtime(benchmark::State& state) {
    state.counters["x_realtime"] = benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_LimiterEngineDefaults(benchmark::State& state) {
    const Render::StereoAudio& in = material();
    LimiterEngine engine;
    engine.prepare(kRate);
    engine.applySettings(LimiterSettings{});
    for (auto _ : state) {
        for (int64_t n = 0; n < in.frames(); ++n) {
            double l = in.left[size_t(n)], r = in.right[size_t(n)];
            engine.process(l, r);
            benchmark::DoNotOptimize(engine.measurement());
        }
    }
    reportRealtime(state);
}

// What the processor adds per sample for loudness: the meter, and a history entry per block.
void BM_LoudnessMeterAndHistory(benchmark::State& state) {
    const Render::StereoAudio& in = material();
    LoudnessMeter meter;
    meter.prepare(kRate);
    LoudnessHistory history;
    history.setSampleRate(kRate);
    history.reset();
    for (auto _ : state) {
        meter.reset();
        history.reset();
        int64_t lastBlock = 0;
        for (int64_t n = 0; n < in.frames(); ++n) {
            meter.process(in.left[size_t(n)], in.right[size_t(n)]);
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

// The processor's two true-peak detectors on the measurement signal, for comparison.
void BM_OutputTruePeakDetectors(benchmark::State& state) {
    const Render::StereoAudio& in = material();
    TruePeakDetector left, right;
    double peak = 0.0;
    for (auto _ : state) {
        for (int64_t n = 0; n < in.frames(); ++n) {
            left.process(in.left[size_t(n)]);
            right.process(in.right[size_t(n)]);
            peak = maxOf(peak, maxOf(left.truePeak(), right.truePeak()));
        }
        benchmark::DoNotOptimize(peak);
    }
    reportRealtime(state);
}

// The machine may be shared: the fastest repetition (the min of the time, the max of x_realtime)
// is the one least disturbed.
void repeated(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
    b->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
    b->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

BENCHMARK(BM_LimiterEngineDefaults)->Apply(repeated);
BENCHMARK(BM_LoudnessMeterAndHistory)->Apply(repeated);
BENCHMARK(BM_OutputTruePeakDetectors)->Apply(repeated);

}  // namespace
}  // namespace BrevaneQZ

BENCHMARK_MAIN();

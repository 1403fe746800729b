// The processor's process on 10 s of programme-like stereo at 48 kHz in 512-sample blocks:
// speed as a multiple of real time, per configuration, and the limiter engine's memory.

#include "engine/limiter_engine.h"
#include "engine/parameters.h"
#include "tests/counting_new.h"
#include "tests/processor_harness.h"
#include "tools/brevaneqz-render/audio_file.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

namespace BrevaneQZ {
namespace {

constexpr double kRate = 48000.0;
constexpr double kSeconds = 10.0;
constexpr Steinberg::int32 kBlock = 512;

const Render::StereoAudio& material() {
    static const Render::StereoAudio audio = Render::generateTestSignal(kRate, kSeconds);
    return audio;
}

void processTenSeconds(benchmark::State& state, std::initializer_list<std::pair<ParamId, double>> params) {
    const Render::StereoAudio& in = material();
    ProcessorHarness h(kRate, kBlock);
    for (auto [id, value] : params) h.set(id, value);
    std::vector<float> outL, outR;
    const std::vector<Steinberg::int32> blocks = {kBlock};
    for (auto _ : state) {
        h.run(in.left, in.right, outL, outR, blocks);
        benchmark::DoNotOptimize(outL.data());
        benchmark::ClobberMemory();
    }
    // Seconds of audio per second of processing.
    state.counters["x_realtime"] = benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Defaults(benchmark::State& state) { processTenSeconds(state, {}); }
void BM_Style(benchmark::State& state) {
    processTenSeconds(state, {{kStyle, styleToNormalized(int(state.range(0)))}});
}
void BM_TruePeakOff(benchmark::State& state) { processTenSeconds(state, {{kTruePeak, 0.0}}); }
// 16-bit dither with noise shaping: two generator steps and the shaping filter per sample and channel.
void BM_Dither(benchmark::State& state) {
    processTenSeconds(state, {{kDither, ditherToNormalized(2)}, {kNoiseShaping, 1.0}});
}

void BM_EngineMemory(benchmark::State& state) {
    size_t bytes = 0;
    for (auto _ : state) {
        // The engine itself and every buffer it prepares for 48 kHz on construction.
        CountingNew::bytes = 0;
        CountingNew::counting = true;
        auto engine = std::make_unique<LimiterEngine>();
        CountingNew::counting = false;
        bytes = CountingNew::bytes;
        benchmark::DoNotOptimize(engine.get());
    }
    state.counters["engine_bytes"] = double(bytes);
}

// The machine may be shared: the fastest repetition (the min of the time, the max of x_realtime)
// is the one least disturbed.
void repeated(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
    b->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
    b->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

BENCHMARK(BM_Defaults)->Apply(repeated);
BENCHMARK(BM_Style)->DenseRange(0, 3)->ArgName("style")->Apply(repeated);
BENCHMARK(BM_TruePeakOff)->Apply(repeated);
BENCHMARK(BM_Dither)->Apply(repeated);
BENCHMARK(BM_EngineMemory)->Iterations(1);

}  // namespace
}  // namespace BrevaneQZ

BENCHMARK_MAIN();

// The processor's process on 10 s of programme-like stereo in 512-sample blocks: speed as a
// multiple of real time, per configuration and rate, the longest single process call while the
// crossovers are automated, and the limiter engine's memory.

#include "engine/limiter_engine.h"
#include "engine/parameters.h"
#include "tests/counting_new.h"
#include "tests/counting_pffft.h"
#include "tests/processor_harness.h"
#include "tools/brevaneqz-render/audio_file.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>

namespace BrevaneQZ {
namespace {

constexpr double kRate = 48000.0;
constexpr double kSeconds = 10.0;
constexpr Steinberg::int32 kBlock = 512;

const Render::StereoAudio& material(double rate = kRate) {
    static std::map<double, Render::StereoAudio> audio;
    auto it = audio.find(rate);
    if (it == audio.end()) it = audio.emplace(rate, Render::generateTestSignal(rate, kSeconds)).first;
    return it->second;
}

void processTenSeconds(benchmark::State& state, std::initializer_list<std::pair<ParamId, double>> params,
                       double rate = kRate) {
    const Render::StereoAudio& in = material(rate);
    ProcessorHarness h(rate, kBlock);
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

void BM_Defaults(benchmark::State& state) { processTenSeconds(state, {}, double(state.range(0))); }
void BM_Style(benchmark::State& state) {
    processTenSeconds(state, {{kStyle, styleToNormalized(int(state.range(0)))}});
}
void BM_TruePeakOff(benchmark::State& state) { processTenSeconds(state, {{kTruePeak, 0.0}}); }
// 16-bit dither with noise shaping: two generator steps and the shaping filter per sample and channel.
void BM_Dither(benchmark::State& state) {
    processTenSeconds(state, {{kDither, ditherToNormalized(2)}, {kNoiseShaping, 1.0}});
}

// Multiband: rate, band count, phase mode (0 zero latency, 1 linear phase).
void BM_Multiband(benchmark::State& state) {
    processTenSeconds(state,
                      {{kMultiband, 1.0},
                       {kBands, bandsToNormalized(int(state.range(1)))},
                       {kCrossoverPhase, double(state.range(2))}},
                      double(state.range(0)));
}

// The longest single process call of 512 samples while all three crossovers move in every block,
// each move redesigning the crossovers on the audio thread: 4 bands, rate and phase mode. The
// first call, which switches the section on and designs both crossovers, is reported apart.
void BM_MultibandAutomatedWorstBlock(benchmark::State& state) {
    const double rate = double(state.range(0));
    const Render::StereoAudio& in = material(rate);
    ProcessorHarness h(rate, kBlock);
    h.set(kMultiband, 1.0);
    h.set(kBands, bandsToNormalized(4));
    h.set(kCrossoverPhase, double(state.range(1)));  // with the first block
    std::vector<float> outL(static_cast<size_t>(kBlock)), outR(static_cast<size_t>(kBlock));
    double worst = 0.0, total = 0.0, activation = 0.0;
    long calls = 0;
    for (auto _ : state) {
        for (size_t done = 0; done + size_t(kBlock) <= in.left.size(); done += size_t(kBlock)) {
            const double x = double(calls % 400) / 400.0;  // a sweep, then back to the start
            h.set(kCrossover1, 0.1 + 0.2 * x);
            h.set(kCrossover2, 0.4 + 0.2 * x);
            h.set(kCrossover3, 0.9 - 0.2 * x);
            h.prepareBlock(&in.left[done], &in.right[done], outL.data(), outR.data(), kBlock);
            const auto start = std::chrono::steady_clock::now();
            h.processor->process(h.data);
            const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
            h.finishBlock();
            if (calls++ == 0) {
                activation = us;
                continue;
            }
            worst = std::max(worst, us);
            total += us;
        }
        benchmark::DoNotOptimize(outL.data());
    }
    state.counters["worst_us"] = worst;
    state.counters["mean_us"] = total / double(calls - 1);
    state.counters["activation_us"] = activation;
}

void BM_EngineMemory(benchmark::State& state) {
    size_t bytes = 0;
    for (auto _ : state) {
        // The engine itself and every buffer it prepares for 48 kHz on construction, with the
        // linear-phase crossover's aligned FFT buffers.
        CountingNew::bytes = 0;
        CountingPffft::clear();
        CountingNew::counting = true;
        auto engine = std::make_unique<LimiterEngine>();
        CountingNew::counting = false;
        bytes = CountingNew::bytes + CountingPffft::alignedBytes;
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

BENCHMARK(BM_Defaults)->Arg(44100)->Arg(48000)->Arg(96000)->ArgName("rate")->Apply(repeated);
BENCHMARK(BM_Style)->DenseRange(0, 3)->ArgName("style")->Apply(repeated);
BENCHMARK(BM_TruePeakOff)->Apply(repeated);
BENCHMARK(BM_Dither)->Apply(repeated);
BENCHMARK(BM_Multiband)
    ->ArgsProduct({{48000, 96000, 192000}, {2, 3, 4}, {0, 1}})
    ->ArgNames({"rate", "bands", "linear"})
    ->Apply(repeated);
// One pass over the 10 s per repetition; the least disturbed repetition has the smallest worst case.
BENCHMARK(BM_MultibandAutomatedWorstBlock)
    ->ArgsProduct({{48000, 96000, 192000}, {0, 1}})
    ->ArgNames({"rate", "linear"})
    ->Iterations(1)
    ->Apply(repeated);
BENCHMARK(BM_EngineMemory)->Iterations(1);

}  // namespace
}  // namespace BrevaneQZ

BENCHMARK_MAIN();

// After setupProcessing, process never allocates: every operator new of this binary, and every
// call the engine makes into pffft's allocation and set-up, is counted while the processor runs
// blocks of changing sizes with parameter changes in many of them, through every kind of engine
// transition, and with the editor open while it sends meter blocks over either exchange route.

#include "codec_processor.h"
#include "counting_new.h"
#include "counting_pffft.h"
#include "codec/codec_session.h"
#include "engine/latency.h"
#include "engine/parameters.h"
#include "processor_harness.h"
#include "test_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace BrevaneQZ::Testing {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

using CountingNew::allocations;
using CountingNew::counting;

// Runs `blocks` host blocks of random sizes and random edits, counting the allocations inside
// process only; uiTurn runs uncounted between blocks, as the host's UI thread would.
long runCounted(ProcessorHarness& h, int blocks, const std::function<void(int)>& uiTurn = {}) {
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, 0.5);
    std::vector<float> inL(4096), inR(4096), outL(4096), outR(4096);
    const ParamId changing[] = {kInputGain, kCeiling, kRelease, kAutoRelease, kLookahead, kStereoLink, kStyle,
                                kTruePeak, kDither, kNoiseShaping, kUnityGain, kMidSide, kMsLink, kLinkSplit,
                                kReleaseLink, kBypass, kMultiband, kBands, kCrossover1, kCrossoverPhase, kBandLink};
    // The parameter queues are the host's: they grow on its side, before the counted calls.
    for (ParamId id : changing) h.set(id, 0.5);
    h.finishBlock();

    long processed = 0;
    for (int block = 0; block < blocks; ++block) {
        const int32_t n = block % 5 == 0 ? 4096 : 1 + int32_t(unit(rng) * 700);
        for (int32_t i = 0; i < n; ++i) {
            inL[size_t(i)] = float(noise(rng) * 2.0);
            inR[size_t(i)] = float(noise(rng));
        }
        if (block % 3 == 0) {
            for (int k = 0; k < 3; ++k) h.set(changing[size_t(unit(rng) * std::size(changing))], unit(rng));
        }
        h.prepareBlock(inL.data(), inR.data(), outL.data(), outR.data(), n);
        counting = true;
        h.processor->process(h.data);
        counting = false;
        h.finishBlock();
        processed += n;
        if (uiTurn) uiTurn(block);
    }
    return processed;
}

TEST(ProcessAllocations, NoneAfterSetupAcrossBlocksAndParameterChanges) {
    allocations = 0;
    counting = true;
    std::vector<int> probe(3);  // the counter itself works
    counting = false;
    ASSERT_EQ(allocations.load(), 1);

    const double rate = 96000.0;
    ProcessorHarness h(rate);
    allocations = 0;
    const long processed = runCounted(h, 1500);
    EXPECT_EQ(allocations.load(), 0);
    EXPECT_GT(processed, long(rate * 5));  // long enough for transitions to start and finish
}

enum class Route { kHostService, kMessageFallback };

void expectNoneWithTheEditorOpen(Route route) {
    FakeClock clock;
#if SMTG_OS_LINUX
    FakeRunLoop runLoop{clock};
#endif
    FakeHost host;
    BlockRecorder recorder;  // outlives the exchange, which holds it
    FakeDataExchangeHost exchange;
    NullConnection controller;
    RecordingConnection peer{&controller};
    const bool hostService = route == Route::kHostService;
    if (hostService) {
        host.dataExchange = &exchange;
        exchange.receiver = &recorder;
    }
#if SMTG_OS_LINUX
    else {
        host.runLoop = &runLoop;
    }
#endif
    ProcessorHarness h(48000.0, 4096, host.context());
    ASSERT_EQ(h.processor->connect(&peer), kResultOk);
    h.setup(48000.0);
    notifyEditorOpen(*h.processor, true);

    allocations = 0;
    // Every 40 blocks the UI thread stalls for 20, so that the exchange fills and sends fail.
    runCounted(h, 600, [&](int block) {
        if (block % 40 >= 20) return;
        if (hostService) exchange.deliver();
#if SMTG_OS_LINUX
        else
            runLoop.advanceBy(milliseconds(10));
#endif
    });
    EXPECT_EQ(allocations.load(), 0);

    size_t delivered = recorder.blocks.size();
    for (const ReceivedMessage& m : peer.received) delivered += m.id == "DataExchange";
    EXPECT_GT(delivered, 300u);
    h.processor->disconnect(&peer);
}

TEST(ProcessAllocations, NoneWithTheEditorOpenThroughTheHostsExchange) {
    expectNoneWithTheEditorOpen(Route::kHostService);
}

#if SMTG_OS_LINUX
// Under Windows the fallback's timer needs a message loop; the audio thread's side is the same.
TEST(ProcessAllocations, NoneWithTheEditorOpenThroughTheMessageFallback) {
    expectNoneWithTheEditorOpen(Route::kMessageFallback);
}
#endif

// The codec preview running and heard while the editor is open: the feed, the statistics and
// slices, the listen mix and its latency changes. The worker thread's own allocations are its own.
TEST(ProcessAllocations, NoneWhileTheCodecPreviewRunsAndIsHeard) {
    if (!systemEncodesAt48k(1)) GTEST_SKIP() << "this system cannot encode AAC 128 kbps at 48 kHz";
    CodecProcessor p;
    p.pace = std::chrono::milliseconds(5);
    p.sendCodec(true, 1, true);
    ASSERT_TRUE(p.playUntil([](const MeterBlock& b) { return b.listenState == 1; }, 480000));

    allocations = 0;
    runCounted(*p.harness, 300, [&](int) {
        p.exchange.deliver();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    EXPECT_EQ(allocations.load(), 0);
    p.play(4 * kBlock);
    EXPECT_EQ(p.last.codecState, 1);
    EXPECT_GT(p.last.codecSeconds, 1.0f);
}

// The multiband section under automation: the crossovers move in every block (each move redesigns
// the filters on the audio thread), and the band count and phase mode change often enough for
// their transitions to run to the end.
TEST(ProcessAllocations, NoneWhileTheMultibandSectionIsAutomated) {
    using CountingNew::allocations;
    using CountingNew::counting;
    for (double rate : {48000.0, 192000.0}) {
        ProcessorHarness h(rate);
        std::mt19937 rng(13);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        std::normal_distribution<double> noise(0.0, 0.7);
        // The host's queues grow on its side, before the counted calls; the edits come with the
        // first counted block.
        for (ParamId id : {kMultiband, kBands, kCrossover1, kCrossover2, kCrossover3, kCrossoverPhase, kBandLink})
            h.set(id, 1.0);

        allocations = 0;
        CountingPffft::clear();
        constexpr int32_t n = 512;
        std::vector<float> inL(n), inR(n), outL(n), outR(n);
        const int structureEvery = int(rate * 0.4) / n;  // holdoff, fade and settle fit in 0.4 s
        for (int block = 0; block < 12 * structureEvery; ++block) {
            for (int32_t i = 0; i < n; ++i) {
                inL[size_t(i)] = float(noise(rng));
                inR[size_t(i)] = float(noise(rng));
            }
            for (ParamId id : {kCrossover1, kCrossover2, kCrossover3}) h.set(id, unit(rng));
            if (block % structureEvery == 0) {
                h.set(kBands, unit(rng));
                h.set(kCrossoverPhase, (block / structureEvery) % 3 == 0 ? 0.0 : 1.0);
            }
            h.prepareBlock(inL.data(), inR.data(), outL.data(), outR.data(), n);
            counting = true;
            h.processor->process(h.data);
            counting = false;
            h.finishBlock();
        }
        EXPECT_EQ(h.processor->getLatencySamples(), uint32_t(staticLatencySamples(rate, 2.0, true, true)));
        EXPECT_EQ(allocations.load(), 0) << rate;
        EXPECT_EQ(CountingPffft::alignedAllocations, 0) << rate;
        EXPECT_EQ(CountingPffft::setups, 0) << rate;
    }
}

// Each kind of change the engine carries out while running, one after another, with enough
// audio after each for it to finish: bank crossfades (style, true peak), the light lookahead
// path, the heavy rebuild (mid/side, multiband, band count, crossover phase), the release-link
// seeding and the dither modes, all with full-scale audio playing.
TEST(ProcessAllocations, NoneThroughEveryKindOfTransition) {
    using CountingNew::allocations;
    using CountingNew::counting;
    const double rate = 48000.0;
    ProcessorHarness h(rate, 512);
    const std::vector<std::pair<ParamId, double>> edits = {
        {kInputGain, inputGainToNormalized(9.0)},
        {kStyle, styleToNormalized(1)},
        {kStyle, styleToNormalized(2)},
        {kTruePeak, 0.0},
        {kStyle, styleToNormalized(3)},
        {kTruePeak, 1.0},
        {kLookahead, lookaheadToNormalized(5.0)},
        {kLinkSplit, 1.0},
        {kReleaseLink, percentToNormalized(10.0)},
        {kMidSide, 1.0},
        {kStyle, styleToNormalized(0)},
        {kLookahead, lookaheadToNormalized(1.0)},
        {kMidSide, 0.0},
        {kMultiband, 1.0},
        {kBands, bandsToNormalized(4)},
        {kCrossoverPhase, 1.0},
        {kLookahead, lookaheadToNormalized(3.0)},
        {kBands, bandsToNormalized(2)},
        {kCrossoverPhase, 0.0},
        {kMultiband, 0.0},
        {kDither, ditherToNormalized(2)},
        {kNoiseShaping, 1.0},
        {kDither, ditherToNormalized(1)},
    };
    std::vector<float> inL(512), inR(512), outL(512), outR(512);
    // 200 ms per edit: the holdoff, both fades and the longest settle (multiband with linear
    // phase, about 60 ms) fit inside.
    const int blocksPerEdit = int(0.2 * rate / 512) + 1;
    int64_t t = 0;
    allocations = 0;
    CountingPffft::clear();
    for (const auto& [id, value] : edits) {
        h.set(id, value);
        for (int b = 0; b < blocksPerEdit; ++b) {
            for (size_t i = 0; i < inL.size(); ++i, ++t) {
                inL[i] = float(0.9 * std::sin(0.0072 * double(t)) + 0.1 * std::sin(0.31 * double(t)));
                inR[i] = float(0.9 * std::sin(0.0081 * double(t) + 1.0));
            }
            h.prepareBlock(inL.data(), inR.data(), outL.data(), outR.data(), 512);
            counting = true;
            h.processor->process(h.data);
            counting = false;
            h.finishBlock();
        }
    }
    EXPECT_EQ(allocations.load(), 0);
    EXPECT_EQ(CountingPffft::alignedAllocations, 0);
    EXPECT_EQ(CountingPffft::setups, 0);
}

}  // namespace
}  // namespace BrevaneQZ::Testing

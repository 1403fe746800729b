// After setupProcessing, process never allocates: every operator new of this binary is counted
// while the processor runs blocks of changing sizes with parameter changes in many of them, also
// with the editor open, while it sends meter blocks over either exchange route.

#include "counting_new.h"
#include "engine/parameters.h"
#include "processor_harness.h"
#include "test_host.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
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

enum class Route { HostService, MessageFallback };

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
    const bool hostService = route == Route::HostService;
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
            runLoop.advanceBy(milliseconds(1));
#endif
    });
    EXPECT_EQ(allocations.load(), 0);

    size_t delivered = recorder.blocks.size();
    for (const ReceivedMessage& m : peer.received) delivered += m.id == "DataExchange";
    EXPECT_GT(delivered, 300u);
    h.processor->disconnect(&peer);
}

TEST(ProcessAllocations, NoneWithTheEditorOpenThroughTheHostsExchange) {
    expectNoneWithTheEditorOpen(Route::HostService);
}

#if SMTG_OS_LINUX
// Under Windows the fallback's timer needs a message loop; the audio thread's side is the same.
TEST(ProcessAllocations, NoneWithTheEditorOpenThroughTheMessageFallback) {
    expectNoneWithTheEditorOpen(Route::MessageFallback);
}
#endif

}  // namespace
}  // namespace BrevaneQZ::Testing

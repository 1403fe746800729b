// The controller's meter intake: which blocks it takes, what its snapshot holds between reads and
// after one, the loudness reset; and blocks from a real processor reaching it through the host's
// data-exchange service and through the framework's message fallback.

#include "processor_harness.h"
#include "test_host.h"

#include "controller/controller.h"
#include "engine/message_ids.h"
#include "engine/meter_block.h"

#include "public.sdk/source/vst/hosting/connectionproxy.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace BrevaneQZ::Testing {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const MeterBlock& block) {
    Bytes bytes(kMeterBlockSize);
    writeMeterBlock(block, std::span<uint8_t, kMeterBlockSize>(bytes.data(), kMeterBlockSize));
    return bytes;
}

class MeterIntake : public ::testing::Test {
protected:
    void SetUp() override {
        controller = owned(new BrevaneQZController);
        ASSERT_EQ(controller->initialize(host.context()), kResultOk);
        ASSERT_EQ(controller->connect(&toProcessor), kResultOk);
    }
    void TearDown() override {
        controller->disconnect(&toProcessor);
        controller->terminate();
    }

    // Hands blocks to the controller as the exchange does, in one call.
    void receive(std::vector<Bytes> blocks) {
        std::vector<DataExchangeBlock> list;
        for (Bytes& b : blocks) list.push_back({b.data(), static_cast<uint32>(b.size()), 0});
        controller->onDataExchangeBlocksReceived(0, static_cast<uint32>(list.size()), list.data(), false);
    }
    void receive(const MeterBlock& block) { receive(std::vector<Bytes>{bytesOf(block)}); }

    FakeHost host;
    NullConnection processor;
    RecordingConnection toProcessor{&processor};
    IPtr<BrevaneQZController> controller;
};

TEST_F(MeterIntake, TheControllerIsTheExchangesReceiverAndWantsBlocksOnTheUiThread) {
    IPtr<IDataExchangeReceiver> receiver = U::cast<IDataExchangeReceiver>(static_cast<IEditController*>(controller));
    ASSERT_TRUE(receiver);
    TBool background = true;
    receiver->queueOpened(0, kMeterBlockSize, background);
    EXPECT_FALSE(background);
}

TEST_F(MeterIntake, AReadShowsTheLargestLevelsSinceTheLastReadAndTheLatestValues) {
    MeterBlock first;
    first.inputPeakDb = {-6.0f, -20.0f};
    first.outputTruePeakDb = {-3.0f, -1.5f};
    first.gainReductionDb = {4.0f, 1.0f};
    first.bandGainReductionDb = {2.0f, 0.0f, 5.0f, 0.0f};
    first.momentaryLufs = -10.0f;
    MeterBlock second = first;
    second.inputPeakDb = {-12.0f, -8.0f};
    second.outputTruePeakDb = {-4.0f, -1.0f};
    second.gainReductionDb = {2.0f, 3.0f};
    second.bandGainReductionDb = {1.0f, 6.0f, 0.0f, 0.0f};
    second.momentaryLufs = -11.0f;
    second.shortTermLufs = -12.0f;
    second.integratedLufs = -13.0f;
    second.loudnessRange = 4.5f;
    second.maxTruePeakDb = -0.5f;
    second.measuredSeconds = 30.0f;
    second.sliceSeconds = 110.0f / 44100.0f;
    second.sampleRate = 44100.0f;
    second.transportStopped = 1;
    second.midSideState = 1;
    second.multibandState = 1;
    second.latencySamples = 2771;
    second.activeBands = 3;
    second.crossoverHz = {200.0f, 2000.0f, 9000.0f};
    second.codecState = 1;
    second.codecTarget = 2;
    second.codecRate = 44100;
    second.codecShortTermDb = -0.7f;
    second.listenLatencyMs = 95.5f;
    receive(first);
    receive(second);

    const MeterSnapshot read = controller->takeMeterSnapshot();
    EXPECT_TRUE(read.fresh);
    EXPECT_EQ(read.in, (std::array<float, 2>{-6.0f, -8.0f}));
    EXPECT_EQ(read.out, (std::array<float, 2>{-3.0f, -1.0f}));
    EXPECT_EQ(read.gr, (std::array<float, 2>{4.0f, 3.0f}));
    EXPECT_EQ(read.bandGr, (std::array<float, 4>{2.0f, 6.0f, 5.0f, 0.0f}));
    EXPECT_EQ(read.m, -11.0f);
    EXPECT_EQ(read.s, -12.0f);
    EXPECT_EQ(read.i, -13.0f);
    EXPECT_EQ(read.lra, 4.5f);
    EXPECT_EQ(read.tp, -0.5f);
    EXPECT_EQ(read.t, 30.0f);
    EXPECT_EQ(read.sliceSec, 110.0f / 44100.0f);
    EXPECT_EQ(read.fs, 44100.0f);
    EXPECT_TRUE(read.stopped);
    EXPECT_EQ(read.ms, 1u);
    EXPECT_EQ(read.mb, 1u);
    EXPECT_EQ(read.lat, 2771u);
    EXPECT_EQ(read.bands, 3u);
    EXPECT_EQ(read.xo, (std::array<float, 3>{200.0f, 2000.0f, 9000.0f}));
    EXPECT_EQ(read.codec.state, 1u);
    EXPECT_EQ(read.codec.target, 2);
    EXPECT_EQ(read.codec.rate, 44100u);
    EXPECT_EQ(read.codec.st, -0.7f);
    EXPECT_EQ(read.codec.delayMs, 95.5f);

    // Without new blocks the next read starts over the maxima and keeps the values.
    const MeterSnapshot again = controller->takeMeterSnapshot();
    EXPECT_FALSE(again.fresh);
    EXPECT_EQ(again.in, (std::array<float, 2>{kNoLevelDb, kNoLevelDb}));
    EXPECT_EQ(again.out, (std::array<float, 2>{kNoLevelDb, kNoLevelDb}));
    EXPECT_EQ(again.gr, (std::array<float, 2>{0.0f, 0.0f}));
    EXPECT_EQ(again.bandGr, (std::array<float, 4>{}));
    EXPECT_EQ(again.m, -11.0f);
    EXPECT_EQ(again.s, -12.0f);
    EXPECT_EQ(again.i, -13.0f);
    EXPECT_EQ(again.lat, 2771u);
    EXPECT_EQ(again.xo, read.xo);
    EXPECT_EQ(again.codec.target, 2);
    EXPECT_TRUE(again.stopped);
}

TEST_F(MeterIntake, BlocksItCannotTrustAreSkippedAndTheSnapshotStaysAsItWas) {
    MeterBlock good;
    good.inputPeakDb = {-9.0f, -9.0f};
    good.momentaryLufs = -14.0f;
    good.sliceCount = 2;
    receive(good);

    MeterBlock loud = good;
    loud.inputPeakDb = {0.0f, 0.0f};
    loud.momentaryLufs = -1.0f;
    loud.sliceCount = 1;
    struct Case {
        const char* name;
        Bytes bytes;
    };
    Bytes shortBlock = bytesOf(loud);
    shortBlock.resize(900);
    MeterBlock version3 = loud;
    version3.version = 3;
    MeterBlock fortySlices = loud;
    fortySlices.sliceCount = 40;
    MeterBlock fortyCodecSlices = loud;
    fortyCodecSlices.codecSliceCount = 40;
    std::vector<Case> cases = {{"900 bytes", shortBlock},
                               {"version 3", bytesOf(version3)},
                               {"40 slices", bytesOf(fortySlices)},
                               {"40 codec slices", bytesOf(fortyCodecSlices)}};
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        receive(std::vector<Bytes>{c.bytes});
    }
    DataExchangeBlock missing{nullptr, kMeterBlockSize, 0};
    controller->onDataExchangeBlocksReceived(0, 1, &missing, false);
    controller->onDataExchangeBlocksReceived(0, 3, nullptr, false);

    const MeterSnapshot read = controller->takeMeterSnapshot();
    EXPECT_EQ(read.in[0], -9.0f);
    EXPECT_EQ(read.m, -14.0f);
    EXPECT_EQ(read.slices.size(), 2u);

    // Nothing but refused blocks between reads leaves the read stale.
    receive(std::vector<Bytes>{cases[1].bytes});
    EXPECT_FALSE(controller->takeMeterSnapshot().fresh);
}

TEST_F(MeterIntake, AGoodBlockAfterABadOneInTheSameCallIsStillTaken) {
    MeterBlock bad;
    bad.version = 5;
    bad.inputPeakDb = {0.0f, 0.0f};
    MeterBlock good;
    good.inputPeakDb = {-4.0f, -5.0f};
    receive(std::vector<Bytes>{bytesOf(bad), bytesOf(good)});
    EXPECT_EQ(controller->takeMeterSnapshot().in, (std::array<float, 2>{-4.0f, -5.0f}));
}

TEST_F(MeterIntake, HistoriesKeepTheNewestEntriesWhateverTheReadingPace) {
    // 157 blocks of 32 slices and 32 codec slices: 5024 of each, numbered in their values.
    int slice = 0, codecSlice = 0;
    for (int b = 0; b < 157; ++b) {
        MeterBlock block;
        block.sliceCount = 32;
        block.codecSliceCount = 32;
        for (size_t k = 0; k < 32; ++k) {
            block.sliceInputDb[k] = float(slice);
            block.sliceOutputDb[k] = -float(slice);
            block.sliceGainReductionDb[k] = float(slice++) / 2;
            block.codecSliceDecodedDb[k] = float(codecSlice);
            block.codecSliceSourceDb[k] = -float(codecSlice);
            block.codecSliceFlags[k] = uint32_t(codecSlice++ % 4);
        }
        receive(block);
    }
    const MeterSnapshot read = controller->takeMeterSnapshot();
    ASSERT_EQ(read.slices.size(), 4096u);
    EXPECT_EQ(read.slices.front().in, float(5024 - 4096));
    EXPECT_EQ(read.slices.back().in, 5023.0f);
    EXPECT_EQ(read.slices.back().out, -5023.0f);
    EXPECT_EQ(read.slices.back().gr, 5023.0f / 2);
    ASSERT_EQ(read.codecSlices.size(), 1024u);
    EXPECT_EQ(read.codecSlices.front().decodedDb, float(5024 - 1024));
    EXPECT_EQ(read.codecSlices.back().sourceDb, -5023.0f);
    EXPECT_EQ(read.codecSlices.back().flags, 5023u % 4);

    EXPECT_TRUE(controller->takeMeterSnapshot().slices.empty());
}

TEST_F(MeterIntake, ALoudnessResetShowsAtOnceAndAsksTheProcessor) {
    MeterBlock block;
    block.momentaryLufs = -8.0f;
    block.shortTermLufs = -9.0f;
    block.integratedLufs = -10.0f;
    block.loudnessRange = 6.0f;
    block.maxTruePeakDb = -0.3f;
    block.measuredSeconds = 120.0f;
    receive(block);

    controller->resetLoudness();
    ASSERT_EQ(toProcessor.received.size(), 1u);
    EXPECT_EQ(toProcessor.received[0].id, kMsgResetLoudness);
    const MeterSnapshot read = controller->takeMeterSnapshot();
    EXPECT_EQ(read.i, kNoLevelDb);
    EXPECT_EQ(read.tp, kNoLevelDb);
    EXPECT_EQ(read.t, 0.0f);
    EXPECT_EQ(read.lra, 0.0f);
    EXPECT_EQ(read.m, -8.0f);  // the next block replaces these
    EXPECT_EQ(read.s, -9.0f);
}

// A real processor and a real controller, connected the way a host connects them, over each of
// the two routes a meter block can take.
enum class Route { kHostService, kMessageFallback };

class MeterRoutes : public ::testing::TestWithParam<Route> {
protected:
    static constexpr double kRate = 48000.0;
    static constexpr int32 kBlock = 512;

    void SetUp() override {
        if (GetParam() == Route::kHostService) host.dataExchange = &exchange;
#if SMTG_OS_LINUX
        else
            host.runLoop = &runLoop;
#endif
        controller = owned(new BrevaneQZController);
        ASSERT_EQ(controller->initialize(host.context()), kResultOk);
        exchange.receiver = static_cast<IDataExchangeReceiver*>(controller.get());
        harness = std::make_unique<ProcessorHarness>(kRate, kBlock, host.context());
        controllerSide = owned(new ConnectionProxy(static_cast<IConnectionPoint*>(controller.get())));
        processorSide = owned(new ConnectionProxy(static_cast<IConnectionPoint*>(harness->processor.get())));
        ASSERT_EQ(controllerSide->connect(harness->processor), kResultOk);
        ASSERT_EQ(processorSide->connect(static_cast<IConnectionPoint*>(controller.get())), kResultOk);
        harness->setup(kRate);  // activated again, now connected: the exchange opens
        EXPECT_EQ(exchange.queuesOpened, GetParam() == Route::kHostService ? 1 : 0);
#if SMTG_OS_LINUX
        // The fallback's timer, which sends the blocks on as messages.
        if (GetParam() == Route::kMessageFallback) {
            EXPECT_EQ(runLoop.timerCount(), 1u);
        }
#endif
    }
    void TearDown() override {
        processorSide->disconnect();
        controllerSide->disconnect();
        harness.reset();
        controller->terminate();
    }

    // One host block of a 997 Hz sine of the given peak.
    void process(double peak) {
        std::vector<float> inL(kBlock), inR(kBlock), outL(kBlock), outR(kBlock);
        for (int32 i = 0; i < kBlock; ++i) {
            inL[size_t(i)] = inR[size_t(i)] =
                float(peak * std::sin(2.0 * std::numbers::pi * 997.0 * double(position + i) / kRate));
        }
        harness->prepareBlock(inL.data(), inR.data(), outL.data(), outR.data(), kBlock);
        harness->processor->process(harness->data);
        harness->finishBlock();
        position += kBlock;
    }

    // The UI thread's turn between host blocks: the host delivers what the processor sent, or
    // the fallback's timer passes it on.
    void runUi() {
        if (GetParam() == Route::kHostService) {
            exchange.deliver();
            return;
        }
#if SMTG_OS_LINUX
        runLoop.advanceBy(milliseconds(10));  // about one host block of 512 samples
#else
        pumpMessagesFor(milliseconds(20));
#endif
    }

    // Reads the snapshot after the UI's turn; a Win32 timer fires when it fires, so on Windows
    // the reads go on until `wanted` slices have come or 5 seconds have passed. The reads'
    // slices are joined, the rest is the last read's.
    MeterSnapshot readAfterUi(size_t wanted) {
        runUi();
        MeterSnapshot read = controller->takeMeterSnapshot();
#ifdef _WIN32
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (read.slices.size() < wanted && std::chrono::steady_clock::now() < giveUp) {
            pumpMessagesFor(milliseconds(10));
            MeterSnapshot more = controller->takeMeterSnapshot();
            more.slices.insert(more.slices.begin(), read.slices.begin(), read.slices.end());
            if (!more.fresh) more.t = read.t;
            read = std::move(more);
        }
#endif
        return read;
    }

    FakeClock clock;
#if SMTG_OS_LINUX
    FakeRunLoop runLoop{clock};
#endif
    FakeHost host;
    FakeDataExchangeHost exchange;
    IPtr<BrevaneQZController> controller;
    std::unique_ptr<ProcessorHarness> harness;
    IPtr<ConnectionProxy> controllerSide;
    IPtr<ConnectionProxy> processorSide;
    int64_t position = 0;
};

TEST_P(MeterRoutes, AnOpenEditorGetsABlockEvery800SamplesAndTheyStopWhenItCloses) {
    process(0.5);
    controller->sendEditorOpen(true);
    const int64_t opened = position;
    size_t slices = 0;
    for (int block = 0; block < 94; ++block) {  // one second
        process(0.5);
        const int64_t sends = (position - opened) / 800;
        const auto expectedSlices = static_cast<size_t>(sends * 800 / 120);
        const MeterSnapshot read = readAfterUi(expectedSlices - slices);
        slices += read.slices.size();
        ASSERT_EQ(slices, expectedSlices) << "block " << block;
        if (sends > 0) {
            // The block's measured time is the sample of its send.
            EXPECT_EQ(std::llround(double(read.t) * kRate), opened + sends * 800) << "block " << block;
        }
    }
    EXPECT_EQ(slices, 60u * 800 / 120);

    const MeterSnapshot last = controller->takeMeterSnapshot();
    EXPECT_EQ(last.fs, 48000.0f);
    EXPECT_EQ(last.sliceSec, 0.0025f);
    EXPECT_EQ(last.lat, 132u);

    controller->sendEditorOpen(false);
    for (int block = 0; block < 4; ++block) {
        process(0.5);
        runUi();
    }
    EXPECT_FALSE(controller->takeMeterSnapshot().fresh);
}

TEST_P(MeterRoutes, TheSnapshotShowsTheLimiterAtWork) {
    controller->sendEditorOpen(true);
    for (int block = 0; block < 47; ++block) {  // half a second, 6 dB over full scale
        process(2.0);
        runUi();
    }
    const MeterSnapshot read = readAfterUi(200);
    EXPECT_TRUE(read.fresh);
    EXPECT_NEAR(read.in[0], 6.02f, 0.01f);
    EXPECT_GT(read.gr[0], 5.0f);
    EXPECT_LT(read.out[0], -0.9f);
    EXPECT_GT(read.m, -3.0f);
    EXPECT_GT(read.i, -3.0f);
    EXPECT_NEAR(read.tp, -1.0f, 0.1f);
    EXPECT_EQ(read.slices.size(), 200u);  // 30 blocks of 800 samples, 6 or 7 slices each
}

INSTANTIATE_TEST_SUITE_P(BothRoutes, MeterRoutes, ::testing::Values(Route::kHostService, Route::kMessageFallback),
                         [](const auto& info) {
                             return info.param == Route::kHostService ? "HostService" : "MessageFallback";
                         });

}  // namespace
}  // namespace BrevaneQZ::Testing

// The processor's meter blocks through a host that offers the data-exchange service: when they are
// sent, what a silent one holds byte for byte, what the parameters and the transport put in them,
// and what happens when the host has no free block or the editor reopens.

#include "metered_processor.h"

#include "engine/meter_block.h"
#include "engine/parameters.h"

#include "pluginterfaces/vst/ivstprocesscontext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

namespace BrevaneQZ::Testing {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

class ProcessorMeters : public ::testing::Test, protected MeteredProcessor {};

// What a block says of the time it covers, apart from its slices.
void expectSamePeriod(const MeterBlock& a, const MeterBlock& b) {
    EXPECT_EQ(a.inputPeakDb, b.inputPeakDb);
    EXPECT_EQ(a.outputTruePeakDb, b.outputTruePeakDb);
    EXPECT_EQ(a.gainReductionDb, b.gainReductionDb);
    EXPECT_EQ(a.bandGainReductionDb, b.bandGainReductionDb);
    EXPECT_EQ(a.measuredSeconds, b.measuredSeconds);
}

TEST_F(ProcessorMeters, TheQueueHoldsEightBlocksOfOneRecord) {
    EXPECT_EQ(recorder.blockSize, kMeterBlockSize);
}

TEST_F(ProcessorMeters, BlocksGoOutEvery800SamplesFromTheOpeningInsideHostBlocks) {
    EXPECT_TRUE(run(3 * kBlock, 0.1).empty());  // editor closed: nothing
    const int64_t opened = position;
    setEditor(true);

    const size_t before = recorder.blocks.size();
    int64_t slicesSoFar = 0;
    for (int block = 0; block < 94; ++block) {  // one second
        run(kBlock, 0.1);
        const int64_t sinceOpening = position - opened;
        // The host delivers after each of its blocks: every send inside it has arrived.
        ASSERT_EQ(static_cast<int64_t>(recorder.blocks.size() - before), sinceOpening / 800) << "block " << block;
    }
    ASSERT_EQ(recorder.blocks.size() - before, 60u);
    for (size_t k = 0; k < 60; ++k) {
        MeterBlock b;
        ASSERT_TRUE(readMeterBlock(recorder.blocks[before + k].data(), kMeterBlockSize, b));
        const auto sentAt = static_cast<int64_t>(k + 1) * 800;
        // The loudness meter counts every sample since activation; the send was at this one.
        EXPECT_EQ(std::llround(double(b.measuredSeconds) * kRate), opened + sentAt) << "block " << k;
        slicesSoFar += b.sliceCount;
        EXPECT_EQ(slicesSoFar, sentAt / 120) << "block " << k;
    }
}

// The block after 800 samples of silence with the default settings, field by field at its offsets.
std::vector<uint8_t> goldenSilentBlock() {
    std::vector<uint8_t> b(kMeterBlockSize, 0);
    auto i32 = [&](size_t offset, int32_t v) {
        for (size_t i = 0; i < 4; ++i) b[offset + i] = uint8_t(uint32_t(v) >> (8 * i));
    };
    auto f32 = [&](size_t offset, float v) { i32(offset, std::bit_cast<int32_t>(v)); };
    i32(0, 4);                                                 // version
    i32(4, 6);                                                 // slices at 120, 240, ... 720
    f32(8, 0.0025f);                                           // slice seconds
    f32(12, 48000.0f);                                         // sample rate
    i32(16, 1);                                                // true peak on
    for (size_t off : {20, 24, 28, 32}) f32(off, -200.0f);     // input and output peaks
    for (size_t off : {44, 48, 52, 60}) f32(off, -200.0f);     // M, S, I; max true peak
    f32(64, float(800.0 / 48000.0));                           // measured seconds
    for (size_t k = 0; k < 6; ++k) {
        f32(68 + 4 * k, -200.0f);                              // slice input
        f32(196 + 4 * k, -200.0f);                             // slice output
    }
    i32(464, 96 + 36);                                         // latency: 2 ms lookahead
    // The default crossovers, 150, 2500 and 8000 Hz, after the round trip through their 32-bit
    // normalized parameter values.
    f32(488, 0x1.2c0002p+7f);
    f32(492, 0x1.388002p+11f);
    f32(496, 0x1.f3fffep+12f);
    i32(504, -1);                                              // no codec target
    for (size_t off : {512, 516, 520, 524}) f32(off, -200.0f); // codec levels
    return b;
}

TEST_F(ProcessorMeters, ASilentBlockMatchesTheGoldenBytes) {
    setEditor(true);
    run(800, 0.0);
    ASSERT_EQ(recorder.blocks.size(), 1u);
    const std::vector<uint8_t>& sent = recorder.blocks[0];
    const std::vector<uint8_t> golden = goldenSilentBlock();
    ASSERT_EQ(sent.size(), golden.size());
    for (size_t offset = 0; offset < golden.size(); offset += 4)
        EXPECT_EQ(std::memcmp(&sent[offset], &golden[offset], 4), 0) << "at offset " << offset;
}

TEST_F(ProcessorMeters, TheBlockFollowsTheParametersAndTheTransport) {
    harness->set(kMidSide, 1.0);
    harness->set(kMultiband, 0.7);
    harness->set(kTruePeak, 0.0);
    // Out of order and too close: the block shows them as the section uses them.
    harness->set(kCrossover1, crossoverToNormalized(8000.0));
    harness->set(kCrossover2, crossoverToNormalized(7900.0));
    ProcessContext stopped{};
    context = &stopped;
    setEditor(true);
    auto blocks = run(1600, 0.0);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[1].midSideState, 1);
    EXPECT_EQ(blocks[1].multibandState, 1);
    EXPECT_EQ(blocks[1].truePeakOn, 0);
    EXPECT_EQ(blocks[1].latencySamples, int32(harness->processor->getLatencySamples()));
    EXPECT_EQ(blocks[1].latencySamples, 96 + 36 + 96);
    EXPECT_EQ(blocks[1].transportStopped, 1);
    EXPECT_EQ(blocks[1].activeBands, 3);  // the default band count
    EXPECT_NEAR(blocks[1].crossoverHz[0], 7900.0, 0.05);
    EXPECT_NEAR(blocks[1].crossoverHz[1], 7900.0 * std::pow(2.0, 1.0 / 3.0), 0.05);

    ProcessContext playing{};
    playing.state = ProcessContext::kPlaying;
    context = &playing;
    blocks = run(800, 0.0);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].transportStopped, 0);
}

TEST_F(ProcessorMeters, ALoudSignalShowsItsPeaksReductionAndLoudness) {
    setEditor(true);
    const auto blocks = run(48000, 2.0);  // 6 dB over full scale
    ASSERT_EQ(blocks.size(), 60u);
    const MeterBlock& last = blocks.back();
    EXPECT_NEAR(last.inputPeakDb[0], 6.02, 0.01);
    EXPECT_NEAR(last.inputPeakDb[1], 6.02, 0.01);
    EXPECT_LT(last.outputTruePeakDb[0], -0.9f);  // the ceiling of -1 dBTP holds
    EXPECT_NEAR(last.gainReductionDb[0], 7.0, 0.5);
    EXPECT_NEAR(last.gainReductionDb[1], 7.0, 0.5);
    EXPECT_NEAR(last.sliceInputDb[0], 6.02, 0.01);
    EXPECT_NEAR(last.sliceGainReductionDb[0], 7.0, 0.5);
    // A -1 dBFS sine on both channels reads -1.7 LUFS; limiting flattens its peaks, which adds.
    EXPECT_GT(last.momentaryLufs, -2.0f);
    EXPECT_LT(last.momentaryLufs, 0.0f);
    EXPECT_NEAR(last.integratedLufs, last.momentaryLufs, 0.1);
    EXPECT_NEAR(last.maxTruePeakDb, -1.0, 0.1);
    EXPECT_GT(last.loudnessRange, -1.0f);
}

// The reference below is a second processor fed the same audio whose host delivers every block:
// its sends fall on the same samples, so its block at a sample covers the same time.
TEST_F(ProcessorMeters, WithoutAFreeBlockNothingArrivesAndTheNextBlockHoldsOnlyLaterData) {
    MeteredProcessor reference;
    setEditor(true);
    reference.setEditor(true);
    // Loud audio while the host delivers nothing: its 8 blocks fill, every later send finds none.
    run(20 * 800, 2.0, false);
    run(48000, 0.0, false);
    const size_t before = recorder.blocks.size();
    EXPECT_EQ(exchange.deliver(), 8u);
    const auto stale = arrivedSince(before);
    ASSERT_EQ(stale.size(), 8u);
    EXPECT_GT(stale.back().gainReductionDb[0], 5.0f);

    const auto next = run(800, 0.0);
    ASSERT_EQ(next.size(), 1u);
    reference.run(20 * 800, 2.0);
    reference.run(48000, 0.0);
    const auto expected = reference.run(800, 0.0);
    ASSERT_EQ(expected.size(), 1u);
    // Peaks and reductions (in the bands too) of the last 800 samples only, as if nothing had
    // been lost; the first slice holds only what came after the drop.
    expectSamePeriod(next[0], expected[0]);
    EXPECT_EQ(next[0].sliceCount, expected[0].sliceCount);
    EXPECT_EQ(next[0].inputPeakDb[0], -200.0f);
    EXPECT_EQ(next[0].sliceInputDb[0], -200.0f);
}

TEST_F(ProcessorMeters, AnEditorOpenedAgainShowsNothingFromBeforeItClosed) {
    MeteredProcessor reference;
    reference.setEditor(true);
    setEditor(true);
    // Closed with loud data gathered, opened again 51200 samples later, at a multiple of 800.
    run(12800 - 512, 2.0);
    setEditor(false);
    run(512, 2.0);
    EXPECT_TRUE(run(51200, 0.0).empty());
    setEditor(true);
    const auto blocks = run(800, 0.0);
    ASSERT_EQ(blocks.size(), 1u);

    reference.run(12800, 2.0);
    reference.run(51200, 0.0);
    const auto expected = reference.run(800, 0.0);
    ASSERT_EQ(expected.size(), 1u);
    expectSamePeriod(blocks[0], expected[0]);
    EXPECT_EQ(blocks[0].sliceCount, 6);
    for (size_t k = 0; k < 6; ++k) EXPECT_EQ(blocks[0].sliceInputDb[k], -200.0f);
}

TEST_F(ProcessorMeters, DeactivationClosesTheQueueAndActivationOpensItAgain) {
    setEditor(true);
    run(800, 0.0);
    harness->setup(44100.0);
    EXPECT_EQ(exchange.queuesClosed, 1);
    EXPECT_EQ(exchange.queuesOpened, 2);
    const auto blocks = run(735, 0.0);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].sampleRate, 44100.0);
    EXPECT_EQ(blocks[0].sliceCount, 6);  // 110-sample slices
    EXPECT_FLOAT_EQ(blocks[0].sliceSeconds, float(110.0 / 44100.0));
}


// The engine takes the host's samples in blocks that end where a meter block is due: whatever
// the host's block size, every output sample and every byte of every meter block (peaks, gain
// and band reductions, slices, loudness) is what blocks of one sample give.
TEST(ProcessorMeterBlocks, AreTheSameWhateverTheHostBlockSize) {
    auto render = [](int32_t hostBlock, std::vector<float>& out) {
        MeteredProcessor m;
        m.harness->set(kMultiband, 1.0);
        m.harness->set(kBands, bandsToNormalized(4));
        m.harness->set(kInputGain, inputGainToNormalized(9.0));
        m.setEditor(true);
        constexpr size_t total = 24000;
        std::vector<float> inL(total), inR(total), outL(total), outR(total);
        for (size_t i = 0; i < total; ++i) {
            const double t = double(i) / kRate;
            inL[i] = float(0.5 * std::sin(2 * std::numbers::pi * 110.0 * t) + 0.3 * std::sin(2 * std::numbers::pi * 5100.0 * t));
            inR[i] = float(0.4 * std::sin(2 * std::numbers::pi * 180.0 * t) + (i % 3001 == 5 ? 0.9 : 0.0));
        }
        for (size_t done = 0; done < total; done += size_t(hostBlock)) {
            const auto n = int32_t(std::min(size_t(hostBlock), total - done));
            m.harness->prepareBlock(&inL[done], &inR[done], &outL[done], &outR[done], n);
            m.harness->processor->process(m.harness->data);
            m.harness->finishBlock();
            m.exchange.deliver();
        }
        out = outL;
        out.insert(out.end(), outR.begin(), outR.end());
        return m.recorder.blocks;
    };
    std::vector<float> want, got;
    const auto reference = render(1, want);
    ASSERT_EQ(reference.size(), 30u);
    for (int32_t block : {37, 512, 4096}) {
        const auto blocks = render(block, got);
        EXPECT_EQ(got, want) << block;
        ASSERT_EQ(blocks.size(), reference.size()) << block;
        for (size_t k = 0; k < blocks.size(); ++k) EXPECT_EQ(blocks[k], reference[k]) << block << ", meter block " << k;
    }
}

}  // namespace
}  // namespace BrevaneQZ::Testing

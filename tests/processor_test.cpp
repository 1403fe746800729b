// The processor component as a host sees it: buses, sample sizes, latency, messages, state
// streams and the block fallbacks.

#include "test_streams.h"

#include "engine/message_ids.h"
#include "processor/processor.h"

#include "public.sdk/source/common/memorystream.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"
#include "public.sdk/source/vst/hosting/parameterchanges.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace BrevaneQZ {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using Testing::ShortStream;

class ProcessorTest : public ::testing::Test {
protected:
    void SetUp() override {
        processor = owned(new BrevaneQZProcessor);
        ASSERT_EQ(processor->initialize(&host), kResultOk);
    }
    void TearDown() override { processor->terminate(); }

    void setup(double rate, int32 block = 512) {
        ProcessSetup s{kRealtime, kSample32, block, rate};
        ASSERT_EQ(processor->setupProcessing(s), kResultOk);
    }

    // One block of parameter edits with no audio.
    void edit(std::initializer_list<std::pair<ParamID, double>> edits) {
        ParameterChanges changes;
        for (auto [id, v] : edits) {
            int32 qi, pi;
            changes.addParameterData(id, qi)->addPoint(0, v, pi);
        }
        ProcessData data{};
        data.inputParameterChanges = &changes;
        processor->process(data);
    }

    tresult send(const char* id, std::initializer_list<std::pair<const char*, int64>> ints = {}) {
        auto message = owned(new HostMessage);
        message->setMessageID(id);
        for (auto [key, v] : ints) message->getAttributes()->setInt(key, v);
        return processor->notify(message);
    }

    HostApplication host;
    IPtr<BrevaneQZProcessor> processor;
};

TEST_F(ProcessorTest, HasOneStereoBusEachWay) {
    EXPECT_EQ(processor->getBusCount(kAudio, kInput), 1);
    EXPECT_EQ(processor->getBusCount(kAudio, kOutput), 1);
    BusInfo info{};
    ASSERT_EQ(processor->getBusInfo(kAudio, kInput, 0, info), kResultOk);
    EXPECT_EQ(info.channelCount, 2);
    EXPECT_EQ(info.busType, kMain);
    EXPECT_TRUE(info.flags & BusInfo::kDefaultActive);
}

TEST_F(ProcessorTest, AcceptsOnlyOneStereoPair) {
    SpeakerArrangement stereo = SpeakerArr::kStereo, mono = SpeakerArr::kMono;
    SpeakerArrangement two[2] = {SpeakerArr::kStereo, SpeakerArr::kStereo};
    EXPECT_EQ(processor->setBusArrangements(&stereo, 1, &stereo, 1), kResultOk);
    EXPECT_EQ(processor->setBusArrangements(&mono, 1, &mono, 1), kResultFalse);
    EXPECT_EQ(processor->setBusArrangements(&stereo, 1, &mono, 1), kResultFalse);
    EXPECT_EQ(processor->setBusArrangements(two, 2, &stereo, 1), kResultFalse);
    EXPECT_EQ(processor->setBusArrangements(nullptr, 0, &stereo, 1), kResultFalse);
    SpeakerArrangement arr = 0;
    ASSERT_EQ(processor->getBusArrangement(kOutput, 0, arr), kResultOk);
    EXPECT_EQ(arr, SpeakerArr::kStereo);
}

TEST_F(ProcessorTest, ProcessesOnly32BitSamples) {
    EXPECT_EQ(processor->canProcessSampleSize(kSample32), kResultTrue);
    EXPECT_EQ(processor->canProcessSampleSize(kSample64), kResultFalse);
}

TEST_F(ProcessorTest, LatencyFollowsRateLookaheadAndCrossovers) {
    struct Case { double rate; double lookahead, multiband, phase; uint32 latency; };
    const Case cases[] = {
        {44100, 0.25, 0, 0, 88 + 36},
        {44100, 0.25, 1, 0, 88 + 36 + 88},
        {44100, 0.25, 1, 1, 88 + 36 + 88 + 2559},
        {48000, 0.25, 0, 0, 96 + 36},
        {48000, 0.25, 1, 1, 96 + 36 + 96 + 2559},
        {48000, 1.0, 0, 1, 240 + 36},           // linear phase counts only with multiband
        {48000, 0.0, 0, 0, 48 + 36},
        {96000, 0.25, 1, 1, 192 + 36 + 192 + 5119},
        {192000, 0.25, 1, 1, 384 + 36 + 384 + 10239},
        {192000, 1.0, 0, 0, 960 + 36},
        {0, 0.25, 0, 0, 96 + 36},              // a missing rate counts as 48 kHz
        {std::numeric_limits<double>::quiet_NaN(), 0.25, 1, 1, 96 + 36 + 96 + 2559},
        {-44100, 0.25, 0, 0, 96 + 36},
    };
    for (const Case& c : cases) {
        setup(c.rate);
        edit({{kLookahead, c.lookahead}, {kMultiband, c.multiband}, {kCrossoverPhase, c.phase}});
        EXPECT_EQ(processor->getLatencySamples(), c.latency) << c.rate << " " << c.lookahead;
    }
}

TEST_F(ProcessorTest, MessagesAreAnsweredByTheTable) {
    EXPECT_EQ(processor->notify(nullptr), kInvalidArgument);
    EXPECT_EQ(send(kMsgEditorOpen, {{kAttrOpen, 1}}), kResultOk);
    EXPECT_EQ(send(kMsgEditorOpen), kResultOk);
    EXPECT_EQ(send(kMsgResetLoudness), kResultOk);
    EXPECT_EQ(send(kMsgReportRequest), kResultOk);
    EXPECT_EQ(send(kMsgCodec, {{kAttrOn, 1}, {kAttrTarget, 7}}), kResultOk);
    EXPECT_EQ(send(kMsgCodec), kResultOk);
    // Unknown identifiers go to the framework, which knows none.
    EXPECT_NE(send("BrevaneQZ.Unknown"), kResultOk);
    EXPECT_NE(send("brevaneqz.editoropen"), kResultOk);
}

TEST_F(ProcessorTest, StateRoundTripsThroughStreams) {
    edit({{kCeiling, 0.125}, {kBypass, 1.0}, {kReleaseLink, 0.3}});
    MemoryStream stream;
    ASSERT_EQ(processor->getState(&stream), kResultOk);
    EXPECT_EQ(stream.getSize(), 100);

    auto other = owned(new BrevaneQZProcessor);
    stream.seek(0, IBStream::kIBSeekSet, nullptr);
    ASSERT_EQ(other->setState(&stream), kResultOk);
    for (ParamID id : {ParamID(kCeiling), ParamID(kBypass), ParamID(kReleaseLink), ParamID(kBands)})
        EXPECT_EQ(other->getParameterValue(id), processor->getParameterValue(id)) << id;
}

TEST_F(ProcessorTest, StateStreamFailuresAreReported) {
    EXPECT_EQ(processor->getState(nullptr), kResultFalse);
    EXPECT_EQ(processor->setState(nullptr), kResultFalse);
    for (TSize capacity : {0, 7, 99}) {
        ShortStream full(capacity);
        EXPECT_EQ(processor->getState(&full), kResultFalse) << capacity;
    }
    MemoryStream empty;
    EXPECT_EQ(processor->setState(&empty), kResultFalse);
}

TEST_F(ProcessorTest, ActivatesWithoutSetup) {
    EXPECT_EQ(processor->setActive(true), kResultOk);
    EXPECT_EQ(processor->getLatencySamples(), 96u + 36u);
    EXPECT_EQ(processor->setActive(false), kResultOk);
}

class ProcessorBlockTest : public ProcessorTest {
protected:
    void SetUp() override {
        ProcessorTest::SetUp();
        setup(48000);
        processor->setActive(true);
    }
    void TearDown() override {
        processor->setActive(false);
        ProcessorTest::TearDown();
    }
    static constexpr int32 kFrames = 64;
    std::vector<float> in0 = std::vector<float>(kFrames, 0.25f), in1 = std::vector<float>(kFrames, -0.5f);
    std::vector<float> out0 = std::vector<float>(kFrames, 9.0f), out1 = std::vector<float>(kFrames, 9.0f);
};

TEST_F(ProcessorBlockTest, OutputsAreNeverLeftStale) {
    struct Case { const char* name; int32 inChannels; bool hasInputBus; int32 outChannels; float expect0, expect1; };
    // Without a stereo input the limiter cannot run: each output copies its own input channel
    // or, without one, is silent.
    const Case cases[] = {
        {"no input bus", 2, false, 2, 0.0f, 0.0f},
        {"mono input", 1, true, 2, 0.25f, 0.0f},
        {"mono output", 2, true, 1, 0.25f, 9.0f},
    };
    for (const Case& c : cases) {
        std::fill(out0.begin(), out0.end(), 9.0f);
        std::fill(out1.begin(), out1.end(), 9.0f);
        float* ins[2] = {in0.data(), in1.data()};
        float* outs[2] = {out0.data(), out1.data()};
        AudioBusBuffers inBus{}, outBus{};
        inBus.numChannels = c.inChannels;
        inBus.channelBuffers32 = ins;
        outBus.numChannels = c.outChannels;
        outBus.channelBuffers32 = outs;
        ProcessData data{};
        data.numSamples = kFrames;
        data.numInputs = c.hasInputBus ? 1 : 0;
        data.inputs = c.hasInputBus ? &inBus : nullptr;
        data.numOutputs = 1;
        data.outputs = &outBus;
        EXPECT_EQ(processor->process(data), kResultOk);
        EXPECT_EQ(out0.front(), c.expect0) << c.name;
        EXPECT_EQ(out0.back(), c.expect0) << c.name;
        EXPECT_EQ(out1.back(), c.expect1) << c.name;
    }
}

TEST_F(ProcessorBlockTest, EmptyBlocksStillTakeParameters) {
    edit({{kLookahead, 1.0}, {3000, 0.5}});
    EXPECT_EQ(processor->getLatencySamples(), 240u + 36u);
}

TEST_F(ProcessorBlockTest, LastPointOfAQueueWins) {
    ParameterChanges changes;
    int32 qi, pi;
    IParamValueQueue* queue = changes.addParameterData(kLookahead, qi);
    queue->addPoint(0, 1.0, pi);
    queue->addPoint(10, 0.0, pi);
    ProcessData data{};
    data.inputParameterChanges = &changes;
    processor->process(data);
    EXPECT_EQ(processor->getLatencySamples(), 48u + 36u);
}

}  // namespace
}  // namespace BrevaneQZ

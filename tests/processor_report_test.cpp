// The processor's measurement of its output and its answer to a report request, as the edit
// controller sees them: the "BrevaneQZ.ReportData" message and its data block.

#include "engine/loudness_report_data.h"
#include "engine/message_ids.h"
#include "processor/processor.h"
#include "processor_harness.h"

#include "base/source/fobject.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <vector>

namespace BrevaneQZ {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

// The controller's end of the connection: keeps the bytes of every report answer.
class RecordingPeer : public FObject, public IConnectionPoint {
public:
    tresult PLUGIN_API connect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API disconnect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API notify(IMessage* message) override {
        if (!message || std::strcmp(message->getMessageID(), kMsgReportData) != 0) return kResultFalse;
        const void* data = nullptr;
        uint32 size = 0;
        if (message->getAttributes()->getBinary(kAttrReport, data, size) != kResultOk) return kResultFalse;
        const auto* bytes = static_cast<const uint8_t*>(data);
        reports.emplace_back(bytes, bytes + size);
        return kResultOk;
    }
    std::vector<std::vector<uint8_t>> reports;

    OBJ_METHODS(RecordingPeer, FObject)
    DEFINE_INTERFACES
        DEF_INTERFACE(IConnectionPoint)
    END_DEFINE_INTERFACES(FObject)
    REFCOUNT_METHODS(FObject)
};

class ProcessorReportTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(h.processor->connect(peer), kResultOk); }
    void TearDown() override { h.processor->disconnect(peer); }

    void send(const char* id) {
        auto message = owned(new HostMessage);
        message->setMessageID(id);
        h.processor->notify(message);
    }

    // Runs `frames` stereo samples of `signal(n)` through process in blocks of 512.
    void play(int64_t frames, const std::function<float(int64_t)>& signal) {
        std::vector<float> in(static_cast<size_t>(frames)), outL, outR;
        for (int64_t n = 0; n < frames; ++n) in[size_t(n)] = signal(n);
        h.run(in, in, outL, outR);
    }
    void emptyBlock() {
        ProcessData data{};
        h.processor->process(data);
    }

    LoudnessReportData requestReport() {
        const size_t before = peer->reports.size();
        send(kMsgReportRequest);
        LoudnessReportData data;
        EXPECT_EQ(peer->reports.size(), before + 1);
        if (peer->reports.size() == before + 1) {
            EXPECT_TRUE(parseReportData(peer->reports.back().data(), peer->reports.back().size(), data));
        }
        return data;
    }

    static float sine(int64_t n, double levelDb) {
        return static_cast<float>(std::pow(10.0, levelDb / 20.0) *
                                  std::sin(2.0 * std::numbers::pi * 1000.0 * double(n) / 48000.0));
    }

    ProcessorHarness h{48000.0, 512};
    IPtr<RecordingPeer> peer = owned(new RecordingPeer);
};

TEST_F(ProcessorReportTest, AnswersBeforeAnyAudioWithAnEmptyBlock) {
    const LoudnessReportData data = requestReport();
    ASSERT_EQ(peer->reports.back().size(), kReportDataHeaderSize);
    EXPECT_EQ(data.integratedLufs, kNoLevelDb);
    EXPECT_EQ(data.sampleRate, 0.0);
    EXPECT_TRUE(data.points.empty());
}

TEST_F(ProcessorReportTest, ReportsTheLoudnessOfTheOutput) {
    // A quiet tone that the limiter leaves as it is.
    play(48000 * 5, [](int64_t n) { return sine(n, -20.0); });
    const LoudnessReportData data = requestReport();
    ASSERT_EQ(data.points.size(), 50u);
    EXPECT_DOUBLE_EQ(data.seconds, 5.0);
    EXPECT_EQ(data.sampleRate, 48000.0);
    EXPECT_DOUBLE_EQ(data.intervalS, 0.1);
    EXPECT_NEAR(data.integratedLufs, -20.0, 0.1);
    EXPECT_NEAR(data.maxShortTermLufs, -20.0, 0.1);
    EXPECT_NEAR(data.maxMomentaryLufs, -20.0, 0.1);
    EXPECT_NEAR(data.maxTruePeakDbtp, -20.0, 0.1);
    EXPECT_NEAR(data.points.back().momentaryLufs, -20.0f, 0.1f);
    EXPECT_EQ(data.rangeLu, 0.0);
}

TEST_F(ProcessorReportTest, EachPointTakesTheTruePeakOfItsOwnBlock) {
    // A single click in the third 100 ms block of a quiet tone.
    play(48000, [](int64_t n) { return n == 12000 ? 0.5f : sine(n, -40.0); });
    const LoudnessReportData data = requestReport();
    ASSERT_EQ(data.points.size(), 10u);
    EXPECT_NEAR(data.points[2].truePeakDbtp, -6.02f, 0.1f);
    for (size_t i : {size_t(1), size_t(3), size_t(9)}) EXPECT_NEAR(data.points[i].truePeakDbtp, -40.0f, 0.5f) << i;
    EXPECT_NEAR(data.maxTruePeakDbtp, -6.02, 0.1);
}

TEST_F(ProcessorReportTest, LoudnessResetStartsTheHistoryAgain) {
    // The loud part, then silence that carries its last samples out of the lookahead delay.
    play(48000 * 2, [](int64_t n) { return n < 48000 * 2 - 4800 ? sine(n, -10.0) : 0.0f; });
    send(kMsgResetLoudness);
    EXPECT_EQ(requestReport().points.size(), 20u);  // served by the next block
    emptyBlock();
    const LoudnessReportData cleared = requestReport();
    EXPECT_TRUE(cleared.points.empty());
    EXPECT_EQ(cleared.maxTruePeakDbtp, kNoLevelDb);

    play(48000, [](int64_t n) { return sine(n, -30.0); });
    const LoudnessReportData after = requestReport();
    ASSERT_EQ(after.points.size(), 10u);
    EXPECT_DOUBLE_EQ(after.seconds, 1.0);
    EXPECT_NEAR(after.maxTruePeakDbtp, -30.0, 0.1);  // nothing of the loud part
    EXPECT_LT(after.maxMomentaryLufs, -29.0);
}

TEST_F(ProcessorReportTest, SetupWithoutARateMeasuresAt48kHz) {
    h.setup(0.0);
    play(4800, [](int64_t n) { return sine(n, -20.0); });
    const LoudnessReportData data = requestReport();
    EXPECT_EQ(data.sampleRate, 48000.0);
    EXPECT_EQ(data.points.size(), 1u);
}

TEST(ProcessorReport, SendsNothingWhenTheHostOffersNoMessage) {
    auto noHost = owned(new FObject);
    auto processor = owned(new BrevaneQZProcessor);
    ASSERT_EQ(processor->initialize(noHost), kResultOk);
    auto peer = owned(new RecordingPeer);
    ASSERT_EQ(processor->connect(peer), kResultOk);
    auto request = owned(new HostMessage);
    request->setMessageID(kMsgReportRequest);
    EXPECT_EQ(processor->notify(request), kResultOk);
    EXPECT_TRUE(peer->reports.empty());
    processor->disconnect(peer);
    processor->terminate();
}

}  // namespace
}  // namespace BrevaneQZ

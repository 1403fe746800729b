// The controller's state operations as a host calls them: its own chunk written and read through
// streams (with the editor size registry beside it), and the processor's state taken into the
// parameters.

#include "temp_profile.h"
#include "test_host.h"
#include "test_streams.h"

#include "codec/codec_probe_result.h"
#include "controller/controller.h"
#include "controller/controller_state_chunk.h"
#include "uisize/ui_size_registry.h"
#include "engine/byte_io.h"
#include "engine/parameters.h"
#include "engine/processor_values.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace BrevaneQZ::Testing {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

using Bytes = std::vector<uint8_t>;

// The processor's end of the connection, which takes every message.
struct MessageSink : U::ImplementsNonDestroyable<U::Directly<IConnectionPoint>> {
    tresult PLUGIN_API connect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API disconnect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API notify(IMessage*) override { return kResultOk; }
};

class ControllerState : public ::testing::Test {
protected:
    void SetUp() override { controller = make(); }
    void TearDown() override {
        for (auto& c : controllers) c->terminate();
    }

    IPtr<BrevaneQZController> make(bool initialize = true) {
        auto c = owned(new BrevaneQZController({.editorSizes = &sizes}));
        if (initialize) {
            EXPECT_EQ(c->initialize(host.context()), kResultOk);
        }
        controllers.push_back(c);
        return c;
    }
    static Bytes save(BrevaneQZController& c) {
        MemoryStream stream;
        EXPECT_EQ(c.getState(&stream), kResultOk);
        const auto* data = reinterpret_cast<const uint8_t*>(stream.getData());
        return Bytes(data, data + stream.getSize());
    }
    static void load(BrevaneQZController& c, const Bytes& bytes, int32 piece = 256) {
        PieceStream stream(bytes, piece);
        EXPECT_EQ(c.setState(&stream), kResultOk);
    }
    std::optional<UiSize> sizeOf(const BrevaneQZController& c) const {
        UiSize size;
        if (!sizes.lookup(&c, size)) return std::nullopt;
        return size;
    }
    // A chunk with something in every block.
    static Bytes fullChunk() {
        BrevaneQZ::ControllerState state;
        state.size = {kUiModeFixed, 1.5, 1200, 700};
        state.preset = {"Masters/Loud", {{kInputGain, 0.5}, {kCeiling, 0.8}}};
        state.target = {"stream", -16.0, -2.0};
        state.codec = {true, 3};
        return writeControllerState(state);
    }

    TempProfile profile;  // no size file: the registry's entries start at the defaults
    FakeHost host;
    UiSizeRegistry sizes;
    MessageSink sink;
    RecordingConnection toProcessor{&sink};
    std::vector<IPtr<BrevaneQZController>> controllers;
    IPtr<BrevaneQZController> controller;
};

void expectSameRecords(BrevaneQZController& a, BrevaneQZController& b) {
    const LoadedPreset pa = a.copyLoadedPreset(), pb = b.copyLoadedPreset();
    EXPECT_EQ(pa.name, pb.name);
    ASSERT_EQ(pa.values.size(), pb.values.size());
    for (size_t i = 0; i < pa.values.size(); ++i) {
        EXPECT_EQ(pa.values[i].id, pb.values[i].id);
        EXPECT_EQ(pa.values[i].value, pb.values[i].value);
    }
    const LoudnessTarget ta = a.getLoudnessTarget(), tb = b.getLoudnessTarget();
    EXPECT_EQ(ta.id, tb.id);
    EXPECT_EQ(ta.customLufs, tb.customLufs);
    EXPECT_EQ(ta.customTruePeakDb, tb.customTruePeakDb);
    EXPECT_EQ(a.getCodecSettings().on, b.getCodecSettings().on);
    EXPECT_EQ(a.getCodecSettings().target, b.getCodecSettings().target);
}

TEST_F(ControllerState, AFreshControllerWritesTheDefaultSizeAlone) {
    const Bytes bytes = save(*controller);
    EXPECT_EQ(bytes.size(), 24u);
    EXPECT_EQ(bytes, writeControllerState({}));
}

TEST_F(ControllerState, TheSizeComesFromTheRegistryOrElseTheSizeFile) {
    sizes.storeUiSize(controller, {kUiModeFixed, 1.25, 1200, 760});
    EXPECT_EQ(readControllerState(save(*controller)).size, (UiSize{kUiModeFixed, 1.25, 1200, 760}));

    std::filesystem::create_directories(profile.dataFolder());
    std::ofstream(profile.dataFolder() / "ui-size.txt") << "auto 150 1300 800\n";
    auto unregistered = make(false);
    EXPECT_EQ(readControllerState(save(*unregistered)).size, (UiSize{kUiModeAuto, 1.5, 1300, 800}));
}

TEST_F(ControllerState, ARecordedPresetIsVersion3WithItsValuesInListOrder) {
    controller->setParamNormalized(kCeiling, 0.8);
    controller->setParamNormalized(kCrossover2, 0.6);
    controller->recordLoadedPreset("Masters/Loud");
    const Bytes bytes = save(*controller);
    EXPECT_EQ(bytes[4], 3);
    EXPECT_EQ(bytes.size(), 24u + 4 + 12 + 4 + 22 * 12);

    const LoadedPreset read = readControllerState(bytes).preset;
    EXPECT_EQ(read.name, "Masters/Loud");
    ASSERT_EQ(read.values.size(), kPresetParamIds.size());
    for (size_t i = 0; i < kPresetParamIds.size(); ++i) {
        EXPECT_EQ(read.values[i].id, static_cast<int32_t>(kPresetParamIds[i]));
        EXPECT_EQ(read.values[i].value, controller->getParamNormalized(kPresetParamIds[i]));
    }
}

TEST_F(ControllerState, ASixLetterTargetIsVersion4AndRestoresInAnotherController) {
    controller->setLoudnessTarget({"stream", -16.0, -1.0});
    const Bytes bytes = save(*controller);
    EXPECT_EQ(bytes[4], 4);
    EXPECT_EQ(bytes.size(), 24u + 8 + 4 + 6 + 16);
    EXPECT_EQ(bytes[32], 6);

    auto other = make();
    load(*other, bytes);
    const LoudnessTarget target = other->getLoudnessTarget();
    EXPECT_EQ(target.id, "stream");
    EXPECT_EQ(target.customLufs, -16.0);
    EXPECT_EQ(target.customTruePeakDb, -1.0);
}

TEST_F(ControllerState, ThePreviewOnIsVersion5WithoutTheCustomValuesOfNoTarget) {
    controller->setLoudnessTarget({"", -20.0, -3.0});
    controller->setCodecPreview(true);
    const Bytes bytes = save(*controller);
    EXPECT_EQ(bytes[4], 5);
    const RestoredControllerState read = readControllerState(bytes);
    EXPECT_EQ(read.target.id, "");
    EXPECT_EQ(read.target.customLufs, -14.0);
    EXPECT_EQ(read.target.customTruePeakDb, -1.0);
    EXPECT_TRUE(read.codec.on);
    EXPECT_EQ(read.codec.target, 1);
}

TEST_F(ControllerState, ASecondControllerRestoresEverythingButTheParameters) {
    sizes.storeUiSize(controller, {kUiModeFixed, 1.5, 1200, 700});
    controller->setParamNormalized(kCeiling, 0.8);
    controller->recordLoadedPreset("Masters/Loud");
    controller->setLoudnessTarget({"apple-music", -16.0, -1.0});
    controller->setCodecTarget(2);
    controller->setCodecPreview(true);
    const Bytes bytes = save(*controller);

    auto other = make();
    load(*other, bytes, 7);  // a host stream that hands out small pieces
    EXPECT_EQ(sizeOf(*other), (UiSize{kUiModeFixed, 1.5, 1200, 700}));
    expectSameRecords(*controller, *other);
    EXPECT_EQ(save(*other), bytes);
    // The recorded values are the preset's, not the parameters'.
    EXPECT_NE(other->getParamNormalized(kCeiling), 0.8);
}

TEST_F(ControllerState, AChunkTooShortForAnyBlockRestoresTheDefaultsAndKeepsTheSize) {
    load(*controller, fullChunk());
    ASSERT_EQ(controller->copyLoadedPreset().name, "Masters/Loud");

    Bytes bytes = fullChunk();
    bytes.resize(20);
    load(*controller, bytes);
    auto fresh = make();
    expectSameRecords(*controller, *fresh);
    EXPECT_TRUE(controller->copyLoadedPreset().values.empty());
    EXPECT_EQ(sizeOf(*controller), (UiSize{kUiModeFixed, 1.5, 1200, 700}));
}

TEST_F(ControllerState, ASizeGoesOnlyToAControllerWithAnEntry) {
    auto unregistered = make(false);
    load(*unregistered, fullChunk());
    EXPECT_EQ(sizeOf(*unregistered), std::nullopt);
    EXPECT_EQ(unregistered->copyLoadedPreset().name, "Masters/Loud");
}

// A chunk of exactly 16384 bytes is read whole, also from a stream that hands out 100 bytes per
// read; one byte more and the preset block reaches past what is read.
TEST_F(ControllerState, TheChunkIsReadUpTo16384Bytes) {
    for (const auto& [nameLength, restored] : {std::pair{size_t{8}, true}, std::pair{size_t{9}, false}}) {
        SCOPED_TRACE(nameLength);
        BrevaneQZ::ControllerState state;
        state.size = {kUiModeFixed, 1.25, 1000, 600};
        state.preset = {std::string(nameLength, 'p'), std::vector<PresetValue>(1362, {kInputGain, 0.5})};
        const Bytes bytes = writeControllerState(state);
        ASSERT_EQ(bytes.size(), 16376 + nameLength);

        load(*controller, bytes, 100);
        EXPECT_EQ(sizeOf(*controller), state.size);
        EXPECT_EQ(controller->copyLoadedPreset().values.size(), restored ? 1362u : 0u);
    }

    // Bytes after the last block are ignored.
    Bytes padded = fullChunk();
    padded.resize(20000, 0xEE);
    load(*controller, padded);
    EXPECT_EQ(controller->getCodecSettings().target, 3);
}

TEST_F(ControllerState, AFailedReadEndsTheChunk) {
    PieceStream stream(fullChunk(), 16, 2);
    EXPECT_EQ(controller->setState(&stream), kResultOk);
    EXPECT_EQ(sizeOf(*controller), (UiSize{kUiModeFixed, 1.5, 1200, 700}));
    EXPECT_EQ(controller->copyLoadedPreset().name, "");
}

TEST_F(ControllerState, NullStreamsAreRefused) {
    EXPECT_EQ(controller->getState(nullptr), kResultFalse);
    EXPECT_EQ(controller->setState(nullptr), kResultFalse);
    EXPECT_EQ(controller->setComponentState(nullptr), kResultFalse);
}

TEST_F(ControllerState, AWriteThatIsRefusedOrCutShortIsAFailure) {
    controller->recordLoadedPreset("Masters/Loud");
    const size_t length = save(*controller).size();
    for (TSize capacity : {TSize{0}, TSize{23}, TSize(length - 1)}) {
        ShortStream stream(capacity);
        EXPECT_EQ(controller->getState(&stream), kResultFalse) << capacity;
    }
    RefusingStream refusing;
    EXPECT_EQ(controller->getState(&refusing), kResultFalse);
    ShortStream exact(static_cast<TSize>(length));
    EXPECT_EQ(controller->getState(&exact), kResultOk);
}

TEST_F(ControllerState, RestoredCodecChoicesGoToTheProcessor) {
    ASSERT_EQ(controller->connect(&toProcessor), kResultOk);
    load(*controller, fullChunk());
    ASSERT_FALSE(toProcessor.received.empty());
    const ReceivedMessage& last = toProcessor.received.back();
    EXPECT_EQ(last.id, "BrevaneQZ.Codec");
    // No editor is open, so the preview does not run yet.
    EXPECT_EQ(last.ints, (std::map<std::string, int64>{{"on", 0}, {"target", 3}, {"listen", 0}, {"reset", 0}}));
}

// Whatever a host hands over, the controller accepts it and writes a chunk that restores the same.
TEST_F(ControllerState, RandomChunksRestoreToAStateThatSavesStably) {
    std::mt19937 random(7);
    const Bytes valid = fullChunk();
    auto other = make();
    for (int round = 0; round < 300; ++round) {
        Bytes bytes = valid;
        for (unsigned flips = 1 + random() % 6; flips > 0; --flips)
            bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
        bytes.resize(random() % (bytes.size() + 1));

        load(*controller, bytes, 1 + static_cast<int32>(random() % 300));
        const Bytes saved = save(*controller);
        load(*other, saved);
        EXPECT_EQ(save(*other), saved) << round;
        if (HasFailure()) break;
    }
}

// The processor's state stream: each version, cut short, and refused.
class ProcessorStateIntake : public ControllerState {
protected:
    static Bytes stream(uint32_t magic, int32_t version, std::span<const float> values) {
        Bytes bytes;
        appendU32(bytes, magic);
        appendU32(bytes, static_cast<uint32_t>(version));
        for (float v : values) appendFloat(bytes, v);
        return bytes;
    }
    tresult take(const Bytes& bytes) {
        PieceStream s(bytes, 1 << 20);
        return controller->setComponentState(&s);
    }
    std::map<ParamID, double> values() const {
        std::map<ParamID, double> out;
        for (ParamId id : processorStateOrder()) out[id] = controller->getParamNormalized(id);
        return out;
    }
    // Moves every parameter away from the value a stream would give it.
    void scramble() {
        for (ParamId id : processorStateOrder()) controller->setParamNormalized(id, 0.875);
    }
    // Distinct values in stream order.
    static std::vector<float> distinct(size_t count) {
        std::vector<float> v;
        for (size_t i = 0; i < count; ++i) v.push_back(0.03125f * static_cast<float>(i + 1));
        return v;
    }
};

TEST_F(ProcessorStateIntake, Version3SetsEveryValue) {
    scramble();
    const auto v = distinct(kParamCount);
    ASSERT_EQ(take(stream(kProcessorStateMagic, 3, v)), kResultOk);
    const auto order = processorStateOrder();
    for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(controller->getParamNormalized(order[i]), v[i]) << order[i];
}

TEST_F(ProcessorStateIntake, OlderVersionsGetTheBandDefaultsAndAReleaseLinkFollowingTheStereoLink) {
    for (int32_t version : {1, 0, -3}) {
        SCOPED_TRACE(version);
        scramble();
        ASSERT_EQ(take(stream(kProcessorStateMagic, version, distinct(12))), kResultOk);
        EXPECT_EQ(controller->getParamNormalized(kBypass), 0.03125f * 12);
        const std::map<ParamID, double> expected = {
            {kMidSide, 0.0}, {kMsLink, 0.0}, {kMultiband, 0.0}, {kBands, 0.5}, {kCrossover1, 0.29168708779723335},
            {kCrossover2, 0.6989700043360189}, {kCrossover3, 0.8673533304426542}, {kCrossoverPhase, 0.0},
            {kBandLink, 0.0}, {kLinkSplit, 0.0}, {kReleaseLink, 0.03125f * 6}};
        for (const auto& [id, value] : expected) EXPECT_NEAR(controller->getParamNormalized(id), value, 1e-15) << id;
        EXPECT_NEAR(controller->normalizedParamToPlain(kCrossover1, controller->getParamNormalized(kCrossover1)),
                    150.0, 1e-9);
        EXPECT_NEAR(controller->normalizedParamToPlain(kCrossover3, controller->getParamNormalized(kCrossover3)),
                    8000.0, 1e-9);
    }

    scramble();
    const auto v = distinct(21);
    ASSERT_EQ(take(stream(kProcessorStateMagic, 2, v)), kResultOk);
    EXPECT_EQ(controller->getParamNormalized(kBandLink), v[20]);
    EXPECT_EQ(controller->getParamNormalized(kLinkSplit), 0.0);
    EXPECT_EQ(controller->getParamNormalized(kReleaseLink), v[5]);
}

TEST_F(ProcessorStateIntake, ACutStreamAppliesWhatItHolds) {
    scramble();
    const auto v = distinct(kParamCount);
    ASSERT_EQ(take(stream(kProcessorStateMagic, 3, std::span(v).first(15))), kResultOk);
    const auto order = processorStateOrder();
    for (size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(controller->getParamNormalized(order[i]), i < 15 ? double(v[i]) : 0.875) << order[i];
}

TEST_F(ProcessorStateIntake, AStreamWithoutItsHeaderIsRefusedAndChangesNothing) {
    scramble();
    const auto before = values();
    const auto v = distinct(kParamCount);
    const Bytes good = stream(kProcessorStateMagic, 3, v);
    for (const Bytes& bytes : {stream(kControllerStateMagic, 3, v), Bytes(good.begin(), good.begin() + 7),
                               Bytes(good.begin(), good.begin() + 4), Bytes{}}) {
        EXPECT_EQ(take(bytes), kResultFalse) << bytes.size();
        EXPECT_EQ(values(), before);
    }
}

TEST_F(ProcessorStateIntake, ValuesAreKeptInTheUnitRangeAndNoEditReachesTheHost) {
    FakeClock clock;
    FakeComponentHandler handler(clock);
    controller->setComponentHandler(&handler);
    std::vector<float> v = distinct(kParamCount);
    v[0] = 1.5f;
    v[1] = -0.2f;
    v[2] = std::numeric_limits<float>::quiet_NaN();
    ASSERT_EQ(take(stream(kProcessorStateMagic, 3, v)), kResultOk);
    EXPECT_EQ(controller->getParamNormalized(kInputGain), 1.0);
    EXPECT_EQ(controller->getParamNormalized(kCeiling), 0.0);
    EXPECT_EQ(controller->getParamNormalized(kRelease), 0.0);
    EXPECT_TRUE(handler.edits.empty());
    controller->setComponentHandler(nullptr);
}

// The controller and the processor read one stream alike: from the same starting values every
// version, cut and damaged stream leaves the controller with the processor's values (which keep
// them as floats), and the controller's own values follow the stream's rules bit for bit: what was
// read, the double defaults an older version lacks, Release Link following Stereo Link, and what
// the stream could not give left as it was.
TEST_F(ProcessorStateIntake, TheControllerAndTheProcessorReadEveryStreamAlike) {
    const auto order = processorStateOrder();
    const size_t stereoBandStart = kCoreParamIds.size() + 1;
    const size_t linkSplitStart = stereoBandStart + kStereoBandParamIds.size();
    std::vector<float> v = distinct(kParamCount);
    v[3] = 1.5f;
    v[7] = -0.25f;
    v[13] = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        Bytes bytes;
        bool accepted;
    };
    auto cut = [](Bytes bytes, size_t length) {
        bytes.resize(length);
        return bytes;
    };
    const Bytes v3 = stream(kProcessorStateMagic, 3, v);
    Bytes longer = stream(kProcessorStateMagic, 9, v);
    longer.insert(longer.end(), {1, 2, 3, 4, 5, 6, 7, 8});
    const Case cases[] = {
        {"version 3", v3, true},
        {"version 3 cut after 15 values", cut(v3, 8 + 15 * 4), true},
        {"version 3 cut inside a value", cut(v3, 8 + 21 * 4 + 2), true},
        {"version 3 cut before Stereo Link", cut(v3, 8 + 5 * 4), true},
        {"a newer version, longer", longer, true},
        {"version 2", stream(kProcessorStateMagic, 2, std::span(v).first(21)), true},
        {"version 2 cut before Stereo Link", stream(kProcessorStateMagic, 2, std::span(v).first(4)), true},
        {"version 1 without the bands", stream(kProcessorStateMagic, 1, std::span(v).first(12)), true},
        {"version 1 cut before Stereo Link", stream(kProcessorStateMagic, 1, std::span(v).first(3)), true},
        {"version 0", stream(kProcessorStateMagic, 0, std::span(v).first(12)), true},
        {"a negative version", stream(kProcessorStateMagic, -3, v), true},
        {"the header alone", stream(kProcessorStateMagic, 3, {}), true},
        {"the controller's magic", stream(kControllerStateMagic, 3, v), false},
        {"no version", cut(v3, 6), false},
        {"nothing", {}, false},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting values a float cannot hold, so that the controller's kept doubles show.
        std::map<ParamID, double> start;
        ParamValues processor;
        for (size_t i = 0; i < order.size(); ++i) {
            start[order[i]] = 0.1 + 0.0371 * static_cast<double>(i);
            controller->setParamNormalized(order[i], start[order[i]]);
            setParameterValue(processor, order[i], start[order[i]]);
        }

        const tresult result = take(c.bytes);
        EXPECT_EQ(readProcessorState(c.bytes, processor), c.accepted);
        ASSERT_EQ(result, c.accepted ? kResultOk : kResultFalse);

        // The rules, from the stream's own words.
        std::map<ParamID, double> expected = start;
        if (c.accepted) {
            int32_t version = 0;
            std::memcpy(&version, c.bytes.data() + 4, 4);
            const size_t readable = (c.bytes.size() - 8) / 4;
            auto readRange = [&](size_t first, size_t last) {
                for (size_t i = first; i < last && i < readable; ++i) {
                    float f;
                    std::memcpy(&f, c.bytes.data() + 8 + 4 * i, 4);
                    expected[order[i]] = std::isnan(f) ? 0.0 : std::clamp(static_cast<double>(f), 0.0, 1.0);
                }
            };
            readRange(0, stereoBandStart);
            if (version <= 1)
                for (ParamId id : kStereoBandParamIds) expected[id] = paramDefault(id).normalized;
            else
                readRange(stereoBandStart, linkSplitStart);
            if (version <= 2) {
                expected[kLinkSplit] = 0.0;
                expected[kReleaseLink] = expected[kStereoLink];
            } else {
                readRange(linkSplitStart, order.size());
            }
        }

        for (ParamId id : order) {
            const double value = controller->getParamNormalized(id);
            EXPECT_EQ(value, expected[id]) << id;
            EXPECT_EQ(getParameterValue(processor, id), static_cast<float>(value)) << id;
        }
    }
}

// The factory's controller keeps its size in the process's registry while it is initialised.
TEST(ControllerStateFactory, TheFactorysControllerUsesTheProcessRegistry) {
    TempProfile profile;
    FakeHost host;
    IPtr<FUnknown> instance = owned(BrevaneQZController::createInstance(nullptr));
    auto* controller = FCast<BrevaneQZController>(instance.get());
    ASSERT_NE(controller, nullptr);
    UiSize size;
    ASSERT_EQ(controller->initialize(host.context()), kResultOk);
    EXPECT_TRUE(uiSizeRegistry().lookup(controller, size));
    controller->terminate();
    EXPECT_FALSE(uiSizeRegistry().lookup(controller, size));
}

// The factory's controller asks the process's codec probe, whose thread terminate joins.
TEST(ControllerStateFactory, TheFactorysControllerProbesTheSystemCodecs) {
    TempProfile profile;
    FakeHost host;
    IPtr<FUnknown> instance = owned(BrevaneQZController::createInstance(nullptr));
    auto* controller = FCast<BrevaneQZController>(instance.get());
    ASSERT_NE(controller, nullptr);
    ASSERT_EQ(controller->initialize(host.context()), kResultOk);
    CodecProbeResult result;
    EXPECT_FALSE(controller->queryCodecCapabilities(result));
    controller->terminate();
    EXPECT_TRUE(controller->queryCodecCapabilities(result));
}

}  // namespace
}  // namespace BrevaneQZ::Testing

// The controller's state chunk: the bytes of each version, the version the writer picks, and a
// reader that checks every length, keeps each block apart and never fails.

#include "controller/controller_state_chunk.h"
#include "engine/byte_io.h"
#include "engine/parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace BrevaneQZ {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// "47 5A 51 42 ..." -> bytes
Bytes hex(const char* text) {
    Bytes out;
    std::istringstream in(text);
    unsigned value;
    while (in >> std::hex >> value) out.push_back(static_cast<uint8_t>(value));
    return out;
}

// Builds chunks field by field, for the cases the writer never makes.
struct Chunk {
    Bytes bytes;
    Chunk& u32(uint32_t v) {
        appendU32(bytes, v);
        return *this;
    }
    Chunk& f64(double v) {
        appendDouble(bytes, v);
        return *this;
    }
    Chunk& text(std::string_view s) {
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
    Chunk& header(uint32_t version, uint32_t mode = 0, uint32_t percent = 100, uint32_t width = 1040,
                  uint32_t height = 640) {
        return u32(kControllerStateMagic).u32(version).u32(mode).u32(percent).u32(width).u32(height);
    }
    Chunk& preset(std::string_view name, uint32_t count = 0) { return u32(uint32_t(name.size())).text(name).u32(count); }
    Chunk& entry(uint32_t id, double value) { return u32(id).f64(value); }
    Chunk& target(std::string_view id, double lufs = -14.0, double truePeak = -1.0) {
        return u32(uint32_t(id.size())).text(id).f64(lufs).f64(truePeak);
    }
};

const LoudnessTarget kDefaultTarget;
const CodecPreviewSettings kDefaultCodec;

void expectTarget(const LoudnessTarget& actual, const LoudnessTarget& expected) {
    EXPECT_EQ(actual.id, expected.id);
    EXPECT_EQ(actual.customLufs, expected.customLufs);
    EXPECT_EQ(actual.customTruePeakDb, expected.customTruePeakDb);
}

void expectPreset(const LoadedPreset& actual, const LoadedPreset& expected) {
    EXPECT_EQ(actual.name, expected.name);
    ASSERT_EQ(actual.values.size(), expected.values.size());
    for (size_t i = 0; i < actual.values.size(); ++i) {
        EXPECT_EQ(actual.values[i].id, expected.values[i].id) << i;
        EXPECT_EQ(actual.values[i].value, expected.values[i].value) << i;
    }
}

void expectCodec(const CodecPreviewSettings& actual, const CodecPreviewSettings& expected) {
    EXPECT_EQ(actual.on, expected.on);
    EXPECT_EQ(actual.target, expected.target);
}

const LoadedPreset kMixPreset{"Mix/A", {{kInputGain, 0.5}, {kCrossover1, 0.25}}};

TEST(ControllerStateChunk, Version2IsTheSizeAlone) {
    EXPECT_EQ(writeControllerState({}), hex("47 5A 51 42  02 00 00 00  00 00 00 00  64 00 00 00 "
                                            "10 04 00 00  80 02 00 00"));
}

TEST(ControllerStateChunk, Version3AddsThePreset) {
    ControllerState state;
    state.size = {kUiModeFixed, 1.25, 1200, 760};
    state.preset = kMixPreset;
    EXPECT_EQ(writeControllerState(state), hex("47 5A 51 42  03 00 00 00  01 00 00 00  7D 00 00 00 "
                                               "B0 04 00 00  F8 02 00 00 "
                                               "05 00 00 00  4D 69 78 2F 41  02 00 00 00 "
                                               "64 00 00 00  00 00 00 00 00 00 E0 3F "
                                               "D2 07 00 00  00 00 00 00 00 00 D0 3F"));
}

TEST(ControllerStateChunk, Version4AddsTheTargetAfterTwoZeroWordsForNoPreset) {
    ControllerState state;
    state.target = {"ebu", -23.0, -1.0};
    EXPECT_EQ(writeControllerState(state), hex("47 5A 51 42  04 00 00 00  00 00 00 00  64 00 00 00 "
                                               "10 04 00 00  80 02 00 00 "
                                               "00 00 00 00  00 00 00 00 "
                                               "03 00 00 00  65 62 75 "
                                               "00 00 00 00 00 00 37 C0  00 00 00 00 00 00 F0 BF"));
}

TEST(ControllerStateChunk, Version5AddsTheCodecAndDropsTheCustomValuesOfNoTarget) {
    ControllerState state;
    state.preset = {"P", {{kReleaseLink, 1.0}}};
    state.target = {"", -16.0, -2.0};
    state.codec = {true, 3};
    EXPECT_EQ(writeControllerState(state), hex("47 5A 51 42  05 00 00 00  00 00 00 00  64 00 00 00 "
                                               "10 04 00 00  80 02 00 00 "
                                               "01 00 00 00  50  01 00 00 00 "
                                               "72 00 00 00  00 00 00 00 00 00 F0 3F "
                                               "00 00 00 00 "
                                               "00 00 00 00 00 00 2C C0  00 00 00 00 00 00 F0 BF "
                                               "01 00 00 00  03 00 00 00"));
}

TEST(ControllerStateChunk, TheVersionIsTheLowestThatKeepsEverything) {
    struct Case {
        const char* name;
        std::string preset, target;
        CodecPreviewSettings codec;
        uint8_t version;
    };
    const std::string tooLong(kMaxPresetNameBytes + 1, 'p');
    const Case cases[] = {
        {"nothing", "", "", {}, 2},
        {"a preset", "Mix/A", "", {}, 3},
        {"a name of 1024 bytes", std::string(kMaxPresetNameBytes, 'p'), "", {}, 3},
        {"a name too long to keep", tooLong, "", {}, 2},
        {"a target", "", "ebu", {}, 4},
        {"an invalid target id", "Mix/A", "EBU", {}, 3},
        {"the preview on", "", "", {true, 1}, 5},
        {"another codec target", "", "", {false, 0}, 5},
        {"an out-of-range codec target", "", "", {false, 7}, 2},
        {"a negative codec target", "", "", {false, -1}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerState state;
        state.preset = {c.preset, {{kInputGain, 0.5}}};
        state.target = {c.target, -14.0, -1.0};
        state.codec = c.codec;
        const Bytes bytes = writeControllerState(state);
        ASSERT_GE(bytes.size(), 8u);
        EXPECT_EQ(bytes[4], c.version);
    }
}

TEST(ControllerStateChunk, TheWriterKeepsItsFieldsInRange) {
    ControllerState state;
    state.size = {7, 3.0, 100, 9000};
    state.preset = {std::string(kMaxPresetNameBytes + 1, 'p'), {{kInputGain, 0.5}}};
    state.target = {"stream", -60.0, kNaN};
    state.codec = {false, 9};
    const Bytes bytes = writeControllerState(state);
    // auto, 300 %, 860 x 2400; no preset; the normalised target
    EXPECT_EQ(bytes, Chunk{}.header(4, 0, 300, 860, 2400).preset("").target("stream", -40.0, -1.0).bytes);

    ControllerState many;
    many.preset = {"P", std::vector<PresetValue>(kMaxPresetEntries + 10, {kInputGain, 0.5})};
    RestoredControllerState read = readControllerState(writeControllerState(many));
    EXPECT_EQ(read.preset.values.size(), kMaxPresetEntries);
}

// Each block is read from the chunk's start and stands or falls alone.
TEST(ControllerStateChunk, EveryTruncationKeepsTheBlocksThatFit) {
    ControllerState full;
    full.size = {kUiModeFixed, 1.5, 1200, 700};
    full.preset = kMixPreset;
    full.target = {"ebu", -23.0, -1.5};
    full.codec = {true, 2};
    const Bytes bytes = writeControllerState(full);
    constexpr size_t kSizeEnd = 24, kPresetEnd = kSizeEnd + 4 + 5 + 4 + 2 * 12, kTargetEnd = kPresetEnd + 4 + 3 + 16;
    ASSERT_EQ(bytes.size(), kTargetEnd + 8);

    for (size_t length = 0; length <= bytes.size(); ++length) {
        SCOPED_TRACE(length);
        const RestoredControllerState read = readControllerState(std::span(bytes).first(length));
        EXPECT_EQ(read.size.has_value(), length >= kSizeEnd);
        if (read.size) {
            EXPECT_EQ(*read.size, full.size);
        }
        expectPreset(read.preset, length >= kPresetEnd ? full.preset : LoadedPreset{});
        expectTarget(read.target, length >= kTargetEnd ? full.target : kDefaultTarget);
        expectCodec(read.codec, length == bytes.size() ? full.codec : kDefaultCodec);
    }
}

TEST(ControllerStateChunk, WrittenStatesReadBack) {
    const ControllerState states[] = {
        {},
        {{kUiModeFixed, 2.0, 3840, 2400}, kMixPreset, {}, {}},
        {{kUiModeAuto, 0.75, 860, 560}, {}, {"a-1", 0.0, -12.0}, {}},
        {{kUiModeAuto, 4.0, 1040, 640}, kMixPreset, {std::string(32, 'z'), -40.0, 0.0}, {false, 0}},
        {{}, {std::string(kMaxPresetNameBytes, 'n'), {}}, {}, {true, 3}},
    };
    for (const ControllerState& state : states) {
        const RestoredControllerState read = readControllerState(writeControllerState(state));
        ASSERT_TRUE(read.size);
        EXPECT_EQ(*read.size, state.size);
        expectPreset(read.preset, state.preset);
        expectTarget(read.target, state.target);
        expectCodec(read.codec, state.codec);
    }
}

TEST(ControllerStateChunk, TheSizeBlockNeedsAKnownModeAndPositiveNumbers) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<UiSize> size;
    };
    const Case cases[] = {
        {"fixed, clamped to its rules", Chunk{}.header(2, 1, 300, 100, 9000).bytes,
         UiSize{kUiModeFixed, 2.0, 860, 2400}},
        {"auto keeps 300 %", Chunk{}.header(2, 0, 300, 5000, 600).bytes, UiSize{kUiModeAuto, 3.0, 3840, 600}},
        {"a later version", Chunk{}.header(9, 0, 125, 1000, 600).u32(0).bytes, UiSize{kUiModeAuto, 1.25, 1000, 600}},
        {"mode 2", Chunk{}.header(2, 2).bytes, std::nullopt},
        {"mode -1", Chunk{}.header(2, 0xFFFFFFFF).bytes, std::nullopt},
        {"scale 0", Chunk{}.header(2, 0, 0).bytes, std::nullopt},
        {"a negative width", Chunk{}.header(2, 0, 100, uint32_t(-1040)).bytes, std::nullopt},
        {"height 0", Chunk{}.header(2, 0, 100, 1040, 0).bytes, std::nullopt},
        {"version 1", Chunk{}.header(1).bytes, std::nullopt},
        {"a negative version", Chunk{}.header(uint32_t(-2)).bytes, std::nullopt},
        {"the processor's magic", Chunk{}.u32(0x42515A31).u32(2).u32(0).u32(100).u32(1040).u32(640).bytes,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RestoredControllerState read = readControllerState(c.bytes);
        EXPECT_EQ(read.size, c.size);
    }
}

TEST(ControllerStateChunk, APresetKeepsOnlyNumbersOfPresetParametersClampedToTheUnitRange) {
    const Bytes bytes = Chunk{}
                            .header(3)
                            .preset("Mix/A", 9)
                            .entry(kInputGain, 0.5)
                            .entry(kBypass, 1.0)
                            .entry(999, 0.5)
                            .entry(kCeiling, kNaN)
                            .entry(kCeiling, kInf)
                            .entry(kRelease, 1.7)
                            .entry(kLookahead, -0.5)
                            .entry(kInputGain, 0.25)
                            .entry(kBandLink, 1.0)
                            .bytes;
    expectPreset(readControllerState(bytes).preset,
                 {"Mix/A", {{kInputGain, 0.5}, {kRelease, 1.0}, {kLookahead, 0.0}, {kInputGain, 0.25}, {kBandLink, 1.0}}});
}

TEST(ControllerStateChunk, BadBlocksGiveTheirDefaultsAndSpoilOnlyWhatDependsOnThem) {
    struct Case {
        const char* name;
        Bytes bytes;
        LoadedPreset preset;
        LoudnessTarget target;
        CodecPreviewSettings codec;
    };
    const LoadedPreset one{"P", {{kInputGain, 0.5}}};
    const Case cases[] = {
        {"an upper-case target id", Chunk{}.header(5).preset("P", 1).entry(kInputGain, 0.5).target("Ebu").u32(1).u32(0).bytes,
         one, kDefaultTarget, {true, 0}},
        {"an empty target id", Chunk{}.header(5).preset("").target("", -20.0).u32(1).u32(2).bytes, {}, kDefaultTarget,
         {true, 2}},
        {"a target id of 33 bytes", Chunk{}.header(5).preset("").target(std::string(33, 'a')).u32(1).u32(2).bytes, {},
         kDefaultTarget, kDefaultCodec},
        {"target values out of range", Chunk{}.header(4).preset("").target("ebu", -90.0, kNaN).bytes, {},
         {"ebu", -40.0, -1.0}, kDefaultCodec},
        {"a preset name of 0 bytes in version 3", Chunk{}.header(3).preset("").bytes, {}, kDefaultTarget, kDefaultCodec},
        {"a preset name of 1025 bytes", Chunk{}.header(5).preset(std::string(1025, 'p')).target("ebu").u32(1).u32(0).bytes,
         {}, kDefaultTarget, kDefaultCodec},
        {"4097 entries", Chunk{}.header(5).preset("P", 4097).target("ebu").u32(1).u32(0).bytes, {}, kDefaultTarget,
         kDefaultCodec},
        {"entries past the end", Chunk{}.header(3).preset("P", 2).entry(kInputGain, 0.5).bytes, {}, kDefaultTarget,
         kDefaultCodec},
        {"a name past the end", Chunk{}.header(3).u32(10).text("abc").bytes, {}, kDefaultTarget, kDefaultCodec},
        {"on word 3, target 4", Chunk{}.header(5).preset("").target("").u32(3).u32(4).bytes, {}, kDefaultTarget,
         {true, 1}},
        {"on word 2, target -1", Chunk{}.header(5).preset("").target("").u32(2).u32(0xFFFFFFFF).bytes, {},
         kDefaultTarget, {false, 1}},
        {"a version 4 chunk with codec words", Chunk{}.header(4).preset("").target("ebu").u32(1).u32(0).bytes, {},
         {"ebu", -14.0, -1.0}, kDefaultCodec},
        {"a version 3 chunk with a target", Chunk{}.header(3).preset("P", 1).entry(kInputGain, 0.5).target("ebu").bytes,
         one, kDefaultTarget, kDefaultCodec},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RestoredControllerState read = readControllerState(c.bytes);
        EXPECT_EQ(read.size, UiSize{});
        expectPreset(read.preset, c.preset);
        expectTarget(read.target, c.target);
        expectCodec(read.codec, c.codec);
    }
}

// What any chunk restores is something the controller could have stored itself.
void expectStorable(const RestoredControllerState& read) {
    if (read.size) {
        EXPECT_EQ(*read.size, sanitizeUiSize(*read.size));
    }
    EXPECT_LE(read.preset.name.size(), kMaxPresetNameBytes);
    if (read.preset.name.empty()) {
        EXPECT_TRUE(read.preset.values.empty());
    }
    for (const PresetValue& v : read.preset.values) {
        EXPECT_TRUE(isPresetParamId(static_cast<uint32_t>(v.id)));
        EXPECT_TRUE(v.value >= 0.0 && v.value <= 1.0);
    }
    const LoudnessTarget normal = normalizeLoudnessTarget(read.target);
    EXPECT_EQ(read.target.id, normal.id);
    EXPECT_EQ(read.target.customLufs, normal.customLufs);
    EXPECT_EQ(read.target.customTruePeakDb, normal.customTruePeakDb);
    EXPECT_TRUE(isValidCodecTarget(static_cast<uint32_t>(read.codec.target)));
}

TEST(ControllerStateChunk, RandomBytesAndDamagedChunksReadAsStorableRecords) {
    std::mt19937 random(20240611);
    ControllerState full;
    full.preset = kMixPreset;
    full.target = {"ebu", -23.0, -1.5};
    full.codec = {true, 2};
    const Bytes valid = writeControllerState(full);

    for (int round = 0; round < 20000; ++round) {
        Bytes bytes;
        if (round % 2 == 0) {
            // Noise behind a good header, so that the later checks are reached.
            bytes = Chunk{}.u32(kControllerStateMagic).u32(random() % 7).bytes;
            for (unsigned noise = random() % 160; noise > 0; --noise) bytes.push_back(static_cast<uint8_t>(random()));
        } else {
            bytes = valid;
            for (unsigned flips = 1 + random() % 4; flips > 0; --flips)
                bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
            bytes.resize(random() % (bytes.size() + 1));
        }
        const RestoredControllerState read = readControllerState(bytes);
        expectStorable(read);
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "round " << round;
            break;
        }
    }
}

}  // namespace
}  // namespace BrevaneQZ

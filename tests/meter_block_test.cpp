// The meter block's bytes and its reader, and the per-sample accumulation that fills it: the
// cadence, the slices, the level conversions, and what a sent or a dropped block starts over.

#include "engine/levels.h"
#include "engine/meter_accumulators.h"
#include "engine/meter_block.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>
#include <random>
#include <vector>

namespace BrevaneQZ {
namespace {

using Bytes = std::array<uint8_t, kMeterBlockSize>;

Bytes bytesOf(const MeterBlock& block) {
    Bytes out{};
    writeMeterBlock(block, out);
    return out;
}

uint32_t u32At(const uint8_t* bytes, size_t offset) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v |= uint32_t(bytes[offset + i]) << (8 * i);
    return v;
}
float floatAt(const uint8_t* bytes, size_t offset) { return std::bit_cast<float>(u32At(bytes, offset)); }
void putU32(uint8_t* bytes, size_t offset, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) bytes[offset + i] = uint8_t(v >> (8 * i));
}

TEST(MeterBlockBytes, FieldsLieLittleEndianAtTheirOffsets) {
    MeterBlock block;
    block.sliceCount = 7;
    block.sampleRate = 44100.0f;
    block.gainReductionDb = {1.5f, 2.5f};
    block.measuredSeconds = 12.25f;
    block.sliceInputDb[0] = -3.0f;
    block.sliceGainReductionDb[31] = 9.0f;
    block.latencySamples = 2787;
    block.crossoverHz = {150.0f, 2500.0f, 8000.0f};
    block.codecTarget = -1;
    block.codecSliceCount = 2;
    block.codecSliceFlags[31] = 3;
    const Bytes b = bytesOf(block);

    EXPECT_EQ(b[0], 4);
    EXPECT_EQ(b[1] | b[2] | b[3], 0);
    EXPECT_EQ(u32At(b.data(), 4), 7u);
    EXPECT_EQ(floatAt(b.data(), 12), 44100.0f);
    EXPECT_EQ(floatAt(b.data(), 36), 1.5f);
    EXPECT_EQ(floatAt(b.data(), 40), 2.5f);
    EXPECT_EQ(floatAt(b.data(), 44), -200.0f);
    EXPECT_EQ(floatAt(b.data(), 64), 12.25f);
    EXPECT_EQ(floatAt(b.data(), 68), -3.0f);
    EXPECT_EQ(floatAt(b.data(), 324 + 31 * 4), 9.0f);
    EXPECT_EQ(u32At(b.data(), 464), 2787u);
    EXPECT_EQ(floatAt(b.data(), 496), 8000.0f);
    EXPECT_EQ(u32At(b.data(), 504), 0xFFFFFFFFu);
    EXPECT_EQ(u32At(b.data(), 556), 2u);
    EXPECT_EQ(u32At(b.data(), 816 + 31 * 4), 3u);
}

TEST(MeterBlockBytes, ReadGivesBackWhatWasWrittenFromTheFirst944BytesOfALongerBlock) {
    MeterBlock block;
    block.sliceCount = 32;
    block.momentaryLufs = -14.5f;
    block.sliceOutputDb[5] = -1.0f;
    block.codecSliceCount = 32;
    block.codecSliceDecodedDb[0] = -0.5f;
    std::vector<uint8_t> longer(1000, 0xAB);
    writeMeterBlock(block, std::span<uint8_t, kMeterBlockSize>(longer.data(), kMeterBlockSize));

    MeterBlock read;
    read.version = 0;
    ASSERT_TRUE(readMeterBlock(longer.data(), longer.size(), read));
    EXPECT_EQ(bytesOf(read), bytesOf(block));
}

TEST(MeterBlockBytes, ReadRefusesWhatNoProcessorOfOursSendsAndLeavesTheRecordAlone) {
    struct Case {
        const char* name;
        size_t size;
        size_t offset;  // of the 32-bit value to plant, when planted
        uint32_t value;
    };
    const Case cases[] = {
        {"empty", 0, 0, 4},
        {"one byte short", kMeterBlockSize - 1, 0, 4},
        {"900 bytes", 900, 0, 4},
        {"version 3", kMeterBlockSize, 0, 3},
        {"version 5", kMeterBlockSize, 0, 5},
        {"33 slices", kMeterBlockSize, 4, 33},
        {"a negative slice count", kMeterBlockSize, 4, 0xFFFFFFFFu},
        {"33 codec slices", kMeterBlockSize, 556, 33},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes valid = bytesOf(MeterBlock{});
        std::vector<uint8_t> bytes(valid.begin(), valid.end());
        bytes.resize(c.size);
        if (c.offset + 4 <= bytes.size()) putU32(bytes.data(), c.offset, c.value);
        MeterBlock out;
        out.sliceCount = 9;
        EXPECT_FALSE(readMeterBlock(bytes.data(), bytes.size(), out));
        EXPECT_EQ(out.sliceCount, 9);
    }
    MeterBlock out;
    EXPECT_FALSE(readMeterBlock(nullptr, kMeterBlockSize, out));
}

TEST(MeterBlockBytes, RandomBytesAreReadExactlyWhenVersionAndCountsFit) {
    std::mt19937 rng(44);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<size_t> length(0, 1200);
    std::uniform_int_distribution<int> choice(0, 3);
    int accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        std::vector<uint8_t> bytes(length(rng));
        for (uint8_t& b : bytes) b = uint8_t(byte(rng));
        // Most rounds plant a plausible header, so the reader's later checks see traffic too.
        if (bytes.size() >= kMeterBlockSize && choice(rng) > 0) {
            putU32(bytes.data(), 0, 4);
            if (choice(rng) > 0) putU32(bytes.data(), 4, uint32_t(byte(rng)) % 40);
            if (choice(rng) > 0) putU32(bytes.data(), 556, uint32_t(byte(rng)) % 40);
        }
        const bool fits = bytes.size() >= kMeterBlockSize && u32At(bytes.data(), 0) == 4 &&
                          u32At(bytes.data(), 4) <= 32 && u32At(bytes.data(), 556) <= 32;
        MeterBlock out;
        ASSERT_EQ(readMeterBlock(bytes.data(), bytes.size(), out), fits) << "round " << round;
        if (!fits) continue;
        ++accepted;
        const Bytes back = bytesOf(out);
        ASSERT_EQ(std::memcmp(back.data(), bytes.data(), kMeterBlockSize), 0) << "round " << round;
    }
    EXPECT_GT(accepted, 1000);
}

TEST(MeterLevels, ConvertAsTheBlockShowsThem) {
    EXPECT_EQ(levelDb(0.0), -200.0f);
    EXPECT_EQ(levelDb(1e-10), -200.0f);
    EXPECT_EQ(levelDb(1.0), 0.0f);
    EXPECT_NEAR(levelDb(0.5), -6.0206f, 1e-4);
    EXPECT_EQ(reductionDb(0.0), 200.0f);
    EXPECT_EQ(reductionDb(1e-10), 200.0f);
    EXPECT_NEAR(reductionDb(1e-9), 180.0f, 1e-4);
    EXPECT_NEAR(reductionDb(0.5), 6.0206f, 1e-4);
    EXPECT_EQ(reductionDb(1.0), 0.0f);
    EXPECT_EQ(reductionDb(1.5), 0.0f);
}

TEST(MeterAccumulation, TimingFollowsTheSampleRate) {
    struct Case {
        double rate;
        int64_t interval;
        int64_t slice;
    };
    for (const Case& c : {Case{48000.0, 800, 120}, Case{44100.0, 735, 110}, Case{96000.0, 1600, 240},
                          Case{8000.0, 133, 20}, Case{30.0, 1, 1}}) {
        SCOPED_TRACE(c.rate);
        MeterAccumulators m;
        m.prepare(c.rate);
        EXPECT_EQ(m.sendInterval(), c.interval);
        EXPECT_EQ(m.sliceLength(), c.slice);
    }
    MeterAccumulators fresh;
    EXPECT_EQ(fresh.sendInterval(), 800);
    EXPECT_EQ(fresh.sliceLength(), 120);
}

class Accumulation : public ::testing::Test {
protected:
    // Feeds n samples of one kind; returns the sample indices (from 1) at which a block fell due.
    std::vector<int64_t> feed(int64_t n, double input, double gain, double output) {
        std::vector<int64_t> due;
        for (int64_t i = 0; i < n; ++i) {
            ++position;
            meters.takeInput(input, -input);
            if (meters.accumulate(output, output, {gain, gain}, {input, -input}, {output, output}))
                due.push_back(position);
        }
        return due;
    }
    MeterBlock filled() const {
        MeterBlock block;
        meters.fill(block);
        return block;
    }

    MeterAccumulators meters;
    int64_t position = 0;
};

TEST_F(Accumulation, ABlockFallsDueEvery800SamplesHolding6Or7Slices) {
    EXPECT_EQ(feed(800, 0.0, 1.0, 0.0), std::vector<int64_t>{800});
    EXPECT_EQ(filled().sliceCount, 6);
    meters.startOver();
    EXPECT_EQ(feed(800, 0.0, 1.0, 0.0), std::vector<int64_t>{1600});
    EXPECT_EQ(filled().sliceCount, 7);
}

TEST_F(Accumulation, SilenceReadsAsNothingMeasuredAndNoReduction) {
    feed(800, 0.0, 1.0, 0.0);
    const MeterBlock b = filled();
    EXPECT_EQ(b.inputPeakDb, (std::array<float, 2>{kNoLevelDb, kNoLevelDb}));
    EXPECT_EQ(b.outputTruePeakDb, (std::array<float, 2>{kNoLevelDb, kNoLevelDb}));
    EXPECT_EQ(b.gainReductionDb, (std::array<float, 2>{0.0f, 0.0f}));
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(b.sliceInputDb[size_t(k)], kNoLevelDb);
        EXPECT_EQ(b.sliceOutputDb[size_t(k)], kNoLevelDb);
        EXPECT_EQ(b.sliceGainReductionDb[size_t(k)], 0.0f);
    }
    EXPECT_EQ(b.sliceInputDb[6], 0.0f);  // past the count, as the fresh block had it
}

TEST_F(Accumulation, SlicesAndPeaksCarryTheLargestLevelsAndTheDeepestGain) {
    feed(100, 0.25, 1.0, 0.125);
    feed(1, 0.5, 0.5, 0.25);  // sample 101, inside the first slice
    feed(699, 0.25, 1.0, 0.125);
    const MeterBlock b = filled();
    EXPECT_NEAR(b.inputPeakDb[0], -6.0206f, 1e-3);
    EXPECT_NEAR(b.inputPeakDb[1], -6.0206f, 1e-3);
    EXPECT_NEAR(b.outputTruePeakDb[0], -12.0412f, 1e-3);
    EXPECT_NEAR(b.gainReductionDb[1], 6.0206f, 1e-3);
    EXPECT_NEAR(b.sliceInputDb[0], -6.0206f, 1e-3);
    EXPECT_NEAR(b.sliceOutputDb[0], -12.0412f, 1e-3);
    EXPECT_NEAR(b.sliceGainReductionDb[0], 6.0206f, 1e-3);
    EXPECT_NEAR(b.sliceInputDb[1], -12.0412f, 1e-3);
    EXPECT_EQ(b.sliceGainReductionDb[1], 0.0f);
}

TEST_F(Accumulation, AGainOfZeroIsTwoHundredDecibelsOfReductionAndANaNNeverWins) {
    feed(10, 0.1, 0.0, 0.0);
    feed(10, std::nan(""), std::nan(""), std::nan(""));
    feed(780, 0.0, 1.0, 0.0);
    const MeterBlock b = filled();
    EXPECT_EQ(b.gainReductionDb[0], 200.0f);
    EXPECT_EQ(b.sliceGainReductionDb[0], 200.0f);
    EXPECT_NEAR(b.inputPeakDb[0], -20.0f, 1e-4);
}

TEST_F(Accumulation, ASentBlockKeepsTheSliceUnderWayADroppedOneLosesIt) {
    for (bool dropped : {false, true}) {
        SCOPED_TRACE(dropped ? "dropped" : "sent");
        meters.reset();
        position = 0;
        feed(720, 0.0, 1.0, 0.0);
        feed(80, 0.5, 0.5, 0.5);  // the slice under way when the block falls due at 800
        if (dropped)
            meters.drop();
        else
            meters.startOver();
        EXPECT_EQ(filled().gainReductionDb[0], 0.0f);
        EXPECT_EQ(filled().inputPeakDb[0], kNoLevelDb);
        feed(800, 0.0, 1.0, 0.0);
        const MeterBlock next = filled();
        ASSERT_EQ(next.sliceCount, 7);
        EXPECT_EQ(next.sliceInputDb[0], dropped ? kNoLevelDb : levelDb(0.5));
        EXPECT_EQ(next.sliceGainReductionDb[0], dropped ? 0.0f : reductionDb(0.5));
        EXPECT_EQ(next.gainReductionDb[0], 0.0f);
    }
}

}  // namespace
}  // namespace BrevaneQZ

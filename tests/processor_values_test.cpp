// The processor's parameter values and the byte layout of its state stream.

#include "engine/processor_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace BrevaneQZ {
namespace {

std::vector<uint8_t> le32(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> out;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return out;
}

uint32_t bitsOf(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

std::vector<uint8_t> streamOf(int32_t version, std::initializer_list<float> values) {
    std::vector<uint8_t> out = le32({uint32_t(kProcessorStateMagic), uint32_t(version)});
    for (float v : values) {
        const auto word = le32({bitsOf(v)});
        out.insert(out.end(), word.begin(), word.end());
    }
    return out;
}

class ProcessorValuesTest : public ::testing::Test {
protected:
    void SetUp() override { resetParameterValues(values); }
    float value(uint32_t id) const { return getParameterValue(values, id); }
    // Distinct values so that any misplaced one shows.
    void fillDistinct() {
        for (int i = 0; i < kParamCount; ++i) values[size_t(i)].store(0.01f * float(i + 1));
    }
    ParamValues values;
};

TEST_F(ProcessorValuesTest, IndexCoversExactlyTheTableIds) {
    EXPECT_EQ(parameterIndex(100), 0);
    EXPECT_EQ(parameterIndex(114), 14);
    EXPECT_EQ(parameterIndex(1), 15);
    EXPECT_EQ(parameterIndex(2000), 16);
    EXPECT_EQ(parameterIndex(2006), 22);
    for (uint32_t id : {0u, 2u, 99u, 115u, 1999u, 2007u, 0xFFFFFFFFu}) EXPECT_EQ(parameterIndex(id), -1) << id;
}

TEST_F(ProcessorValuesTest, SetClampsAndRefusesUnknownIds) {
    struct Case { double in; float stored; };
    for (const Case c : {Case{1.5, 1.0f}, Case{-0.2, 0.0f}, Case{std::nan(""), 0.0f}, Case{0.25, 0.25f},
                         Case{std::numeric_limits<double>::infinity(), 1.0f}}) {
        EXPECT_TRUE(setParameterValue(values, kCeiling, c.in));
        EXPECT_EQ(value(kCeiling), c.stored) << c.in;
    }
    EXPECT_TRUE(setParameterValue(values, kCeiling, value(kCeiling)));  // unchanged still counts
    EXPECT_FALSE(setParameterValue(values, 3000, 0.5));
    EXPECT_EQ(getParameterValue(values, 3000), 0.0f);
}

TEST_F(ProcessorValuesTest, DefaultsMatchThePlainDefaults) {
    EXPECT_FLOAT_EQ(value(kInputGain), 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(value(kCeiling), 0.95f);
    EXPECT_FLOAT_EQ(value(kRelease), 2.0f / 3.0f);
    EXPECT_EQ(value(kLookahead), 0.25f);
    EXPECT_EQ(value(kBands), 0.5f);
    EXPECT_EQ(value(kReleaseLink), 1.0f);
    EXPECT_EQ(value(kBypass), 0.0f);
    // The crossover defaults are their own mapping of 150, 2500 and 8000 Hz, as floats.
    EXPECT_EQ(value(kCrossover1), static_cast<float>(crossoverToNormalized(150.0)));
    EXPECT_EQ(value(kCrossover2), static_cast<float>(crossoverToNormalized(2500.0)));
    EXPECT_EQ(value(kCrossover3), static_cast<float>(crossoverToNormalized(8000.0)));
}

TEST_F(ProcessorValuesTest, WritesTheGoldenLayout) {
    fillDistinct();
    const auto bytes = writeProcessorState(values);
    ASSERT_EQ(bytes.size(), kProcessorStateSize);
    EXPECT_EQ((std::vector<uint8_t>{bytes.begin(), bytes.begin() + 8}),
              (std::vector<uint8_t>{0x31, 0x5A, 0x51, 0x42, 3, 0, 0, 0}));
    // Offsets of a few fields: core 100..110 at 8, Bypass at 52, 111 at 56, 2000 at 64, 113 at 92.
    auto at = [&](size_t offset) {
        float f;
        std::memcpy(&f, bytes.data() + offset, 4);  // the test machine is little-endian
        return f;
    };
    EXPECT_EQ(at(8), value(kInputGain));
    EXPECT_EQ(at(48), value(kUnityGain));
    EXPECT_EQ(at(52), value(kBypass));
    EXPECT_EQ(at(56), value(kMidSide));
    EXPECT_EQ(at(60), value(kMsLink));
    EXPECT_EQ(at(64), value(kMultiband));
    EXPECT_EQ(at(88), value(kBandLink));
    EXPECT_EQ(at(92), value(kLinkSplit));
    EXPECT_EQ(at(96), value(kReleaseLink));
}

TEST_F(ProcessorValuesTest, DefaultStateIsGoldenBytes) {
    const auto bytes = writeProcessorState(values);
    const auto expected = streamOf(3, {1.0f / 3.0f, 0.95f, 2.0f / 3.0f, 1, 0.25f, 1, 0, 1, 0, 0, 0, /* Bypass */ 0, 0, 0, 0, 0.5f,
                                       0.2916871f, 0.6989700f, 0.8673533f, 0, 0, 0, 1});
    EXPECT_EQ(bytes, expected);
}

TEST_F(ProcessorValuesTest, RoundTripIsBitExact) {
    fillDistinct();
    const auto bytes = writeProcessorState(values);
    ParamValues restored;
    resetParameterValues(restored);
    ASSERT_TRUE(readProcessorState(bytes, restored));
    for (int i = 0; i < kParamCount; ++i) EXPECT_EQ(bitsOf(restored[size_t(i)]), bitsOf(values[size_t(i)])) << i;
}

TEST_F(ProcessorValuesTest, EveryTruncationKeepsWhatCannotBeRead) {
    ParamValues source;
    for (int i = 0; i < kParamCount; ++i) source[size_t(i)].store(0.5f + 0.01f * float(i));
    const auto full = writeProcessorState(source);
    const auto order = processorStateOrder();
    for (size_t length = 0; length <= full.size(); ++length) {
        fillDistinct();
        ParamValues before;
        for (int i = 0; i < kParamCount; ++i) before[size_t(i)].store(values[size_t(i)].load());
        const bool ok = readProcessorState({full.data(), length}, values);
        ASSERT_EQ(ok, length >= 8) << length;
        const size_t complete = length >= 8 ? (length - 8) / 4 : 0;
        for (size_t k = 0; k < order.size(); ++k) {
            const float expected = k < complete ? getParameterValue(source, order[k]) : getParameterValue(before, order[k]);
            EXPECT_EQ(value(order[k]), expected) << "length " << length << " id " << order[k];
        }
    }
}

TEST_F(ProcessorValuesTest, VersionOneRestoresDefaultsAndFollowsStereoLink) {
    fillDistinct();
    // 11 core values and Bypass: 56 bytes.
    const auto bytes = streamOf(1, {0.1f, 0.2f, 0.3f, 0, 0.4f, 0.7f, 0.5f, 0, 0.5f, 1, 1, 1});
    ASSERT_EQ(bytes.size(), 56u);
    ASSERT_TRUE(readProcessorState(bytes, values));
    EXPECT_EQ(value(kInputGain), 0.1f);
    EXPECT_EQ(value(kStereoLink), 0.7f);
    EXPECT_EQ(value(kBypass), 1.0f);
    for (ParamId id : kStereoBandParamIds) EXPECT_EQ(value(id), defaultParameterValue(parameterIndex(id))) << id;
    EXPECT_EQ(value(kLinkSplit), 0.0f);
    EXPECT_EQ(value(kReleaseLink), 0.7f);
}

TEST_F(ProcessorValuesTest, VersionsZeroAndNegativeReadLikeOne) {
    for (int32_t version : {0, -5}) {
        fillDistinct();
        ASSERT_TRUE(readProcessorState(streamOf(version, {0, 0, 0, 0, 0, 0.3f}), values));
        EXPECT_EQ(value(kStereoLink), 0.3f);
        EXPECT_EQ(value(kReleaseLink), 0.3f);
        EXPECT_EQ(value(kBands), 0.5f);
    }
}

TEST_F(ProcessorValuesTest, VersionTwoReadsStereoBandValues) {
    fillDistinct();
    std::vector<float> v(21, 0.0f);
    v[5] = 0.6f;    // Stereo Link
    v[12] = 1.0f;   // Mid/Side
    v[14] = 1.0f;   // Multiband
    auto bytes = streamOf(2, {});
    for (float f : v) {
        const auto w = le32({bitsOf(f)});
        bytes.insert(bytes.end(), w.begin(), w.end());
    }
    ASSERT_TRUE(readProcessorState(bytes, values));
    EXPECT_EQ(value(kMidSide), 1.0f);
    EXPECT_EQ(value(kMultiband), 1.0f);
    EXPECT_EQ(value(kLinkSplit), 0.0f);
    EXPECT_EQ(value(kReleaseLink), 0.6f);
}

TEST_F(ProcessorValuesTest, NewerVersionsReadLikeThreeAndIgnoreTrailingBytes) {
    fillDistinct();
    auto bytes = writeProcessorState(values);
    bytes[4] = 9;
    bytes.insert(bytes.end(), {1, 2, 3, 4, 5});
    ParamValues restored;
    resetParameterValues(restored);
    ASSERT_TRUE(readProcessorState(bytes, restored));
    for (int i = 0; i < kParamCount; ++i) EXPECT_EQ(restored[size_t(i)].load(), values[size_t(i)].load());
}

TEST_F(ProcessorValuesTest, StoredValuesAreClamped) {
    ASSERT_TRUE(readProcessorState(streamOf(3, {1.5f, -0.2f, std::numeric_limits<float>::quiet_NaN(),
                                                std::numeric_limits<float>::infinity()}),
                                   values));
    EXPECT_EQ(value(kInputGain), 1.0f);
    EXPECT_EQ(value(kCeiling), 0.0f);
    EXPECT_EQ(value(kRelease), 0.0f);
    EXPECT_EQ(value(kAutoRelease), 1.0f);
}

TEST_F(ProcessorValuesTest, ForeignOrShortHeadersChangeNothing) {
    fillDistinct();
    const auto controllerChunk = le32({0x42515A47, 3, bitsOf(1.0f)});
    const auto magicOnly = le32({uint32_t(kProcessorStateMagic)});
    for (const auto& bytes : {controllerChunk, magicOnly, std::vector<uint8_t>{}}) {
        EXPECT_FALSE(readProcessorState(bytes, values));
        for (int i = 0; i < kParamCount; ++i) EXPECT_EQ(values[size_t(i)].load(), 0.01f * float(i + 1));
    }
}

}  // namespace
}  // namespace BrevaneQZ

#include "codec/codec_targets.h"

#include <gtest/gtest.h>

#include <optional>

namespace BrevaneQZ::Codec {
namespace {

struct RateCase {
    double hostRate;
    CodecKind kind;
    std::optional<CodecRate> expected;
};

TEST(CodecRateForHostRate, MapsHostRatesToCodecRates) {
    const RateCase cases[] = {
        {44100.0, CodecKind::Aac, CodecRate{44100, 1}},
        {48000.0, CodecKind::Mp3, CodecRate{48000, 1}},
        {88200.0, CodecKind::Aac, CodecRate{44100, 2}},
        {96000.0, CodecKind::Aac, CodecRate{48000, 2}},
        {176400.0, CodecKind::Mp3, CodecRate{44100, 4}},
        {384000.0, CodecKind::Aac, CodecRate{48000, 8}},
        {705600.0, CodecKind::Aac, std::nullopt},
        {768000.0, CodecKind::Mp3, std::nullopt},
        {32000.0, CodecKind::Mp3, CodecRate{32000, 1}},
        {32000.0, CodecKind::Aac, std::nullopt},
        {64000.0, CodecKind::Mp3, std::nullopt},
        {16000.0, CodecKind::Mp3, std::nullopt},
        {44100.0000005, CodecKind::Aac, CodecRate{44100, 1}},
        {44100.5, CodecKind::Aac, std::nullopt},
        {0.0, CodecKind::Aac, std::nullopt},
        {-48000.0, CodecKind::Mp3, std::nullopt},
    };
    for (const RateCase& c : cases) {
        SCOPED_TRACE(c.hostRate);
        const std::optional<CodecRate> got = codecRateForHostRate(c.hostRate, c.kind);
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (!got) continue;
        EXPECT_EQ(got->rate, c.expected->rate);
        EXPECT_EQ(got->factor, c.expected->factor);
    }
}

TEST(CodecTargets, TableRowsAndBitRates) {
    ASSERT_EQ(codecTargets.size(), 4u);
    EXPECT_EQ(codecTargets[1].name, "AAC 128 kbps");
    EXPECT_EQ(codecTargets[2].kind, CodecKind::Mp3);
    EXPECT_EQ(codecBytesPerSecond(codecTargets[0]), 32000);
    EXPECT_EQ(codecBytesPerSecond(codecTargets[3]), 16000);
    EXPECT_EQ(codecFrameSamples(CodecKind::Mp3), 1152);
}

}  // namespace
}  // namespace BrevaneQZ::Codec

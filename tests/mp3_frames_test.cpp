#include "platform/mp3_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace BrevaneQZ::Platform {
namespace {

// CRC-16 with polynomial 0x8005, initial 0xFFFF, unreflected, no final inversion (CRC-16/CMS),
// one byte at a time.
uint16_t referenceCrc(const std::vector<uint8_t>& bytes) {
    uint16_t crc = 0xFFFF;
    for (const uint8_t byte : bytes) {
        crc ^= static_cast<uint16_t>(byte << 8);
        for (int i = 0; i < 8; ++i) crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x8005 : crc << 1);
    }
    return crc;
}

uint32_t bitsAt(const std::vector<uint8_t>& bytes, size_t bit, int count) {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i, ++bit) v = (v << 1) | ((bytes[bit / 8] >> (7 - bit % 8)) & 1u);
    return v;
}

void setBits(std::vector<uint8_t>& bytes, size_t bit, int count, uint32_t value) {
    for (int i = count - 1; i >= 0; --i, ++bit) {
        const auto mask = static_cast<uint8_t>(0x80u >> (bit % 8));
        bytes[bit / 8] = static_cast<uint8_t>((value >> i) & 1u ? bytes[bit / 8] | mask : bytes[bit / 8] & ~mask);
    }
}

// A frame of 128 kbps at 44100 Hz: b1 0xFB without CRC, 0xFA with; mode 1 (joint stereo) or 3 (mono).
std::vector<uint8_t> frame(bool crc, bool mono) {
    std::vector<uint8_t> f(417, 0xA5);
    f[0] = 0xFF;
    f[1] = crc ? 0xFA : 0xFB;
    f[2] = 0x90;
    f[3] = mono ? 0xC4 : 0x44;
    return f;
}

TEST(Mp3Frames, HeadersDescribeTheirFrames) {
    const std::vector<uint8_t> stereo = frame(false, false);
    const auto info = parseMp3Header(stereo.data());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->frameLength, 417);
    EXPECT_EQ(info->kbps, 128);
    EXPECT_EQ(info->sampleRate, 44100);
    EXPECT_EQ(info->channels, 2);
    EXPECT_EQ(info->sideInfoSize, 32);
    EXPECT_FALSE(info->hasCrc);

    const std::vector<uint8_t> mono = frame(true, true);
    const auto monoInfo = parseMp3Header(mono.data());
    ASSERT_TRUE(monoInfo);
    EXPECT_EQ(monoInfo->channels, 1);
    EXPECT_EQ(monoInfo->sideInfoSize, 17);
    EXPECT_EQ(monoInfo->headerSize, 6);

    const uint8_t padded[] = {0xFF, 0xFB, 0x92, 0x44};
    EXPECT_EQ(parseMp3Header(padded)->frameLength, 418);
    const uint8_t invalid[][4] = {
        {0xFF, 0xFB, 0x00, 0x44},  // free bit rate
        {0xFF, 0xFB, 0xF0, 0x44},  // bit rate index 15
        {0xFF, 0xFB, 0x9C, 0x44},  // rate index 3
        {0xFF, 0xF3, 0x90, 0x44},  // MPEG-2
        {0xFF, 0xFD, 0x90, 0x44},  // Layer II
        {0xFE, 0xFB, 0x90, 0x44},  // no sync
    };
    for (const auto& h : invalid) EXPECT_FALSE(parseMp3Header(h)) << int(h[1]) << " " << int(h[2]);
}

TEST(Mp3Frames, GlobalGainsAreLoweredAtTheirBitsAndNotBelowZero) {
    const struct {
        bool mono;
        std::vector<size_t> bits;
    } layouts[] = {{true, {39, 98}}, {false, {41, 100, 159, 218}}};
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.mono);
        std::vector<uint8_t> f = frame(false, layout.mono);
        const size_t side = 4 * 8;
        for (size_t i = 0; i < layout.bits.size(); ++i) setBits(f, side + layout.bits[i], 8, i == 0 ? 3 : 200 + i);
        const std::vector<uint8_t> before = f;
        lowerMp3GlobalGain(f.data(), *parseMp3Header(f.data()), 4);
        EXPECT_EQ(bitsAt(f, side + layout.bits[0], 8), 0u);
        for (size_t i = 1; i < layout.bits.size(); ++i) EXPECT_EQ(bitsAt(f, side + layout.bits[i], 8), 196 + i);
        // Nothing but the gain fields changed.
        for (size_t bit = 0; bit < 8 * f.size(); ++bit) {
            bool inGain = false;
            for (const size_t g : layout.bits) inGain |= bit >= side + g && bit < side + g + 8;
            if (!inGain) {
                ASSERT_EQ(bitsAt(f, bit, 1), bitsAt(before, bit, 1)) << bit;
            }
        }
    }
}

TEST(Mp3Frames, AFrameWithCrcGetsAFreshOne) {
    const std::vector<uint8_t> check{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    ASSERT_EQ(referenceCrc(check), 0xAEE7);
    std::vector<uint8_t> f = frame(true, false);
    lowerMp3GlobalGain(f.data(), *parseMp3Header(f.data()), 4);
    std::vector<uint8_t> covered{f[2], f[3]};
    covered.insert(covered.end(), f.begin() + 6, f.begin() + 6 + 32);
    EXPECT_EQ((f[4] << 8) | f[5], referenceCrc(covered));
}

TEST(Mp3Frames, TheSplitterDropsJunkAndKeepsPartialFrames) {
    Mp3FrameSplitter splitter;
    const std::vector<uint8_t> a = frame(false, false);
    const std::vector<uint8_t> b = frame(false, true);
    std::vector<uint8_t> stream{0x00, 0xFF, 0x12};
    stream.insert(stream.end(), a.begin(), a.end());
    stream.insert(stream.end(), b.begin(), b.begin() + 100);

    splitter.append(stream.data(), stream.size());
    std::vector<uint8_t> out;
    Mp3FrameInfo info;
    ASSERT_TRUE(splitter.next(out, info));
    EXPECT_EQ(out, a);
    EXPECT_FALSE(splitter.next(out, info));
    EXPECT_EQ(splitter.pendingBytes(), 100u);
    splitter.append(b.data() + 100, b.size() - 100);
    ASSERT_TRUE(splitter.next(out, info));
    EXPECT_EQ(out, b);
    EXPECT_EQ(info.channels, 1);

    const std::vector<uint8_t> junk(50, 0x11);
    splitter.append(junk.data(), junk.size());
    EXPECT_FALSE(splitter.next(out, info));
    EXPECT_EQ(splitter.pendingBytes(), 3u);
}

}  // namespace
}  // namespace BrevaneQZ::Platform

#include "mp3_frames.h"

#include <algorithm>

namespace BrevaneQZ::Platform {
namespace {

constexpr int32_t kLayer3Kbps[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
constexpr int32_t kMpeg1Rates[4] = {44100, 48000, 32000, 0};

uint32_t readBits(const uint8_t* bytes, int32_t bit, int32_t count) {
    uint32_t value = 0;
    for (int32_t i = 0; i < count; ++i, ++bit) value = (value << 1) | ((bytes[bit >> 3] >> (7 - (bit & 7))) & 1u);
    return value;
}

void writeBits(uint8_t* bytes, int32_t bit, int32_t count, uint32_t value) {
    for (int32_t i = count - 1; i >= 0; --i, ++bit) {
        const auto mask = static_cast<uint8_t>(0x80u >> (bit & 7));
        if ((value >> i) & 1u) bytes[bit >> 3] |= mask;
        else bytes[bit >> 3] &= static_cast<uint8_t>(~mask);
    }
}

// The MPEG audio CRC-16: polynomial 0x8005, initial 0xFFFF, most significant bit first.
void crcBytes(uint16_t& crc, const uint8_t* bytes, int32_t length) {
    for (int32_t i = 0; i < length; ++i) {
        for (int32_t b = 7; b >= 0; --b) {
            const bool feedback = ((crc >> 15) ^ (bytes[i] >> b)) & 1u;
            crc = static_cast<uint16_t>(crc << 1);
            if (feedback) crc ^= 0x8005u;
        }
    }
}

}  // namespace

std::optional<Mp3FrameInfo> parseMp3Header(const uint8_t* b) {
    // Frame sync, MPEG-1 (version bits 11), Layer III (layer bits 01).
    if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0 || ((b[1] >> 3) & 3) != 3 || ((b[1] >> 1) & 3) != 1) return std::nullopt;
    Mp3FrameInfo info;
    info.kbps = kLayer3Kbps[b[2] >> 4];
    info.sampleRate = kMpeg1Rates[(b[2] >> 2) & 3];
    if (info.kbps == 0 || info.sampleRate == 0) return std::nullopt;
    info.frameLength = ((b[2] >> 1) & 1) + 144000 * info.kbps / info.sampleRate;
    info.hasCrc = (b[1] & 1) == 0;
    info.headerSize = info.hasCrc ? 6 : 4;
    info.channels = (b[3] >> 6) == 3 ? 1 : 2;
    info.sideInfoSize = info.channels == 1 ? 17 : 32;
    if (info.headerSize + info.sideInfoSize > info.frameLength) return std::nullopt;
    return info;
}

void lowerMp3GlobalGain(uint8_t* frame, const Mp3FrameInfo& info, int32_t steps) {
    if (steps <= 0) return;
    uint8_t* side = frame + info.headerSize;
    const int32_t first = info.channels == 1 ? 39 : 41;
    for (int32_t g = 0; g < 2; ++g) {
        for (int32_t c = 0; c < info.channels; ++c) {
            const int32_t bit = first + 59 * info.channels * g + 59 * c;
            const uint32_t gain = readBits(side, bit, 8);
            writeBits(side, bit, 8, gain > static_cast<uint32_t>(steps) ? gain - static_cast<uint32_t>(steps) : 0u);
        }
    }
    if (info.hasCrc) {
        uint16_t crc = 0xFFFF;
        crcBytes(crc, frame + 2, 2);
        crcBytes(crc, side, info.sideInfoSize);
        frame[4] = static_cast<uint8_t>(crc >> 8);
        frame[5] = static_cast<uint8_t>(crc & 0xFF);
    }
}

void Mp3FrameSplitter::append(const uint8_t* bytes, size_t length) { pending.insert(pending.end(), bytes, bytes + length); }

bool Mp3FrameSplitter::next(std::vector<uint8_t>& frame, Mp3FrameInfo& info) {
    if (pending.size() < 4) return false;
    size_t start = 0;
    std::optional<Mp3FrameInfo> found;
    for (; start + 4 <= pending.size(); ++start)
        if ((found = parseMp3Header(pending.data() + start))) break;
    if (!found) {
        pending.erase(pending.begin(), pending.end() - 3);
        return false;
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(start));
    if (pending.size() < static_cast<size_t>(found->frameLength)) return false;
    frame.assign(pending.begin(), pending.begin() + found->frameLength);
    pending.erase(pending.begin(), pending.begin() + found->frameLength);
    info = *found;
    return true;
}

}  // namespace BrevaneQZ::Platform

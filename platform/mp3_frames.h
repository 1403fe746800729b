#pragma once
// MPEG-1 Layer III frames in an encoder's byte stream: finding them, and lowering their global
// gain so that a decoder that clips at full scale keeps the codec's overshoots (the decoded
// signal is scaled back up afterwards).

#include <cstdint>
#include <optional>
#include <vector>

namespace BrevaneQZ::Platform {

struct Mp3FrameInfo {
    int32_t frameLength = 0;   // bytes, header included
    int32_t headerSize = 4;    // 6 when a CRC follows the header
    int32_t sideInfoSize = 32; // 17 for mono
    int32_t channels = 2;
    bool hasCrc = false;
    int32_t sampleRate = 0;
    int32_t kbps = 0;
};

// The frame that a four-byte MPEG-1 Layer III header starts; none for any other header or one
// whose side information would not fit the frame.
std::optional<Mp3FrameInfo> parseMp3Header(const uint8_t* header);

// Lowers every global_gain field of the frame by `steps` (not below 0) and, when the frame has
// a CRC, stores a fresh one. One step scales the decoded level by 2^(1/4).
void lowerMp3GlobalGain(uint8_t* frame, const Mp3FrameInfo& info, int32_t steps);

// Collects encoder output and hands out whole frames; junk before a header is dropped and a
// partial frame waits for more bytes.
class Mp3FrameSplitter {
public:
    void append(const uint8_t* bytes, size_t length);
    // Moves the next whole frame into `frame`; false when none is complete yet.
    bool next(std::vector<uint8_t>& frame, Mp3FrameInfo& info);
    void reset() { pending.clear(); }
    size_t pendingBytes() const { return pending.size(); }

private:
    std::vector<uint8_t> pending;
};

}  // namespace BrevaneQZ::Platform

#pragma once
// Which codec targets the operating system can encode, found once per process by the probe.

#include <cstdint>

namespace BrevaneQZ {

struct CodecProbeResult {
    uint32_t mf = 0;              // 1 when the codec library (Media Foundation, FFmpeg on Linux) is
                                  // present and could be started
    uint32_t targetsAt32000 = 0;  // bit i: target i of codecTargets encodes at 32000 Hz
    uint32_t targetsAt44100 = 0;
    uint32_t targetsAt48000 = 0;
};

}  // namespace BrevaneQZ

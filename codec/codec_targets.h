#pragma once
// The codec targets the user can choose and the codec rate each host rate runs at.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace BrevaneQZ::Codec {

enum class CodecKind : int32_t { Aac = 0, Mp3 = 1 };

// Codec-rate samples per channel in one codec frame.
constexpr int32_t codecFrameSamples(CodecKind kind) { return kind == CodecKind::Aac ? 1024 : 1152; }

struct CodecTarget {
    std::string_view name;
    CodecKind kind = CodecKind::Aac;
    int32_t kbps = 0;
};

inline constexpr std::array<CodecTarget, 4> codecTargets{{
    {"AAC 256 kbps", CodecKind::Aac, 256},
    {"AAC 128 kbps", CodecKind::Aac, 128},
    {"MP3 320 kbps", CodecKind::Mp3, 320},
    {"MP3 128 kbps", CodecKind::Mp3, 128},
}};

// The average the encoder is asked for, in bytes per second.
constexpr int32_t codecBytesPerSecond(const CodecTarget& target) { return target.kbps * 1000 / 8; }

struct CodecRate {
    int32_t rate = 0;    // the codec's sample rate in Hz
    int32_t factor = 1;  // host rate = rate x factor
};

// The codec rate for a host rate: 44100 or 48000 times 1, 2, 4 or 8, or 32000 for MP3 only.
// A rate that is not within 1e-6 of a whole number has none.
std::optional<CodecRate> codecRateForHostRate(double hostRate, CodecKind kind);

}  // namespace BrevaneQZ::Codec

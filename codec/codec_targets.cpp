#include "codec_targets.h"

#include <cmath>

namespace BrevaneQZ::Codec {

std::optional<CodecRate> codecRateForHostRate(double hostRate, CodecKind kind) {
    if (!(hostRate > 0.0)) return std::nullopt;
    const double rounded = std::round(hostRate);
    if (std::fabs(hostRate - rounded) > 1e-6) return std::nullopt;
    for (const int32_t factor : {1, 2, 4, 8}) {
        if (rounded == 44100.0 * factor) return CodecRate{44100, factor};
        if (rounded == 48000.0 * factor) return CodecRate{48000, factor};
    }
    if (rounded == 32000.0 && kind == CodecKind::Mp3) return CodecRate{32000, 1};
    return std::nullopt;
}

}  // namespace BrevaneQZ::Codec

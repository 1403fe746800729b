#include "crossover_frequencies.h"

#include <algorithm>
#include <cmath>

namespace BrevaneQZ {

void sanitizeCrossovers(int32_t bands, const double* in, double* out, double sampleRate, double lowestHz,
                        double highestHz, double minSpacingOctaves) {
    const int32_t k = std::clamp(bands, 1, kMaxCrossoverBands) - 1;
    if (k < 1) return;
    const double top = std::min(highestHz, 0.45 * sampleRate);
    const double ratio = std::pow(2.0, minSpacingOctaves);
    for (int32_t i = 0; i < k; ++i) out[i] = std::isfinite(in[i]) ? in[i] : lowestHz;
    std::sort(out, out + k);
    out[0] = std::max(out[0], lowestHz);
    for (int32_t i = 1; i < k; ++i) out[i] = std::max(out[i], ratio * out[i - 1]);
    out[k - 1] = std::min(out[k - 1], top);
    for (int32_t i = k - 2; i >= 0; --i) out[i] = std::min(out[i], out[i + 1] / ratio);
    out[0] = std::max(out[0], std::min(lowestHz, top));
}

}  // namespace BrevaneQZ

#include "ditherer.h"

namespace BrevaneQZ {

void Ditherer::setMode(int32_t newMode, bool noiseShaping) {
    if (newMode != currentMode) {
        currentMode = newMode;
        error = {};
    }
    shapingOn = noiseShaping;
    steps = currentMode == 1 ? 8388608.0 : currentMode == 2 ? 32768.0 : 0.0;
    stepSize = steps > 0.0 ? 1.0 / steps : 0.0;
    largest = 1.0 - stepSize;
}

void Ditherer::reset() {
    generator = kSeeds;
    error = {};
}

}  // namespace BrevaneQZ

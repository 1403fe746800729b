#include "ditherer.h"

namespace BrevaneQZ {

void Ditherer::setMode(int32_t newMode, bool noiseShaping) {
    if (newMode != currentMode) {
        currentMode = newMode;
        error = {};
    }
    shapingOn = noiseShaping;
    steps = currentMode == 1 ? 8388608.0 : currentMode == 2 ? 32768.0 : 0.0;
}

void Ditherer::reset() {
    generator = kSeeds;
    error = {};
}

}  // namespace BrevaneQZ

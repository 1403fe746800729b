#include "controller.h"

namespace BrevaneQZ {

using namespace Steinberg;

void BrevaneQZController::applyPresetValue(ParamId id, double value) {
    // Our own setParamNormalized first, so that a latency-changing value schedules the restart;
    // then the edit, which the host records and forwards to the processor.
    setParamNormalized(id, value);
    if (!componentHandler) return;
    beginEdit(id);
    performEdit(id, value);
    endEdit(id);
}

std::vector<PresetValue> BrevaneQZController::currentPresetValues() {
    return collectPresetValues([this](ParamId id) { return getParamNormalized(id); });
}

bool BrevaneQZController::loadPresetFile(const std::string& path) {
    std::vector<PresetValue> lines;
    std::string error;
    if (!readPresetFile(path, lines, error)) return false;
    return applyPresetValues(
        lines, [this](ParamId id, double value) { applyPresetValue(id, value); },
        [this](ParamId id) { return getParamNormalized(id); });
}

bool BrevaneQZController::savePresetFile(const std::string& path) {
    std::string error;
    return writePresetFile(path, currentPresetValues(), error);
}

void BrevaneQZController::recordLoadedPreset(const std::string& name) {
    // Read before the lock: it guards only the replacement.
    LoadedPreset record{name, currentPresetValues()};
    std::lock_guard lock(presetMutex);
    loadedPreset = std::move(record);
}

void BrevaneQZController::clearLoadedPreset(const std::string& name) {
    std::lock_guard lock(presetMutex);
    if (loadedPreset.name == name) loadedPreset = {};
}

LoadedPreset BrevaneQZController::copyLoadedPreset() const {
    std::lock_guard lock(presetMutex);
    return loadedPreset;
}

}  // namespace BrevaneQZ

#pragma once
// The ten factory presets as limiter settings, and their normalized parameter values. The preset
// library turns them into ordinary preset files when it first creates the presets folder.

#include "preset_file.h"

#include "engine/limiter_settings.h"

#include <cstdint>
#include <string>
#include <vector>

namespace BrevaneQZ {

struct FactoryPreset {
    std::string category;
    std::string name;
    LimiterSettings settings;
};

// A new table on every call, in its fixed order.
std::vector<FactoryPreset> factoryPresets();

// The normalized value the parameter with this id has under these settings, each plain value
// clamped to the parameter's range first; 0 for an id without a parameter.
double presetNormalizedValue(uint32_t id, const LimiterSettings& settings);

// The contents of the preset file for a factory preset.
std::string factoryPresetText(const FactoryPreset& preset);

}  // namespace BrevaneQZ

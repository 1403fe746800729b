#pragma once
// The edit controller: the host's view of the parameters.

#include "preset_file.h"

#include "public.sdk/source/vst/vsteditcontroller.h"

#include <mutex>
#include <string>

namespace BrevaneQZ {

class BrevaneQZController : public Steinberg::Vst::EditController {
public:
    static Steinberg::FUnknown* createInstance(void*);

    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    Steinberg::tresult PLUGIN_API setComponentState(Steinberg::IBStream* stream) override;

    // Presets, on the host's UI thread. A load applies each value as an edit the host records and
    // passes on to the processor; true when at least one value line was applied.
    bool loadPresetFile(const std::string& path);
    bool savePresetFile(const std::string& path);
    void recordLoadedPreset(const std::string& name);
    void clearLoadedPreset(const std::string& name);  // only when the recorded name is exactly this
    LoadedPreset copyLoadedPreset();

private:
    void applyPresetValue(ParamId id, double value);
    std::vector<PresetValue> currentPresetValues();

    std::mutex presetMutex;
    LoadedPreset loadedPreset;  // guarded by presetMutex
};

}  // namespace BrevaneQZ

#pragma once
// The audio half of the plug-in: the VST3 component that owns the signal path, answers the host's
// lifecycle calls, reports the latency and exchanges messages with the edit controller.

#include "processor_values.h"

#include "public.sdk/source/vst/vstaudioeffect.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace BrevaneQZ {

class alignas(64) BrevaneQZProcessor : public Steinberg::Vst::AudioEffect {
public:
    BrevaneQZProcessor();
    ~BrevaneQZProcessor() override;

    static Steinberg::FUnknown* createInstance(void*);

    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    Steinberg::tresult PLUGIN_API terminate() override;

    Steinberg::tresult PLUGIN_API connect(Steinberg::Vst::IConnectionPoint* other) override;
    Steinberg::tresult PLUGIN_API disconnect(Steinberg::Vst::IConnectionPoint* other) override;
    Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override;

    Steinberg::tresult PLUGIN_API setActive(Steinberg::TBool state) override;
    Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* stream) override;
    Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* stream) override;

    Steinberg::tresult PLUGIN_API setBusArrangements(Steinberg::Vst::SpeakerArrangement* inputs,
                                                     Steinberg::int32 numIns,
                                                     Steinberg::Vst::SpeakerArrangement* outputs,
                                                     Steinberg::int32 numOuts) override;
    Steinberg::tresult PLUGIN_API canProcessSampleSize(Steinberg::int32 symbolicSampleSize) override;
    Steinberg::uint32 PLUGIN_API getLatencySamples() override;
    Steinberg::tresult PLUGIN_API setupProcessing(Steinberg::Vst::ProcessSetup& setup) override;
    Steinberg::tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) override;

    float getParameterValue(uint32_t id) const { return BrevaneQZ::getParameterValue(paramValues, id); }
    void resetParameterValues();

private:
    // Copies what input exists to the outputs (zeros where there is none); used when the buses
    // do not carry the stereo pair the limiter needs.
    static void passThroughAvailable(Steinberg::Vst::ProcessData& data);
    void prepareDelay();

    ParamValues paramValues;
    std::atomic<bool> settingsDirty{true};    // set by the UI thread, consumed by the audio thread
    double sampleRate = 48000.0;
    std::atomic<bool> resetRequested{false};  // set by the UI thread, consumed by the audio thread
    bool transportStopped = false;
    std::atomic<bool> editorOpen{false};      // written by the UI thread
    bool editorWasOpen = false;
    bool active = false;
    int32_t maxBlockSize = 0;

    // Until the limiter runs here, the signal is only delayed by the latency reported, so that
    // hosts' delay compensation lines it up.
    std::array<std::vector<double>, 2> delay;
    size_t delayMask = 0;
    size_t delayPos = 0;
};

}  // namespace BrevaneQZ

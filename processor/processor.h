#pragma once
// The audio half of the plug-in: the VST3 component that owns the signal path, answers the host's
// lifecycle calls, reports the latency and exchanges messages with the edit controller.

#include "engine/limiter_engine.h"
#include "engine/limiter_settings.h"
#include "engine/loudness_history.h"
#include "engine/loudness_meter.h"
#include "engine/meter_accumulators.h"
#include "engine/processor_values.h"
#include "engine/true_peak_detector.h"

#include "codec/codec_preview.h"
#include "platform/ui_timer.h"

#include "public.sdk/source/vst/utility/dataexchange.h"
#include "public.sdk/source/vst/vstaudioeffect.h"

#include <array>
#include <atomic>
#include <cstdint>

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
    // 1 when the stored value of a known id is at least 0.5, else 0.
    int isSwitchOn(uint32_t id) const;

private:
    // Maps the stored values into settings and applies them to the engine (audio thread).
    void updateSettings();

    // Copies what input exists to the outputs (zeros where there is none, non-finite samples
    // replaced by 0); used when the buses do not carry the stereo pair the limiter needs.
    static void passThroughAvailable(Steinberg::Vst::ProcessData& data);

    // Sample i of the engine block's measurement into the loudness meter and, after every
    // completed loudness block, the history, with the true peaks the output detectors found for it.
    void measureOutput(size_t i);

    // The steps of process(), in order (audio thread). Returns whether a value changed.
    bool applyParameterChanges(Steinberg::Vst::IParameterChanges* changes);
    void resetLoudnessIfRequested();
    void updateEditorState(bool editor);
    // Per sample: the limiter, the measurement of its output, the codec feed and listen mix and,
    // with the editor open, the meters.
    void processSamples(const Steinberg::Vst::AudioBusBuffers& in, Steinberg::Vst::AudioBusBuffers& out,
                        Steinberg::int32 numSamples, bool editor, const Codec::CodecListen::Block& block);

    // The answer to a report request (UI thread).
    void sendReportData();

    // Runs the codec worker while the preview is on and the processor active, else stops it
    // (UI thread).
    void updateCodecPreview();

    // The meter exchange's queue: one meter block per exchange block.
    static bool configureMeterExchange(Steinberg::Vst::DataExchangeHandler::Config& config,
                                       const Steinberg::Vst::ProcessSetup& setup);
    // Meter data from before now is not shown: the accumulators and the engine's band minima
    // start over.
    void clearMeters();
    // Fills and sends one meter block; when the exchange has none free, what was gathered for it
    // is dropped (audio thread).
    void sendMeterBlock();

    ParamValues paramValues;
    std::atomic<bool> settingsDirty{true};    // set by the UI thread, consumed by the audio thread
    LimiterSettings settings;
    LimiterEngine engine;
    double sampleRate = 48000.0;
    LoudnessMeter loudness;
    std::array<TruePeakDetector, 2> outputDetectors;  // true peak of the measurement signal
    EngineBlock engineBlock;                          // the samples the engine is taking
    std::array<TruePeakPoints, 2> outputPoints;       // the output detectors' points of engineBlock
    double maxTruePeak = 0.0;                         // since the last loudness reset
    std::atomic<bool> resetRequested{false};  // set by the UI thread, consumed by the audio thread
    LoudnessHistory history;
    double blockTruePeak = 0.0;                       // since the last history entry
    int64_t lastLoudnessBlock = 0;                    // meter block count at the last history entry
    bool transportStopped = false;
    Steinberg::Vst::DataExchangeHandler meterExchange;
    std::atomic<bool> editorOpen{false};      // written by the UI thread
    bool editorWasOpen = false;
    MeterAccumulators meters;
    // The message fallback of the exchange runs on a timer of the host's run loop: the context's,
    // or an open editor's, which may come only after activation.
    Platform::UiTimerHost timerHost;
    // Declared after the exchange: destroyed first, its worker thread stopped and joined.
    Codec::CodecPreview codecPreview;
    bool active = false;
};

}  // namespace BrevaneQZ

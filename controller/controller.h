#pragma once
// The edit controller: the host's view of the parameters, the controller's side of the messages
// to the processor, the meter blocks it receives and the snapshot it keeps of them, the loudness
// target and codec preview choices the page makes, loudness report exports, and the deferred
// latency restart.

#include "codec_preview_settings.h"
#include "controller_services.h"
#include "loudness_target.h"
#include "meter_snapshot.h"
#include "preset_file.h"

#include "platform/reaper_host.h"
#include "platform/ui_timer.h"
#include "reports/report_request.h"

#include "base/source/timer.h"
#include "pluginterfaces/vst/ivstdataexchange.h"
#include "public.sdk/source/vst/utility/dataexchange.h"
#include "public.sdk/source/vst/vsteditcontroller.h"

#include <chrono>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace BrevaneQZ {

struct CodecProbeResult;

class BrevaneQZController : public Steinberg::Vst::EditControllerEx1,
                            public Steinberg::ITimerCallback,
                            public Steinberg::Vst::IDataExchangeReceiver {
public:
    using SteadyTime = std::chrono::steady_clock::time_point;

    // A run of latency-changing edits restarts the host once, this long after the last of them.
    static constexpr std::chrono::milliseconds kRestartDelay{150};
    static constexpr Steinberg::uint32 kRestartTimerPeriodMs = 50;

    static constexpr char kEditorTitle[] = "BrevaneQZ";

    explicit BrevaneQZController(ControllerServices services = {});
    ~BrevaneQZController() override;

    // The process-wide registry, update checker and codec probe; no editor views.
    static ControllerServices systemServices();
    // A controller with these services as the factory hands it out; null when out of memory.
    static Steinberg::FUnknown* create(ControllerServices services);
    static Steinberg::FUnknown* createInstance(void*);

    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    Steinberg::tresult PLUGIN_API terminate() override;

    Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override;

    Steinberg::tresult PLUGIN_API setComponentState(Steinberg::IBStream* stream) override;
    // The controller's own chunk in the host's project; reading it never fails on bad content.
    Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* stream) override;
    Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* stream) override;
    Steinberg::tresult PLUGIN_API setParamNormalized(Steinberg::Vst::ParamID id,
                                                     Steinberg::Vst::ParamValue value) override;
    Steinberg::IPlugView* PLUGIN_API createView(Steinberg::FIDString name) override;
    void editorDestroyed(Steinberg::Vst::EditorView* editor) override;

    void onTimer(Steinberg::Timer* timer) override;

    // Open editor views; the processor hears of an open editor while there is at least one.
    int openEditorCount() const { return openEditors; }

    // The meter exchange: blocks arrive on the UI thread, through the host's service or the
    // framework's message fallback.
    void PLUGIN_API queueOpened(Steinberg::Vst::DataExchangeUserContextID userContextID,
                                Steinberg::uint32 blockSize, Steinberg::TBool& dispatchOnBackgroundThread) override;
    void PLUGIN_API queueClosed(Steinberg::Vst::DataExchangeUserContextID userContextID) override;
    void PLUGIN_API onDataExchangeBlocksReceived(Steinberg::Vst::DataExchangeUserContextID userContextID,
                                                 Steinberg::uint32 numBlocks, Steinberg::Vst::DataExchangeBlock* blocks,
                                                 Steinberg::TBool onBackgroundThread) override;

    // The meter data for the page; the held maxima and histories start over with each read.
    MeterSnapshot takeMeterSnapshot();
    // Asks the processor to reset its loudness measurement and shows the reset at once.
    void resetLoudness();

    // Messages to the processor; nothing is sent when the host cannot make a message.
    void sendEditorOpen(bool open);
    void sendCodecState();

    void setLoudnessTarget(const LoudnessTarget& target);
    LoudnessTarget getLoudnessTarget() const;

    CodecPreviewSettings getCodecSettings() const;
    void setCodecPreview(bool on);
    void setCodecTarget(int index);
    void setCodecListen(bool on);
    void resetCodecStats();
    // The cached probe result when there is one; otherwise starts the background probe (once per
    // controller) and answers false.
    bool queryCodecCapabilities(CodecProbeResult& out);
    // The cached probe result when there is one; never starts a probe.
    bool codecProbeResult(CodecProbeResult& out) const;
    // Whether the page asked to listen to the decoded signal (kept while the preview is off).
    bool codecListening() const { return codecListen; }

    // Presets. A load applies each value as an edit the host records and passes on to the
    // processor; true when at least one value line was applied.
    bool loadPresetFile(const std::string& path);
    bool savePresetFile(const std::string& path);
    void recordLoadedPreset(const std::string& name);
    void clearLoadedPreset(const std::string& name);  // only when the recorded name is exactly this
    LoadedPreset copyLoadedPreset() const;
    // The preset library by name (see preset_library.h); each makes the presets folder ready
    // first, once the name is accepted. Loading and saving record the preset.
    bool loadPreset(const std::string& name);
    bool savePreset(const std::string& name);
    bool deletePreset(const std::string& name);

    // Loudness reports, one export at a time. A request is refused while an earlier one is pending
    // and younger than kReportTimeout; a poll later than that fails the earlier one.
    static constexpr std::chrono::seconds kReportTimeout{5};
    bool requestLoudnessReport(const ReportRequest& request);
    ReportStatus loudnessReportStatus();
    // The processor's answer (data may be null with size 0): writes the file of the pending
    // request, or drops the answer when none is pending.
    void writeLoudnessReport(const void* data, Steinberg::uint32 size);
    std::vector<ReportSetting> describeLimiterSettings();

    // REAPER's host link, set while initialised under REAPER.
    Platform::IReaperHostApplication* reaperHostApplication() const { return reaperHost; }
    Platform::GetMediaTrackInfoValueFn mediaTrackInfoValue() const { return getMediaTrackInfoValue; }
    // The record-arm state of the REAPER track that holds the plug-in: 1 armed, 0 not, -1 when
    // the host is not REAPER or gives no track.
    int32_t reaperRecordArm() const;

    OBJ_METHODS(BrevaneQZController, EditControllerEx1)
    DEFINE_INTERFACES
        DEF_INTERFACE(Steinberg::Vst::IDataExchangeReceiver)
    END_DEFINE_INTERFACES(EditControllerEx1)
    REFCOUNT_METHODS(EditControllerEx1)

private:
    struct IntAttribute {
        const char* id;
        Steinberg::int64 value;
    };
    void sendToProcessor(const char* messageId, std::initializer_list<IntAttribute> attributes);

    // One editor view went away, or could not be made.
    void editorClosed();
    void scheduleLatencyRestart();
    // A pending restart asked for now, its timer stopped.
    void flushLatencyRestart();
    void requestLatencyRestart();
    void stopRestartTimer();
    void joinProbeThread();
    void applyPresetValue(ParamId id, double value);
    std::vector<PresetValue> currentPresetValues();

    ControllerServices services;
    Platform::UiTimerHost timerHost;
    bool initialized = false;  // between a successful initialize and terminate

    Steinberg::IPtr<Steinberg::Timer> restartTimer;  // UI thread only
    bool restartTimerActive = false;                 // UI thread only
    bool restartPending = false;                     // UI thread only
    SteadyTime restartDeadline{};                    // UI thread only

    // Hands the message fallback's blocks to this controller's receiving end.
    Steinberg::Vst::DataExchangeReceiverHandler dataExchangeReceiver{this};  // UI thread only
    mutable std::mutex meterMutex;
    MeterSnapshot meterSnapshot;  // guarded by meterMutex

    // The page's functions, made by the first createView and shared by every view.
    std::unique_ptr<EditorBindings> bindings;  // UI thread only

    mutable std::mutex targetMutex;
    LoudnessTarget loudnessTarget;  // guarded by targetMutex

    mutable std::mutex reportMutex;
    bool reportPending = false;                // guarded by reportMutex
    ReportRequest reportRequest;               // guarded by reportMutex
    std::vector<ReportSetting> reportSettings;  // guarded by reportMutex
    SteadyTime reportRequestTime{};            // guarded by reportMutex
    ReportStatus reportStatus;                 // guarded by reportMutex

    Steinberg::IPtr<Platform::IReaperHostApplication> reaperHost;      // UI thread only
    Platform::GetMediaTrackInfoValueFn getMediaTrackInfoValue = nullptr;  // UI thread only

    mutable std::mutex presetMutex;
    LoadedPreset loadedPreset;  // guarded by presetMutex

    mutable std::mutex codecSettingsMutex;
    CodecPreviewSettings codecSettings;  // guarded by codecSettingsMutex
    bool codecListen = false;            // UI thread only
    // A count, not a flag: a host may show two views and close either first.
    int openEditors = 0;                 // UI thread only
    Steinberg::int64 codecResetCounter = 0;  // UI thread only
    std::thread probeThread;             // UI thread only; joined by terminate
};

}  // namespace BrevaneQZ

#include "controller.h"

#include "parameter_table.h"

#include "codec/codec_delay_probe.h"
#include "codec/codec_probe_result.h"
#include "uisize/ui_size_registry.h"
#include "engine/message_ids.h"
#include "engine/parameters.h"
#include "engine/plugin_ids.h"
#include "engine/processor_values.h"
#include "platform/user_data_folder.h"
#include "processor/processor_state_stream.h"
#include "update/update_check_config.h"
#include "update/update_checker.h"

#include "pluginterfaces/base/funknownimpl.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstmessage.h"

#include <cmath>
#include <cstring>
#include <new>
#include <system_error>

namespace BrevaneQZ {

using namespace Steinberg;
using namespace Steinberg::Vst;

BrevaneQZController::BrevaneQZController(ControllerServices services) : services(std::move(services)) {}

BrevaneQZController::~BrevaneQZController() {
    // A host may release the controller without terminate: a running timer would call into a
    // destroyed object, and a joinable thread handle must not be destroyed.
    stopRestartTimer();
    joinProbeThread();
}

namespace {

// The process-wide codec probe behind the controller's service seam.
class SystemCodecProbe final : public CodecProbe {
public:
    bool codecProbeResult(CodecProbeResult& out) override { return Codec::codecProbeResult(out); }
    void codecProbeThread() override { Codec::codecProbeThread(); }
};

SystemCodecProbe systemCodecProbe;

}  // namespace

ControllerServices BrevaneQZController::systemServices() {
    return {.editorSizes = &uiSizeRegistry(), .updateChecker = &UpdateChecker::instance(),
            .codecProbe = &systemCodecProbe};
}

FUnknown* BrevaneQZController::create(ControllerServices services) {
    auto* controller = new (std::nothrow) BrevaneQZController(std::move(services));
    return controller ? static_cast<IEditController*>(controller) : nullptr;
}

FUnknown* BrevaneQZController::createInstance(void*) { return create(systemServices()); }

tresult PLUGIN_API BrevaneQZController::initialize(FUnknown* context) {
    // The base refuses a second initialize only when it already holds a context; with a null
    // context it would succeed again and the parameters would be registered twice.
    if (initialized) return kResultFalse;
    const tresult result = EditControllerEx1::initialize(context);
    if (result != kResultOk) return result;

    if (services.editorSizes) services.editorSizes->loadUiSize(this);

    getMediaTrackInfoValue = nullptr;
    reaperHost = nullptr;
    if (auto reaper = U::cast<Platform::IReaperHostApplication>(context)) {
        reaperHost = reaper;
        getMediaTrackInfoValue = reinterpret_cast<Platform::GetMediaTrackInfoValueFn>(
            reaper->getReaperApi(Platform::kGetMediaTrackInfoValueName));
    }
    timerHost.attach(context);
    // Without a run loop the debounce cannot finish: what is pending goes out then.
    timerHost.whenTimersStop([this] { flushLatencyRestart(); });

    if (services.updateChecker)
        services.updateChecker->initialize(UpdateCheckConfig{"brevaneqz", kPluginVersion,
                                                             Platform::updateSettingsPath(),
                                                             Platform::updateCachePath()});

    registerParameters(parameters);
    initialized = true;
    return kResultOk;
}

tresult PLUGIN_API BrevaneQZController::terminate() {
    // A pending restart is dropped: the host is letting the plug-in go.
    stopRestartTimer();
    restartPending = false;
    joinProbeThread();
    if (bindings) bindings->detach();
    if (services.editorSizes) services.editorSizes->eraseUiSize(this);
    getMediaTrackInfoValue = nullptr;
    reaperHost = nullptr;
    timerHost.whenTimersStop(nullptr);
    timerHost.detach();
    initialized = false;
    return EditControllerEx1::terminate();
}

void BrevaneQZController::stopRestartTimer() {
    if (restartTimer) {
        restartTimer->stop();
        restartTimer = nullptr;
    }
    restartTimerActive = false;
}

void BrevaneQZController::joinProbeThread() {
    if (probeThread.joinable()) probeThread.join();
}

tresult PLUGIN_API BrevaneQZController::notify(IMessage* message) {
    // Refused before anything reads them: the framework's own handling would dereference both.
    if (!message) return kInvalidArgument;
    const char* id = message->getMessageID();
    if (!id) return kInvalidArgument;

    if (dataExchangeReceiver.onMessage(message)) return kResultOk;

    IAttributeList* attributes = message->getAttributes();
    if (std::strcmp(id, kMsgReportData) == 0) {
        const void* data = nullptr;
        uint32 size = 0;
        if (!attributes || attributes->getBinary(kAttrReport, data, size) != kResultOk) {
            data = nullptr;
            size = 0;
        }
        writeLoudnessReport(data, size);
        return kResultOk;
    }
    // The framework reads the attribute list of the messages it knows without checking it.
    if (!attributes) return kResultFalse;
    return EditControllerEx1::notify(message);
}

void BrevaneQZController::sendToProcessor(const char* messageId,
                                          std::initializer_list<IntAttribute> attributes) {
    IPtr<IMessage> message = owned(allocateMessage());
    if (!message) return;
    message->setMessageID(messageId);
    IAttributeList* list = message->getAttributes();
    // A message without its attributes would read as all defaults on the other side: an editor
    // reported closed, a preview switched off.
    if (attributes.size() > 0 && !list) return;
    for (const IntAttribute& attribute : attributes) list->setInt(attribute.id, attribute.value);
    sendMessage(message);
}

void PLUGIN_API BrevaneQZController::queueOpened(DataExchangeUserContextID, uint32,
                                                TBool& dispatchOnBackgroundThread) {
    dispatchOnBackgroundThread = false;
}

void PLUGIN_API BrevaneQZController::queueClosed(DataExchangeUserContextID) {}

void PLUGIN_API BrevaneQZController::onDataExchangeBlocksReceived(DataExchangeUserContextID, uint32 numBlocks,
                                                                 DataExchangeBlock* blocks, TBool) {
    if (!blocks) return;
    std::lock_guard lock(meterMutex);
    for (uint32 k = 0; k < numBlocks; ++k) {
        // A block that is missing, short, of another layout or with impossible counts is skipped.
        MeterBlock block;
        if (readMeterBlock(blocks[k].data, blocks[k].size, block)) foldMeterBlock(meterSnapshot, block);
    }
}

MeterSnapshot BrevaneQZController::takeMeterSnapshot() {
    std::lock_guard lock(meterMutex);
    return takeSnapshot(meterSnapshot);
}

void BrevaneQZController::resetLoudness() {
    sendToProcessor(kMsgResetLoudness, {});
    std::lock_guard lock(meterMutex);
    clearLoudness(meterSnapshot);
}

void BrevaneQZController::sendEditorOpen(bool open) {
    sendToProcessor(kMsgEditorOpen, {{kAttrOpen, open ? 1 : 0}});
}

void BrevaneQZController::sendCodecState() {
    const CodecPreviewSettings settings = getCodecSettings();
    // The preview runs only while the page is shown; listening only while the preview runs.
    const bool on = settings.on && openEditors > 0;
    const bool listen = on && codecListen;
    sendToProcessor(kMsgCodec, {{kAttrOn, on ? 1 : 0},
                                {kAttrTarget, settings.target},
                                {kAttrListen, listen ? 1 : 0},
                                {kAttrReset, codecResetCounter}});
}

void BrevaneQZController::setLoudnessTarget(const LoudnessTarget& target) {
    std::lock_guard lock(targetMutex);
    loudnessTarget = normalizeLoudnessTarget(target);
}

LoudnessTarget BrevaneQZController::getLoudnessTarget() const {
    std::lock_guard lock(targetMutex);
    return loudnessTarget;
}

CodecPreviewSettings BrevaneQZController::getCodecSettings() const {
    std::lock_guard lock(codecSettingsMutex);
    return codecSettings;
}

void BrevaneQZController::setCodecPreview(bool on) {
    {
        std::lock_guard lock(codecSettingsMutex);
        codecSettings.on = on;
    }
    if (!on) codecListen = false;
    sendCodecState();
}

void BrevaneQZController::setCodecTarget(int index) {
    {
        std::lock_guard lock(codecSettingsMutex);
        codecSettings.target = isValidCodecTarget(static_cast<uint32_t>(index)) ? index : kDefaultCodecTarget;
    }
    sendCodecState();
}

void BrevaneQZController::setCodecListen(bool on) {
    codecListen = on;
    sendCodecState();
}

void BrevaneQZController::resetCodecStats() {
    ++codecResetCounter;
    sendCodecState();
}

bool BrevaneQZController::queryCodecCapabilities(CodecProbeResult& out) {
    CodecProbe* probe = services.codecProbe;
    if (!probe) return false;
    if (probe->codecProbeResult(out)) return true;
    if (!probeThread.joinable()) {
        // A system that refuses the thread leaves the handle empty; a later query tries again.
        try {
            probeThread = std::thread([probe] { probe->codecProbeThread(); });
        } catch (const std::system_error&) {
        }
    }
    return false;
}

bool BrevaneQZController::codecProbeResult(CodecProbeResult& out) const {
    return services.codecProbe && services.codecProbe->codecProbeResult(out);
}

int32_t BrevaneQZController::reaperRecordArm() const {
    if (!reaperHost || !getMediaTrackInfoValue) return -1;
    auto* track = static_cast<Platform::MediaTrack*>(reaperHost->getReaperParent(Platform::kReaperParentTrack));
    if (!track) return -1;
    return getMediaTrackInfoValue(track, "I_RECARM") >= 0.5 ? 1 : 0;
}

IPlugView* PLUGIN_API BrevaneQZController::createView(FIDString name) {
    if (!name || std::strcmp(name, ViewType::kEditor) != 0 || !services.editorViews) return nullptr;
    if (!bindings && services.editorBindings) {
        bindings = services.editorBindings->createEditorBindings(*this);
        if (!bindings) return nullptr;
    }
    const std::vector<Bindings*> list = bindings ? bindings->list() : std::vector<Bindings*>{};
    sendEditorOpen(true);
    ++openEditors;
    // With an editor open, a preview that was on when the editor last closed starts again.
    sendCodecState();
    IPlugView* view = services.editorViews->createEditorView(*this, kEditorTitle, list);
    // A view that was never made is never destroyed: its opening is undone here.
    if (!view) editorClosed();
    return view;
}

void BrevaneQZController::editorDestroyed(EditorView*) { editorClosed(); }

void BrevaneQZController::editorClosed() {
    // The meters and the preview go on for the views still shown.
    if (openEditors > 1) {
        --openEditors;
        return;
    }
    openEditors = 0;
    if (bindings) bindings->detach();
    sendEditorOpen(false);
    // Listening must be asked for again with the next editor.
    codecListen = false;
    sendCodecState();
}

tresult PLUGIN_API BrevaneQZController::setParamNormalized(ParamID id, ParamValue value) {
    const ParamValue before = getParamNormalized(id);
    // The framework clamps to [0, 1] but would store a NaN; the processor reads one as 0.
    const tresult result = EditControllerEx1::setParamNormalized(id, std::isnan(value) ? 0.0 : value);
    if (result != kResultOk) return result;
    const ParamValue after = getParamNormalized(id);

    bool latencyChanged = false;
    switch (id) {
        case kLookahead: latencyChanged = after < before || after > before; break;
        case kMultiband: latencyChanged = toggleFromNormalized(after) != toggleFromNormalized(before); break;
        case kCrossoverPhase:
            latencyChanged = crossoverPhaseFromNormalized(after) != crossoverPhaseFromNormalized(before);
            break;
        default: break;
    }
    if (latencyChanged) scheduleLatencyRestart();
    // Host automation and the page's own edits alike reach the pages that follow this parameter.
    if (bindings && (after < before || after > before)) bindings->parameterChanged(id);
    return kResultOk;
}

void BrevaneQZController::scheduleLatencyRestart() {
    // Every change pushes the deadline out, so a run of changes restarts the host once.
    restartDeadline = services.steadyNow() + kRestartDelay;
    restartPending = true;
    if (!restartTimerActive && Platform::uiTimersRun()) {
        restartTimer = owned(Timer::create(this, kRestartTimerPeriodMs));
        restartTimerActive = restartTimer != nullptr;
    }
    // No run loop to wait on (a Linux host that offers one only to an open editor, or a loop
    // that refused the timer): the restart is asked for at once.
    if (!restartTimerActive || !Platform::uiTimersRun()) flushLatencyRestart();
}

void BrevaneQZController::flushLatencyRestart() {
    stopRestartTimer();
    if (!restartPending) return;
    restartPending = false;
    requestLatencyRestart();
}

void BrevaneQZController::onTimer(Timer*) {
    if (!restartPending || services.steadyNow() < restartDeadline) return;
    restartPending = false;
    // The host may answer the restart with an edit that replaces restartTimer while this very
    // timer is still calling us.
    IPtr<Timer> firing = restartTimer;
    if (firing) firing->stop();
    restartTimerActive = false;
    requestLatencyRestart();
}

void BrevaneQZController::requestLatencyRestart() {
    if (componentHandler) componentHandler->restartComponent(kLatencyChanged);
}

tresult PLUGIN_API BrevaneQZController::setComponentState(IBStream* stream) {
    // The processor's own reader: every value reaches the parameters in the stream's order, in the
    // precision the stream or the parameter table gives it.
    const auto content = readProcessorStateStream(stream);
    if (!content) return kResultFalse;
    applyProcessorState(
        *content, [this](ParamId id, double value) { setParamNormalized(id, value); },
        [this](ParamId id) { return getParamNormalized(id); });
    return kResultOk;
}

}  // namespace BrevaneQZ

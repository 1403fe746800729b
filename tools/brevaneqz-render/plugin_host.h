#pragma once
// A minimal VST3 host for offline rendering: loads a bundle, creates the processor and the edit
// controller from its factory, connects them, offers the data-exchange service, and runs blocks
// of stereo float audio.

#include "controller/meter_snapshot.h"

#include "public.sdk/source/vst/hosting/hostclasses.h"
#include "public.sdk/source/vst/hosting/hostdataexchangehandler.h"
#include "public.sdk/source/vst/hosting/module.h"
#include "pluginterfaces/base/funknownimpl.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace BrevaneQZ::Render {

class ProcessorMessageTap;
class MeterTap;

struct ParameterSetting {
    std::string name;   // title (case-insensitive) or numeric id
    std::string value;  // plain value in the parameter's unit, or a list item / "on" / "off"
};

// The host's end of the controller's edits: each performed value waits, as (id, normalized
// value), for the next process block, the way a host forwards edits to the processor.
class EditQueue : public Steinberg::U::ImplementsNonDestroyable<
                      Steinberg::U::Directly<Steinberg::Vst::IComponentHandler>> {
public:
    Steinberg::tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID id,
                                              Steinberg::Vst::ParamValue value) override;
    Steinberg::tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID) override { return Steinberg::kResultOk; }
    // The latency is read once the edits are in effect, before the first audio block.
    Steinberg::tresult PLUGIN_API restartComponent(Steinberg::int32) override { return Steinberg::kResultOk; }

    std::vector<std::pair<Steinberg::Vst::ParamID, double>> take();

private:
    std::vector<std::pair<Steinberg::Vst::ParamID, double>> pending;
};

// The SDK's host application, offering the host's data-exchange service as well.
class RenderHostApplication : public Steinberg::Vst::HostApplication {
public:
    explicit RenderHostApplication(Steinberg::Vst::IDataExchangeHandler* exchange) : exchange(exchange) {}
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;

private:
    Steinberg::Vst::IDataExchangeHandler* exchange;
};

class PluginHost : private Steinberg::Vst::IDataExchangeHandlerHost {
public:
    PluginHost();
    ~PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    // Each returns false with a one-line reason in error().
    bool load(const std::string& bundlePath);
    // A value outside the parameter's range, or not one of its items, is refused with the range
    // or the items in the reason. Sets what was applied, as describe() shows it.
    bool setParameter(const ParameterSetting& setting, std::string& applied);
    // A factory preset by name ("Loud and Punchy" or "Mastering/Loud and Punchy", any case) or
    // a preset file by path, applied the way the controller loads a preset. Sets the name shown.
    bool applyPreset(const std::string& nameOrPath, std::string& shownName);
    bool start(double sampleRate, int32_t blockSize);

    // The parameter's title and its value as the controller displays it, e.g. "Ceiling -1.00 dB".
    std::string describe(Steinberg::Vst::ParamID id) const;

    // Processes one block of at most the block size given to start().
    void process(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int32_t frames);

    // Latency the processor reports once the parameters are in effect.
    int64_t latencySamples() const { return latency; }
    void stop();

    // Asks the processor for its report data block the way the edit controller does, with
    // "BrevaneQZ.ReportRequest", and returns the bytes of its "BrevaneQZ.ReportData" answer;
    // empty when no answer came.
    std::vector<uint8_t> requestReportData();

    // Opens the meter exchange as an open editor does, with "BrevaneQZ.EditorOpen" (open 1) from
    // the controller's side. From then on the processor sends meter blocks, and after each audio
    // block the host hands the controller what was sent (8 blocks wait at most, as in a host).
    bool openMeters();
    struct MeterReading {
        int64_t blocks = 0;      // handed to the controller and accepted by its intake
        MeterSnapshot snapshot;  // a read of the snapshot, as the controller keeps it
    };
    // The snapshot is folded from the blocks the controller was handed by the controller's own
    // intake code: the tool cannot reach into the controller inside the bundle.
    MeterReading readMeters();

    // Sends a message from the controller's side and returns the processor's answers.
    Steinberg::Vst::IConnectionPoint* controllerConnection() const { return controllerPoint.get(); }
    Steinberg::Vst::IConnectionPoint* processorConnection() const { return processorPoint.get(); }
    Steinberg::Vst::HostApplication& hostContext() { return host; }

    const std::string& error() const { return errorText; }

private:
    bool fail(std::string text);
    std::optional<Steinberg::Vst::ParameterInfo> findParameter(const std::string& name) const;
    std::string displayed(Steinberg::Vst::ParamID id, double normalized) const;
    // As the controller applies a value: its own setParamNormalized, then an edit through the
    // component handler, which queues it for the processor.
    void editAsController(Steinberg::Vst::ParamID id, double value);
    void runBlock(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int32_t frames);

    // The host's side of the meter exchange. The tool runs on one thread and never processes
    // while it activates or deactivates the processor.
    bool isProcessorInactive(Steinberg::Vst::IAudioProcessor*) override { return true; }
    Steinberg::IPtr<Steinberg::Vst::IDataExchangeReceiver> findDataExchangeReceiver(
        Steinberg::Vst::IAudioProcessor*) override;
    bool allowAllocateSize(Steinberg::uint32, Steinberg::uint32, Steinberg::uint32) override { return true; }
    bool isMainThread() override { return true; }
    bool allowQueueListResize(Steinberg::uint32) override { return true; }
    void numberOfQueuesChanged(Steinberg::uint32, Steinberg::uint32) override {}
    void onQueueOpened(Steinberg::Vst::IAudioProcessor*, Steinberg::Vst::DataExchangeQueueID, bool) override {}
    void onQueueClosed(Steinberg::Vst::IAudioProcessor*, Steinberg::Vst::DataExchangeQueueID, bool) override {}
    void newBlockReadyToBeSend(Steinberg::Vst::DataExchangeQueueID) override {}

    Steinberg::Vst::HostDataExchangeHandler meterExchange{*this};
    RenderHostApplication host{meterExchange.getInterface()};
    EditQueue edits;
    VST3::Hosting::Module::Ptr module;
    Steinberg::IPtr<Steinberg::Vst::IComponent> component;
    Steinberg::IPtr<Steinberg::Vst::IAudioProcessor> processor;
    Steinberg::IPtr<Steinberg::Vst::IEditController> controller;
    Steinberg::IPtr<Steinberg::Vst::IConnectionPoint> processorPoint;
    Steinberg::IPtr<Steinberg::Vst::IConnectionPoint> controllerPoint;
    // Sits between the processor and the controller, so the tool sees the processor's answers.
    Steinberg::IPtr<ProcessorMessageTap> processorTap;
    // Sits in front of the controller's end of the meter exchange.
    Steinberg::IPtr<MeterTap> meterTap;
    bool componentInitialized = false;
    bool controllerInitialized = false;
    bool connected = false;
    bool active = false;
    bool processing = false;
    bool metersOpen = false;

    int32_t maxBlock = 0;
    int64_t latency = 0;
    std::string errorText;
};

}  // namespace BrevaneQZ::Render

#include "plugin_host.h"

#include "engine/message_ids.h"
#include "engine/meter_block.h"
#include "controller/factory_presets.h"
#include "controller/preset_file.h"

#include "public.sdk/source/common/memorystream.h"
#include "public.sdk/source/vst/hosting/parameterchanges.h"
#include "public.sdk/source/vst/utility/stringconvert.h"
#include "pluginterfaces/base/funknownimpl.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

namespace BrevaneQZ::Render {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::optional<double> parseNumber(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size()) return std::nullopt;
    return v;
}

}  // namespace

// The processor's end of its connection: passes every message on to the controller and keeps
// the bytes of the last report answer.
class ProcessorMessageTap : public U::Implements<U::Directly<IConnectionPoint>> {
public:
    explicit ProcessorMessageTap(IConnectionPoint* controller) : controller(controller) {}

    tresult PLUGIN_API connect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API disconnect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API notify(IMessage* message) override {
        if (message && message->getMessageID() && std::strcmp(message->getMessageID(), kMsgReportData) == 0) {
            const void* data = nullptr;
            uint32 size = 0;
            IAttributeList* attributes = message->getAttributes();
            if (attributes && attributes->getBinary(kAttrReport, data, size) == kResultOk && data) {
                const auto* bytes = static_cast<const uint8_t*>(data);
                report.assign(bytes, bytes + size);
                answered = true;
            }
        }
        return controller->notify(message);
    }

    std::vector<uint8_t> report;
    bool answered = false;

private:
    IPtr<IConnectionPoint> controller;
};

// Passes every call on to the controller's end of the meter exchange, and folds each block that
// the controller's intake accepts into a snapshot the way the controller folds it.
class MeterTap : public U::Implements<U::Directly<IDataExchangeReceiver>> {
public:
    explicit MeterTap(IPtr<IDataExchangeReceiver> controller) : controller(std::move(controller)) {}

    void PLUGIN_API queueOpened(DataExchangeUserContextID id, uint32 blockSize, TBool& background) override {
        controller->queueOpened(id, blockSize, background);
    }
    void PLUGIN_API queueClosed(DataExchangeUserContextID id) override { controller->queueClosed(id); }
    void PLUGIN_API onDataExchangeBlocksReceived(DataExchangeUserContextID id, uint32 count, DataExchangeBlock* blocks,
                                                 TBool background) override {
        controller->onDataExchangeBlocksReceived(id, count, blocks, background);
        for (uint32 k = 0; blocks && k < count; ++k) {
            MeterBlock block;
            if (!readMeterBlock(blocks[k].data, blocks[k].size, block)) continue;
            ++accepted;
            foldMeterBlock(snapshot, block);
        }
    }

    int64_t accepted = 0;
    MeterSnapshot snapshot;

private:
    IPtr<IDataExchangeReceiver> controller;
};

tresult PLUGIN_API RenderHostApplication::queryInterface(const TUID iid, void** obj) {
    if (FUnknownPrivate::iidEqual(iid, IDataExchangeHandler::iid)) {
        exchange->addRef();
        *obj = exchange;
        return kResultOk;
    }
    return HostApplication::queryInterface(iid, obj);
}

PluginHost::PluginHost() = default;
tresult PLUGIN_API EditQueue::performEdit(ParamID id, ParamValue value) {
    pending.emplace_back(id, value);
    return kResultOk;
}

std::vector<std::pair<ParamID, double>> EditQueue::take() { return std::exchange(pending, {}); }

PluginHost::~PluginHost() {
    stop();
    if (connected) {
        processorPoint->disconnect(processorTap);
        controllerPoint->disconnect(processorPoint);
    }
    if (controller) controller->setComponentHandler(nullptr);
    if (controllerInitialized) controller->terminate();
    if (componentInitialized) component->terminate();
    meterTap = nullptr;
    processorTap = nullptr;
    controllerPoint = nullptr;
    processorPoint = nullptr;
    controller = nullptr;
    processor = nullptr;
    component = nullptr;
    module.reset();
}

bool PluginHost::fail(std::string text) {
    errorText = std::move(text);
    return false;
}

bool PluginHost::load(const std::string& bundlePath) {
    std::string reason;
    module = VST3::Hosting::Module::create(bundlePath, reason);
    if (!module) return fail("cannot load " + bundlePath + (reason.empty() ? "" : ": " + reason));

    const auto& factory = module->getFactory();
    for (const auto& info : factory.classInfos()) {
        if (info.category() != kVstAudioEffectClass) continue;
        component = factory.createInstance<IComponent>(info.ID());
        break;
    }
    if (!component) return fail("the bundle offers no audio processor");
    if (component->initialize(&host) != kResultOk) return fail("the processor failed to initialize");
    componentInitialized = true;

    processor = U::cast<IAudioProcessor>(component);
    if (!processor) return fail("the processor has no audio processing interface");

    TUID controllerId;
    if (component->getControllerClassId(controllerId) != kResultOk)
        return fail("the processor names no edit controller");
    controller = factory.createInstance<IEditController>(VST3::UID(controllerId));
    if (!controller) return fail("the edit controller cannot be created");
    if (controller->initialize(&host) != kResultOk) return fail("the edit controller failed to initialize");
    controllerInitialized = true;
    controller->setComponentHandler(&edits);

    if (auto receiver = U::cast<IDataExchangeReceiver>(controller)) meterTap = owned(new MeterTap(receiver));

    processorPoint = U::cast<IConnectionPoint>(component);
    controllerPoint = U::cast<IConnectionPoint>(controller);
    if (processorPoint && controllerPoint) {
        processorTap = owned(new ProcessorMessageTap(controllerPoint));
        processorPoint->connect(processorTap);
        controllerPoint->connect(processorPoint);
        connected = true;
    }

    MemoryStream state;
    if (component->getState(&state) == kResultOk) {
        state.seek(0, IBStream::kIBSeekSet, nullptr);
        controller->setComponentState(&state);
    }
    return true;
}

std::optional<ParameterInfo> PluginHost::findParameter(const std::string& name) const {
    const int32 count = controller->getParameterCount();
    const auto number = parseNumber(name);
    const std::string wanted = lower(name);
    for (int32 i = 0; i < count; ++i) {
        ParameterInfo info{};
        if (controller->getParameterInfo(i, info) != kResultOk) continue;
        if (number && *number == static_cast<double>(info.id)) return info;
        if (lower(VST3::StringConvert::convert(info.title)) == wanted) return info;
    }
    return std::nullopt;
}

std::string PluginHost::displayed(ParamID id, double normalized) const {
    String128 text{};
    if (controller->getParamStringByValue(id, normalized, text) != kResultOk) return {};
    return VST3::StringConvert::convert(text);
}

std::string PluginHost::describe(ParamID id) const {
    const auto info = findParameter(std::to_string(id));
    if (!info) return {};
    const std::string units = VST3::StringConvert::convert(info->units);
    return VST3::StringConvert::convert(info->title) + " " + displayed(id, controller->getParamNormalized(id)) +
           (units.empty() ? "" : " " + units);
}

bool PluginHost::setParameter(const ParameterSetting& setting, std::string& applied) {
    const auto found = findParameter(setting.name);
    if (!found) return fail("unknown parameter '" + setting.name + "'");
    const ParameterInfo& info = *found;
    const std::string title = VST3::StringConvert::convert(info.title);
    const std::string given = setting.name + "=" + setting.value;
    const auto number = parseNumber(setting.value);

    ParamValue normalized = 0.0;
    if (info.flags & ParameterInfo::kIsList) {
        // An item by its name first: the items of Bands are numbers themselves.
        std::u16string text = VST3::StringConvert::convert(setting.value);
        if (controller->getParamValueByString(info.id, const_cast<TChar*>(reinterpret_cast<const TChar*>(text.c_str())),
                                              normalized) != kResultOk) {
            if (!number || *number != std::floor(*number) || *number < 0 || *number > info.stepCount) {
                std::string items;
                for (int32 i = 0; i <= info.stepCount; ++i)
                    items += (i ? ", " : "") + displayed(info.id, static_cast<double>(i) / info.stepCount);
                return fail("'" + setting.value + "' is not a value of " + title + " (" + items + ")");
            }
            normalized = *number / info.stepCount;
        }
    } else if (info.stepCount == 1) {
        const std::string value = lower(setting.value);
        if (value != "on" && value != "off" && value != "1" && value != "0")
            return fail(given + ": " + title + " is on or off");
        normalized = value == "on" || value == "1" ? 1.0 : 0.0;
    } else {
        const double low = controller->normalizedParamToPlain(info.id, 0.0);
        const double high = controller->normalizedParamToPlain(info.id, 1.0);
        const std::string units = VST3::StringConvert::convert(info.units);
        char range[96];
        std::snprintf(range, sizeof range, "%s is %g to %g%s%s", title.c_str(), low, high, units.empty() ? "" : " ",
                      units.c_str());
        // The ends of a logarithmic range come back from their conversion within rounding.
        const double slack = 1e-9 * (high - low);
        if (!number || !std::isfinite(*number)) return fail(given + " is not a number: " + range);
        if (*number < low - slack || *number > high + slack) return fail(given + " is out of range: " + range);
        normalized = std::clamp(controller->plainParamToNormalized(info.id, *number), 0.0, 1.0);
    }
    editAsController(info.id, normalized);
    applied = describe(info.id);
    return true;
}

void PluginHost::editAsController(ParamID id, double value) {
    controller->setParamNormalized(id, value);
    edits.beginEdit(id);
    edits.performEdit(id, value);
    edits.endEdit(id);
}

bool PluginHost::applyPreset(const std::string& nameOrPath, std::string& shownName) {
    namespace fs = std::filesystem;
    const std::string wanted = lower(nameOrPath);
    const auto presets = factoryPresets();
    const auto factory = std::find_if(presets.begin(), presets.end(), [&](const FactoryPreset& p) {
        return wanted == lower(p.name) || wanted == lower(p.category + "/" + p.name);
    });

    std::vector<PresetValue> lines;
    if (factory != presets.end()) {
        // The file the preset library installs, read like any preset file.
        lines = parsePresetText(factoryPresetText(*factory));
        shownName = factory->category + "/" + factory->name;
    } else {
        std::error_code ec;
        if (!fs::exists(nameOrPath, ec) && fs::path(nameOrPath).extension() != ".brevaneqzpreset") {
            std::string names;
            for (const FactoryPreset& p : presets) names += (names.empty() ? "" : ", ") + p.name;
            return fail("unknown preset '" + nameOrPath + "': no such file, and the factory presets are " + names);
        }
        std::string error;
        if (!readPresetFile(nameOrPath, lines, error)) return fail(error);
        shownName = nameOrPath;
    }
    if (!applyPresetValues(
            lines, [this](ParamId id, double value) { editAsController(id, value); },
            [this](ParamId id) { return controller->getParamNormalized(id); }))
        return fail(nameOrPath + " holds no preset values");
    return true;
}

bool PluginHost::start(double sampleRate, int32_t blockSize) {
    SpeakerArrangement in = SpeakerArr::kStereo, out = SpeakerArr::kStereo;
    if (processor->setBusArrangements(&in, 1, &out, 1) != kResultOk)
        return fail("the processor refuses a stereo bus arrangement");
    if (processor->canProcessSampleSize(kSample32) != kResultTrue)
        return fail("the processor cannot process 32-bit samples");

    ProcessSetup setup{kOffline, kSample32, blockSize, sampleRate};
    if (processor->setupProcessing(setup) != kResultOk) return fail("the processor refused the process setup");
    if (component->setActive(true) != kResultOk) return fail("the processor failed to activate");
    active = true;
    processor->setProcessing(true);
    processing = true;
    maxBlock = blockSize;

    // An empty block carries the edits, so the latency reported afterwards is the one in effect.
    runBlock(nullptr, nullptr, nullptr, nullptr, 0);
    latency = processor->getLatencySamples();
    return true;
}

void PluginHost::runBlock(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                          int32_t frames) {
    const auto pendingEdits = edits.take();
    ParameterChanges changes(static_cast<int32>(pendingEdits.size()));
    for (const auto& [id, value] : pendingEdits) {
        int32 queueIndex = 0, pointIndex = 0;
        if (IParamValueQueue* queue = changes.addParameterData(id, queueIndex))
            queue->addPoint(0, value, pointIndex);
    }

    float* inputs[2] = {const_cast<float*>(inLeft), const_cast<float*>(inRight)};
    float* outputs[2] = {outLeft, outRight};
    AudioBusBuffers inBus{}, outBus{};
    inBus.numChannels = outBus.numChannels = 2;
    inBus.channelBuffers32 = inputs;
    outBus.channelBuffers32 = outputs;

    ProcessData data{};
    data.processMode = kOffline;
    data.symbolicSampleSize = kSample32;
    data.numSamples = frames;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &inBus;
    data.outputs = &outBus;
    data.inputParameterChanges = &changes;
    processor->process(data);
    if (metersOpen) meterExchange.sendMainThreadBlocks();
}

IPtr<IDataExchangeReceiver> PluginHost::findDataExchangeReceiver(IAudioProcessor*) { return meterTap; }

bool PluginHost::openMeters() {
    if (!connected) return fail("processor and controller are not connected, so no meters can reach the controller");
    if (!meterTap) return fail("the edit controller cannot receive meter blocks");
    auto message = owned(new HostMessage);
    message->setMessageID(kMsgEditorOpen);
    message->getAttributes()->setInt(kAttrOpen, 1);
    processorPoint->notify(message);
    metersOpen = true;
    return true;
}

PluginHost::MeterReading PluginHost::readMeters() {
    MeterReading reading;
    if (!meterTap) return reading;
    reading.blocks = meterTap->accepted;
    reading.snapshot = takeSnapshot(meterTap->snapshot);
    return reading;
}

void PluginHost::process(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                         int32_t frames) {
    runBlock(inLeft, inRight, outLeft, outRight, std::min(frames, maxBlock));
}

std::vector<uint8_t> PluginHost::requestReportData() {
    if (!connected) return {};
    processorTap->report.clear();
    processorTap->answered = false;
    auto request = owned(new HostMessage);
    request->setMessageID(kMsgReportRequest);
    processorPoint->notify(request);
    return processorTap->answered ? processorTap->report : std::vector<uint8_t>{};
}

void PluginHost::stop() {
    if (processing) processor->setProcessing(false);
    processing = false;
    if (active) component->setActive(false);
    active = false;
}

}  // namespace BrevaneQZ::Render

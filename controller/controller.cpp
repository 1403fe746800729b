#include "controller.h"

#include "parameter_table.h"

#include "engine/parameters.h"
#include "engine/processor_values.h"

#include "base/source/fstreamer.h"

#include <new>

namespace BrevaneQZ {

using namespace Steinberg;

FUnknown* BrevaneQZController::createInstance(void*) {
    auto* controller = new (std::nothrow) BrevaneQZController;
    return controller ? static_cast<Vst::IEditController*>(controller) : nullptr;
}

tresult PLUGIN_API BrevaneQZController::initialize(FUnknown* context) {
    const tresult result = EditController::initialize(context);
    if (result != kResultOk) return result;
    registerParameters(parameters);
    return kResultOk;
}

}  // namespace BrevaneQZ

namespace BrevaneQZ {

tresult PLUGIN_API BrevaneQZController::setComponentState(IBStream* stream) {
    if (!stream) return kResultFalse;
    IBStreamer in(stream, kLittleEndian);
    int32 magic = 0, version = 0;
    if (!in.readInt32(magic) || magic != kProcessorStateMagic || !in.readInt32(version))
        return kResultFalse;

    auto readInto = [&](ParamId id) {
        float value = 0.0f;
        if (in.readFloat(value)) setParamNormalized(id, value);
    };
    for (ParamId id : kCoreParamIds) readInto(id);
    readInto(kBypass);
    if (version <= 1) {
        setParamNormalized(kMidSide, 0.0);
        setParamNormalized(kMsLink, 0.0);
        setParamNormalized(kMultiband, 0.0);
        setParamNormalized(kBands, 0.5);
        setParamNormalized(kCrossover1, crossoverToNormalized(150.0));
        setParamNormalized(kCrossover2, crossoverToNormalized(2500.0));
        setParamNormalized(kCrossover3, crossoverToNormalized(8000.0));
        setParamNormalized(kCrossoverPhase, 0.0);
        setParamNormalized(kBandLink, 0.0);
    } else {
        for (ParamId id : kStereoBandParamIds) readInto(id);
    }
    if (version <= 2) {
        // Older streams had one link for detection and release alike.
        setParamNormalized(kLinkSplit, 0.0);
        setParamNormalized(kReleaseLink, getParamNormalized(kStereoLink));
    } else {
        for (ParamId id : kLinkSplitParamIds) readInto(id);
    }
    return kResultOk;
}

}  // namespace BrevaneQZ

#pragma once
// The processor state stream on the SDK's byte streams, shared by the processor's
// getState/setState and the controller's processor-state intake.

#include "engine/processor_values.h"

#include "pluginterfaces/base/ibstream.h"

namespace BrevaneQZ {

// kResultFalse for a null stream or a write that did not take every byte.
Steinberg::tresult writeProcessorStateStream(Steinberg::IBStream* stream, const ParamValues& values);

// kResultFalse for a null stream or an unreadable or foreign header; otherwise kResultOk with
// every readable value stored.
Steinberg::tresult readProcessorStateStream(Steinberg::IBStream* stream, ParamValues& values);

}  // namespace BrevaneQZ

#pragma once
// The processor state stream on the SDK's byte streams, shared by the processor's
// getState/setState and the controller's processor-state intake.

#include "engine/processor_values.h"

#include "pluginterfaces/base/ibstream.h"

#include <optional>

namespace BrevaneQZ {

// kResultFalse for a null stream or a write that did not take every byte.
Steinberg::tresult writeProcessorStateStream(Steinberg::IBStream* stream, const ParamValues& values);

// The stream's content; nothing for a null stream or an unreadable or foreign header.
std::optional<ProcessorStateContent> readProcessorStateStream(Steinberg::IBStream* stream);

}  // namespace BrevaneQZ

#pragma once
// Registers the plug-in's 23 parameters, in the order the host lists them.

#include "public.sdk/source/vst/vstparameters.h"

namespace BrevaneQZ {

void registerParameters(Steinberg::Vst::ParameterContainer& parameters);

}  // namespace BrevaneQZ

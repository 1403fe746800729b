#pragma once
// The edit controller: the host's view of the parameters.

#include "public.sdk/source/vst/vsteditcontroller.h"

namespace BrevaneQZ {

class BrevaneQZController : public Steinberg::Vst::EditController {
public:
    static Steinberg::FUnknown* createInstance(void*);

    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    Steinberg::tresult PLUGIN_API setComponentState(Steinberg::IBStream* stream) override;
};

}  // namespace BrevaneQZ

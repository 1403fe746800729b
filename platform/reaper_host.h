#pragma once
// REAPER's host extension, declared as far as this plug-in uses it: REAPER offers it through the
// host context, and its first operation looks up a REAPER API function by name.

#include "pluginterfaces/base/funknown.h"

namespace BrevaneQZ {

class IReaperHostApplication : public Steinberg::FUnknown {
public:
    // The named function, or null when this REAPER has none by that name.
    virtual void* PLUGIN_API getReaperApi(Steinberg::CStringA functionName) = 0;

    static const Steinberg::FUID iid;
};

DECLARE_CLASS_IID(IReaperHostApplication, 0x79655E36, 0x77EE4267, 0xA573FEF7, 0x4912C27C)

// REAPER's track handle; opaque to plug-ins.
class MediaTrack;

// "GetMediaTrackInfo_Value": a numeric property of a track, by the property's name.
using GetMediaTrackInfoValueFn = double (*)(MediaTrack* track, const char* parameterName);
inline constexpr char kGetMediaTrackInfoValueName[] = "GetMediaTrackInfo_Value";

}  // namespace BrevaneQZ

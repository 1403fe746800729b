#pragma once
// REAPER's host extension, declared as far as this plug-in uses it: REAPER offers it through the
// host context; its first operation looks up a REAPER API function by name, its second gives an
// object that holds the plug-in.

#include "pluginterfaces/base/funknown.h"

namespace BrevaneQZ::Platform {

class IReaperHostApplication : public Steinberg::FUnknown {
public:
    // The named function, or null when this REAPER has none by that name.
    virtual void* PLUGIN_API getReaperApi(Steinberg::CStringA functionName) = 0;
    // What holds this plug-in instance: kReaperParentTrack asks for its track; null when none.
    virtual void* PLUGIN_API getReaperParent(Steinberg::uint32 what) = 0;

    static const Steinberg::FUID iid;
};

DECLARE_CLASS_IID(IReaperHostApplication, 0x79655E36, 0x77EE4267, 0xA573FEF7, 0x4912C27C)

inline constexpr Steinberg::uint32 kReaperParentTrack = 1;

// REAPER's track handle; opaque to plug-ins.
class MediaTrack;

// "GetMediaTrackInfo_Value": a numeric property of a track, by the property's name.
using GetMediaTrackInfoValueFn = double (*)(MediaTrack* track, const char* parameterName);
inline constexpr char kGetMediaTrackInfoValueName[] = "GetMediaTrackInfo_Value";

}  // namespace BrevaneQZ::Platform

#pragma once
// Makes Steinberg::Timer::create deliver its timers on the host's UI thread. On Windows the SDK's
// own timer already does. On Linux the SDK creates no timer until a create-timer function is
// injected; ours runs timers on the run loop (Linux::IRunLoop) that the host offers through its
// context. Where no run loop is attached, Timer::create gives null.

namespace Steinberg {
class FUnknown;
}

namespace BrevaneQZ::Platform {

// One per controller. While attached with a host context that offers a run loop, timers made
// anywhere in the process run on the most recently attached one (a host has one UI run loop).
class UiTimerHost {
public:
    UiTimerHost() = default;
    ~UiTimerHost() { detach(); }
    UiTimerHost(const UiTimerHost&) = delete;
    UiTimerHost& operator=(const UiTimerHost&) = delete;

    // Replaces an earlier attachment of this object. A null context, or one without a run loop,
    // attaches nothing.
    void attach(Steinberg::FUnknown* hostContext);
    void detach();
};

}  // namespace BrevaneQZ::Platform

#pragma once
// Makes Steinberg::Timer::create deliver its timers on the host's UI thread. On Windows the SDK's
// own timer already does. On Linux the SDK creates no timer until a create-timer function is
// injected; ours runs timers on a run loop (Linux::IRunLoop) of the host: the one a host context
// offers, else the plug frame's of any attached editor view of this module. A timer made while
// no run loop is known waits and starts once one is; when the last one goes, timers wait again.

#include <functional>

namespace Steinberg {
class FUnknown;
}

namespace BrevaneQZ::Platform {

// One per controller and processor: offers the run loop of their host context, if it has one.
class UiTimerHost {
public:
    UiTimerHost() = default;
    ~UiTimerHost();
    UiTimerHost(const UiTimerHost&) = delete;
    UiTimerHost& operator=(const UiTimerHost&) = delete;

    // Replaces an earlier attachment of this object. A null context, or one without a run loop,
    // attaches nothing.
    void attach(Steinberg::FUnknown* hostContext);
    void detach();

    // Runs on the UI thread each time timers stop running: the module's last run loop went (its
    // view was removed) or refused them. Work due on a timer is done then or lost.
    void whenTimersStop(std::function<void()> callback);
};

// One per editor view: offers the run loop of its plug frame while the view is attached. Timers
// and descriptors on that loop leave it in detach, before the view goes.
class ViewRunLoop {
public:
    ViewRunLoop() = default;
    ~ViewRunLoop() { detach(); }
    ViewRunLoop(const ViewRunLoop&) = delete;
    ViewRunLoop& operator=(const ViewRunLoop&) = delete;

    // Replaces an earlier attachment of this object; a frame without a run loop attaches nothing.
    void attach(Steinberg::FUnknown* plugFrame);
    void detach();
};

// Whether timers run now: a run loop that takes them is known. Always true on Windows.
bool uiTimersRun();

}  // namespace BrevaneQZ::Platform

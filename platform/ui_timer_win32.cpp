#include "ui_timer.h"

// The SDK's Win32 timer fires through the message loop of the thread that made it, which for a
// controller is the host's UI thread: there is nothing to attach, and timers never stop running.

namespace BrevaneQZ::Platform {

UiTimerHost::~UiTimerHost() = default;
void UiTimerHost::attach(Steinberg::FUnknown*) {}
void UiTimerHost::detach() {}
void UiTimerHost::whenTimersStop(std::function<void()>) {}

void ViewRunLoop::attach(Steinberg::FUnknown*) {}
void ViewRunLoop::detach() {}

bool uiTimersRun() { return true; }

}  // namespace BrevaneQZ::Platform

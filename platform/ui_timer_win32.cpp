#include "ui_timer.h"

// The SDK's Win32 timer fires through the message loop of the thread that made it, which for a
// controller is the host's UI thread: there is nothing to attach.

namespace BrevaneQZ::Platform {

void UiTimerHost::attach(Steinberg::FUnknown*) {}
void UiTimerHost::detach() {}

}  // namespace BrevaneQZ::Platform

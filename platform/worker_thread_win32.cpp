/*
 * Raises the calling thread's priority and makes short waits on one timer that lives as long as
 * the object, with Sleep when that timer is missing or cannot be set.
 */
#include "worker_thread.h"

#include <windows.h>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace BrevaneQZ::Platform {

void raiseCurrentThreadPriority() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL); }

// Without a high-resolution timer (before Windows 10 1803) the wait falls back to Sleep.
IdleWait::IdleWait()
    : timer(CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS)) {}

IdleWait::~IdleWait() {
    if (timer) CloseHandle(timer);
}

void IdleWait::wait(std::chrono::microseconds duration) {
    if (timer) {
        LARGE_INTEGER due;
        // 500 us becomes -5000.
        due.QuadPart = -static_cast<LONGLONG>(duration.count()) * 10;  // relative, 100-ns units
        if (SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
            WaitForSingleObject(timer, INFINITE);
            return;
        }
    }
    // Rounded up, so that a short wait never becomes Sleep(0): 1 us gives 1 ms, 1500 us give 2.
    Sleep(static_cast<DWORD>((duration.count() + 999) / 1000));
}

}  // namespace BrevaneQZ::Platform

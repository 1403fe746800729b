#include "worker_thread.h"

#include <thread>

namespace BrevaneQZ::Platform {

// Raising a thread's priority needs privileges an ordinary user lacks; the default stays.
void raiseCurrentThreadPriority() {}

IdleWait::IdleWait() = default;
IdleWait::~IdleWait() = default;

void IdleWait::wait(std::chrono::microseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace BrevaneQZ::Platform

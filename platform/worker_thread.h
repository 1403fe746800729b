#pragma once
// The codec worker thread's seams over the operating system: its priority and its idle wait.

#include <chrono>

namespace BrevaneQZ::Platform {

// Raises the calling thread above normal priority where the system allows it.
void raiseCurrentThreadPriority();

// A short, precise sleep for a worker that polls: a high-resolution waitable timer under
// Windows, a steady-clock sleep elsewhere. One thread only.
class IdleWait {
public:
    IdleWait();
    ~IdleWait();
    IdleWait(const IdleWait&) = delete;
    IdleWait& operator=(const IdleWait&) = delete;

    void wait(std::chrono::microseconds duration);

private:
    void* timer = nullptr;
};

}  // namespace BrevaneQZ::Platform

#pragma once
// File descriptors served on the module's run loop, the one its timers run on (ui_timer.h). The
// host sees a single descriptor of ours, registered only from outside its callbacks; what is
// watched behind it may change at any time, also from inside a callback.

#include <cstdint>
#include <functional>

namespace BrevaneQZ::Platform {

class RunLoopWatch {
public:
    enum Event : uint32_t { kReadable = 1, kWritable = 2 };  // kReadable also for hang-ups and errors
    using Callback = std::function<void(uint32_t events)>;

    RunLoopWatch() = default;
    ~RunLoopWatch() { stop(); }
    RunLoopWatch(const RunLoopWatch&) = delete;
    RunLoopWatch& operator=(const RunLoopWatch&) = delete;

    // Watches fd for reading; the callback runs on the UI thread. False when fd cannot be watched
    // or no run loop serves it (the caller's view brings one: see ViewRunLoop).
    bool start(int fd, Callback callback);
    // Also calls back while fd is writable.
    void watchWritable(bool on);
    // Before fd is closed. Safe from inside the callback.
    void stop();

private:
    uint64_t id = 0;
};

}  // namespace BrevaneQZ::Platform

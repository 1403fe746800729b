#pragma once
// Starting a desktop program from the host's process on Linux: posix_spawnp with an argument
// vector (no shell ever reads the arguments), the host's descriptors closed, input and output on
// /dev/null, and a wait that is bounded. A child still running when the wait ends is reaped
// without waiting by a later call, so none is left a zombie for long and none blocks the host.

#include <chrono>
#include <string>
#include <vector>

namespace BrevaneQZ {

enum class ChildOutcome {
    kNotStarted,  // the program is missing or could not be started
    kRunning,     // still running when the wait ended, or reaped by someone else (its result unknown)
    kSucceeded,   // ended with status 0
    kFailed,      // ended with another status or by a signal
};

// arguments[0] is the program, looked up in PATH.
ChildOutcome runChild(const std::vector<std::string>& arguments, std::chrono::milliseconds wait);

}  // namespace BrevaneQZ

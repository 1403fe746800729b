// A small library for module_thread_test: it starts a module thread on request and counts the
// runs of its routine. Nothing in it keeps it loaded by itself.

#include "platform/module_thread.h"

#include <atomic>

namespace {

std::atomic<int> runs{0};

void routine(void*) { runs.fetch_add(1); }

}  // namespace

extern "C" __attribute__((visibility("default"))) int probeStartThread() {
    return BrevaneQZ::Platform::startModuleThread(routine, nullptr) ? 1 : 0;
}

extern "C" __attribute__((visibility("default"))) int probeRuns() { return runs.load(); }

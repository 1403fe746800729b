// Threads that keep their module loaded: the routine runs detached, and on Linux a library that
// started one is no longer unloaded by dlclose.

#include "platform/module_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#ifndef _WIN32
#include <dlfcn.h>
#endif

namespace BrevaneQZ::Platform {
namespace {

using namespace std::chrono_literals;

// Waits a bounded time for a condition set by another thread.
template <typename Condition>
bool eventually(Condition condition) {
    for (int i = 0; i < 500 && !condition(); ++i) std::this_thread::sleep_for(10ms);
    return condition();
}

std::atomic<int> calls{0};
std::atomic<std::thread::id> ranOn{};

void countCall(void* argument) {
    ranOn = std::this_thread::get_id();
    calls.fetch_add(*static_cast<int*>(argument));
}

TEST(ModuleThread, RunsTheRoutineWithItsArgumentOnAnotherThread) {
    static int step = 3;
    ASSERT_TRUE(startModuleThread(countCall, &step));
    EXPECT_TRUE(eventually([] { return calls.load() == 3; }));
    EXPECT_NE(ranOn.load(), std::this_thread::get_id());
}

#ifndef _WIN32
TEST(ModuleThread, ALibraryThatStartedOneStaysLoadedAfterDlclose) {
    using Function = int (*)();
    void* library = dlopen(MODULE_THREAD_PROBE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    dlclose(library);
    // Without a thread the library goes, so what follows shows the pin.
    ASSERT_EQ(dlopen(MODULE_THREAD_PROBE, RTLD_NOW | RTLD_NOLOAD), nullptr);

    library = dlopen(MODULE_THREAD_PROBE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const auto start = reinterpret_cast<Function>(dlsym(library, "probeStartThread"));
    const auto runs = reinterpret_cast<Function>(dlsym(library, "probeRuns"));
    ASSERT_TRUE(start && runs);
    EXPECT_EQ(start(), 1);
    EXPECT_TRUE(eventually([&] { return runs() == 1; }));
    dlclose(library);

    void* still = dlopen(MODULE_THREAD_PROBE, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(still, nullptr);
    if (still) dlclose(still);
}
#endif

}  // namespace
}  // namespace BrevaneQZ::Platform

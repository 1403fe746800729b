#include "module_thread.h"

#include <windows.h>

#include <new>

namespace BrevaneQZ::Platform {

namespace {

struct ThreadStart {
    void (*routine)(void*);
    void* argument;
    HMODULE module;
};

DWORD WINAPI runThread(void* start) {
    const ThreadStart copy = *static_cast<ThreadStart*>(start);
    delete static_cast<ThreadStart*>(start);
    copy.routine(copy.argument);
    // Gives the reference back and ends the thread in one call that does not return here: the
    // module may be unloaded the moment the reference is gone.
    FreeLibraryAndExitThread(copy.module, 0);
}

}  // namespace

bool startModuleThread(void (*routine)(void*), void* argument) {
    // One more reference on the module that holds runThread.
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&runThread), &module))
        return false;
    auto* start = new (std::nothrow) ThreadStart{routine, argument, module};
    if (!start) {
        FreeLibrary(module);
        return false;
    }
    const HANDLE thread = CreateThread(nullptr, 0, runThread, start, 0, nullptr);
    if (!thread) {
        delete start;
        FreeLibrary(module);
        return false;
    }
    CloseHandle(thread);
    return true;
}

}  // namespace BrevaneQZ::Platform

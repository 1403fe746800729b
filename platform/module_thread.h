#pragma once
// A detached thread that keeps the module holding this code loaded while it runs, so that a host
// unloading the plug-in meanwhile cannot pull the code from under it. Windows gives the reference
// back as the thread ends (FreeLibraryAndExitThread); Linux has no such hand-over, so there the
// module stays loaded for the rest of the process once such a thread has started.

namespace BrevaneQZ::Platform {

// Runs routine(argument) on a new detached thread, which nothing joins. False when the module
// reference or the thread could not be had; routine then never runs.
bool startModuleThread(void (*routine)(void*), void* argument);

}  // namespace BrevaneQZ::Platform

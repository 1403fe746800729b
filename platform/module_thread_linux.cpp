#include "module_thread.h"

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>

#include <new>

namespace BrevaneQZ::Platform {

namespace {

struct ThreadStart {
    void (*routine)(void*);
    void* argument;
};

void* runThread(void* start) {
    const ThreadStart copy = *static_cast<ThreadStart*>(start);
    delete static_cast<ThreadStart*>(start);
    copy.routine(copy.argument);
    return nullptr;
}

// One more reference on the shared object that holds this function, made permanent: no later
// dlclose unloads it. The program itself needs none.
bool pinThisModule() {
    Dl_info info;
    link_map* module = nullptr;
    if (!dladdr1(reinterpret_cast<void*>(&pinThisModule), &info, reinterpret_cast<void**>(&module),
                 RTLD_DL_LINKMAP) ||
        !module)
        return false;
    if (!module->l_name || module->l_name[0] == '\0') return true;
    return dlopen(module->l_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

}  // namespace

bool startModuleThread(void (*routine)(void*), void* argument) {
    if (!pinThisModule()) return false;
    auto* start = new (std::nothrow) ThreadStart{routine, argument};
    if (!start) return false;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        delete start;
        return false;
    }
    pthread_t thread;
    const bool started = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
                         pthread_create(&thread, &attributes, runThread, start) == 0;
    pthread_attr_destroy(&attributes);
    if (!started) delete start;
    return started;
}

}  // namespace BrevaneQZ::Platform

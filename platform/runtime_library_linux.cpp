#include "runtime_library.h"

#include <dlfcn.h>

namespace BrevaneQZ::Platform {

// RTLD_LOCAL keeps the library's symbols out of the host's global namespace. Binding lazily, as
// the loader does for linked libraries: libavcodec brings a hundred libraries whose functions
// are mostly never called.
RuntimeLibrary::RuntimeLibrary(const std::string& soname)
    : handle(soname.empty() ? nullptr : dlopen(soname.c_str(), RTLD_LAZY | RTLD_LOCAL)) {}

void* RuntimeLibrary::symbol(const char* name) const { return handle ? dlsym(handle, name) : nullptr; }

}  // namespace BrevaneQZ::Platform

#include "module_path.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace BrevaneQZ::Platform {

std::string modulePath() {
    Dl_info info{};
    // Any address inside this library names it.
    if (dladdr(reinterpret_cast<const void*>(&modulePath), &info) == 0 || !info.dli_fname || !*info.dli_fname)
        return {};
    // A host may load the library by a relative path.
    std::error_code error;
    const auto absolute = std::filesystem::absolute(info.dli_fname, error);
    return error ? std::string(info.dli_fname) : absolute.lexically_normal().string();
}

}  // namespace BrevaneQZ::Platform

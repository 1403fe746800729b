#pragma once
// The user's profile folder, the root under which the plug-in keeps its own files: USERPROFILE on
// Windows, HOME elsewhere. Read from the environment at each call, nothing cached.

#include <string>

namespace BrevaneQZ::Platform {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// The folder as UTF-8, or empty when the variable is unset, empty or not an absolute path: a
// relative value would put the user's files wherever the host happens to run.
std::string userProfileFolder();

}  // namespace BrevaneQZ::Platform

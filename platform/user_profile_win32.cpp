#include "user_profile.h"

#include "utf8_path.h"

#include <windows.h>

#include <vector>

namespace BrevaneQZ::Platform {

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "C:\..." or a UNC path "\\server\share"; "\Users" (the current drive) and "C:Users" (the
// drive's current folder) are relative.
bool isAbsolutePath(const std::string& path) {
    if (path.size() >= 3 && isDriveLetter(path[0]) && path[1] == ':' && isSeparator(path[2]))
        return true;
    return path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1]);
}

}  // namespace

std::string userProfileFolder() {
    const DWORD needed = GetEnvironmentVariableW(L"USERPROFILE", nullptr, 0);
    if (needed == 0) return {};
    std::vector<wchar_t> buffer(needed);
    const DWORD length = GetEnvironmentVariableW(L"USERPROFILE", buffer.data(), needed);
    if (length == 0 || length >= needed) return {};
    const std::wstring wide(buffer.data(), length);
    // A name that UTF-8 cannot carry (a lone surrogate) would put the user's files into a folder of
    // another name: no folder is better.
    std::string folder;
    if (!checkedUtf8FromPath(std::filesystem::path(wide), folder)) return {};
    return isAbsolutePath(folder) ? folder : std::string();
}

}  // namespace BrevaneQZ::Platform

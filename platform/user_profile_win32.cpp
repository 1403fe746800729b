#include "user_profile.h"

#include <windows.h>

#include <vector>

namespace BrevaneQZ {

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string toUtf8(const wchar_t* text, int length) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), bytes, nullptr, nullptr);
    return out;
}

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
    std::string folder = toUtf8(buffer.data(), static_cast<int>(length));
    return isAbsolutePath(folder) ? folder : std::string();
}

}  // namespace BrevaneQZ

#include "shell.h"

#include "utf8_path.h"

#include <windows.h>
#include <shellapi.h>

#include <filesystem>
#include <string>

namespace BrevaneQZ::Platform {

namespace {

// ShellExecuteW's result is an HINSTANCE that carries an error code up to 32.
bool launched(HINSTANCE result) { return reinterpret_cast<INT_PTR>(result) > 32; }

bool wideFromUtf8(const std::string& text, std::wstring& out) {
    std::filesystem::path path;
    if (text.empty() || !checkedPathFromUtf8(text, path)) return false;
    out = path.native();
    return !out.empty();
}

}  // namespace

bool openUrlWithDesktop(const std::string& url) {
    std::wstring wide;
    if (!wideFromUtf8(url, wide)) return false;
    return launched(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
}

bool revealFileWithDesktop(const std::string& path) {
    std::wstring wide;
    if (!wideFromUtf8(path, wide)) return false;
    // By its full path: a bare "explorer.exe" would be looked up through the search path, which
    // starts with the host's own folder and the current folder.
    wchar_t windows[MAX_PATH];
    const UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return false;
    const std::wstring explorer = std::wstring(windows, length) + L"\\explorer.exe";
    // One argument: a Windows path holds no double quote, so the quoted path cannot end early.
    const std::wstring parameters = L"/select,\"" + wide + L"\"";
    return launched(
        ShellExecuteW(nullptr, L"open", explorer.c_str(), parameters.c_str(), nullptr, SW_SHOWNORMAL));
}

}  // namespace BrevaneQZ::Platform

// The monitor queries on Windows. The per-monitor and per-window DPI calls are looked up at run
// time, so that the plug-in still loads on Windows versions without them.

#include "platform/display.h"

#include <windows.h>

namespace BrevaneQZ::Platform {

namespace {

// shcore.dll's MONITOR_DPI_TYPE value for the effective DPI.
constexpr int kEffectiveDpi = 0;

using GetDpiForMonitorFunction = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
using GetDpiForSystemFunction = UINT(WINAPI*)();
using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);

template <class F>
F systemFunction(const wchar_t* library, const char* name) {
    HMODULE module = GetModuleHandleW(library);
    if (!module) module = LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return module ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

// The monitor's effective DPI, else the system's.
double monitorDpi(HMONITOR monitor) {
    static const auto getDpiForMonitor = systemFunction<GetDpiForMonitorFunction>(L"shcore.dll", "GetDpiForMonitor");
    UINT x = 0, y = 0;
    if (monitor && getDpiForMonitor && SUCCEEDED(getDpiForMonitor(monitor, kEffectiveDpi, &x, &y)) && x != 0)
        return x;
    static const auto getDpiForSystem = systemFunction<GetDpiForSystemFunction>(L"user32.dll", "GetDpiForSystem");
    if (getDpiForSystem) return getDpiForSystem();
    // Before Windows 10 the screen's logical DPI is the system DPI.
    HDC screen = GetDC(nullptr);
    const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
    if (screen) ReleaseDC(nullptr, screen);
    return dpi;
}

void readWorkArea(HMONITOR monitor, DisplayInfo& info) {
    MONITORINFO monitorInfo{};
    monitorInfo.cbSize = sizeof(monitorInfo);
    if (!monitor || !GetMonitorInfoW(monitor, &monitorInfo)) return;
    info.workAreaWidth = monitorInfo.rcWork.right - monitorInfo.rcWork.left;
    info.workAreaHeight = monitorInfo.rcWork.bottom - monitorInfo.rcWork.top;
}

}  // namespace

DisplayInfo displayUnderPointer() {
    POINT cursor{};
    HMONITOR monitor = GetCursorPos(&cursor) ? MonitorFromPoint(cursor, MONITOR_DEFAULTTONEAREST)
                                             : MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    DisplayInfo info;
    info.found = monitor != nullptr;
    info.dpi = monitorDpi(monitor);
    readWorkArea(monitor, info);
    return info;
}

DisplayInfo displayOfWindow(void* window) {
    const auto hwnd = static_cast<HWND>(window);
    HMONITOR monitor = MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST);
    DisplayInfo info;
    info.found = monitor != nullptr;
    // The window's own DPI only: 0 leaves the caller's scale as it is.
    static const auto getDpiForWindow = systemFunction<GetDpiForWindowFunction>(L"user32.dll", "GetDpiForWindow");
    if (hwnd && getDpiForWindow) info.dpi = getDpiForWindow(hwnd);
    readWorkArea(monitor, info);
    return info;
}

}  // namespace BrevaneQZ::Platform

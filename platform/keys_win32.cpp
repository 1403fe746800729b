#include "host_keys.h"

#include <windows.h>

namespace BrevaneQZ {

namespace {

UINT windowsMessage(KeyMessage message) {
    switch (message) {
        case KeyMessage::kKeyDown: return WM_KEYDOWN;
        case KeyMessage::kKeyUp: return WM_KEYUP;
        case KeyMessage::kSysKeyDown: return WM_SYSKEYDOWN;
        case KeyMessage::kSysKeyUp: return WM_SYSKEYUP;
    }
    return WM_KEYUP;
}

}  // namespace

bool forwardKeyToHostWindow(void* browserWindow, const HostKeyStroke& key) {
    const HWND window = static_cast<HWND>(browserWindow);
    if (!window) return false;
    // The browser's window is a child of the window the host handed to the editor.
    const HWND target = GetAncestor(window, GA_PARENT);
    if (!target || target == GetDesktopWindow()) return false;
    const UINT scanCode = MapVirtualKeyW(key.keyCode, MAPVK_VK_TO_VSC);
    return PostMessageW(target, windowsMessage(keyMessageFor(key)), key.keyCode,
                        static_cast<LPARAM>(keyMessageLParam(key, scanCode))) != 0;
}

}  // namespace BrevaneQZ

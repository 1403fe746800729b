#pragma once
// Key strokes the editor page passes on to the host, so that the host's shortcuts (transport,
// undo) keep working while the page has the keyboard focus. Key codes are Windows virtual-key
// codes on every platform, as the page reports them.

#include <cstdint>

namespace BrevaneQZ {

struct HostKeyStroke {
    bool down = false;      // pressed, else released
    uint32_t keyCode = 0;   // virtual-key code, 1..254
    bool extended = false;  // the extended-key flag (right-hand Ctrl and Alt, the keypad's Enter)
    bool repeat = false;    // a press while the key was already down
    bool alt = false;
    bool ctrl = false;
};

// Posts the stroke to the host's window that holds the browser's window (an HWND on Windows, an
// X11 window id on Linux). False when there is no such window, no display, a key this platform
// cannot name, or the system refused it.
bool forwardKeyToHostWindow(void* browserWindow, const HostKeyStroke& key);

// The Windows key message a stroke is posted as, and its lParam as the system builds it for a
// key message: repeat count 1, the scan code's low 8 bits in bits 16..23, the extended flag in bit
// 24, Alt in bit 29, the previous key state in bit 30 and the transition state in bit 31.
enum class KeyMessage { kKeyDown, kKeyUp, kSysKeyDown, kSysKeyUp };
KeyMessage keyMessageFor(const HostKeyStroke& key);
uint32_t keyMessageLParam(const HostKeyStroke& key, uint32_t scanCode);

#ifndef _WIN32
// The X11 keysym for a virtual-key code, or 0 for a code without one.
unsigned long keysymForVirtualKey(uint32_t keyCode, bool extended);
#endif

}  // namespace BrevaneQZ

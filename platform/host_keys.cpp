/*
 * Works out which Windows key message a stroke becomes and packs the matching lParam bits, without
 * calling the system.
 */
#include "host_keys.h"

namespace BrevaneQZ {

namespace {
constexpr uint32_t kVirtualKeyF10 = 0x79;  // F10 opens the menu bar, as Alt does
}

KeyMessage keyMessageFor(const HostKeyStroke& key) {
    // Ctrl with Alt held counts as an ordinary key, except for F10.
    const bool system = (key.alt && !key.ctrl) || key.keyCode == kVirtualKeyF10;
    if (system) return key.down ? KeyMessage::kSysKeyDown : KeyMessage::kSysKeyUp;
    return key.down ? KeyMessage::kKeyDown : KeyMessage::kKeyUp;
}

// For scan code 0x1E without modifiers, a first press gives 0x001E0001 and a release 0xC01E0001.
uint32_t keyMessageLParam(const HostKeyStroke& key, uint32_t scanCode) {
    uint32_t lParam = 1u | (scanCode & 0xFFu) << 16;
    if (key.extended) lParam |= 1u << 24;
    if (key.alt) lParam |= 1u << 29;
    if (!key.down || key.repeat) lParam |= 1u << 30;
    if (!key.down) lParam |= 1u << 31;
    return lParam;
}

}  // namespace BrevaneQZ

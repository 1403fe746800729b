/*
 * Listens for key events on another client's window over an X connection of its own and turns them
 * into strokes; without a display it stays idle and strokes() returns an empty list.
 */
#include "x11_key_watcher.h"

#include <X11/Xlib.h>

namespace BrevaneQZ::Testing {

KeyWatcher::KeyWatcher(XWindowId window) : display(XOpenDisplay(nullptr)) {
    if (!display) return;
    XSelectInput(display, window, KeyPressMask | KeyReleaseMask);
    // Waits until the server has taken the selection, or keys sent right afterwards could be
    // missed.
    XSync(display, False);
}

KeyWatcher::~KeyWatcher() {
    if (display) XCloseDisplay(display);
}

std::vector<KeyWatcher::Stroke> KeyWatcher::strokes() {
    std::vector<Stroke> out;
    if (!display) return out;
    XSync(display, False);
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != KeyPress && event.type != KeyRelease) continue;
        // Index 0 is the unshifted symbol, so Shift shows only in the modifiers.
        const char* name = XKeysymToString(XLookupKeysym(&event.xkey, 0));
        out.push_back({event.type == KeyPress, name ? name : "", event.xkey.state});
    }
    return out;
}

}  // namespace BrevaneQZ::Testing

#include "host_keys.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdint>
#include <mutex>

namespace BrevaneQZ::Platform {

namespace {

struct KeyName {
    uint32_t keyCode;
    unsigned long keysym;
};

// Virtual-key codes that are not a run of letters, digits, keypad digits or function keys.
constexpr KeyName kNamedKeys[] = {
    {0x08, XK_BackSpace},  {0x09, XK_Tab},        {0x0C, XK_Clear},      {0x0D, XK_Return},
    {0x10, XK_Shift_L},    {0x11, XK_Control_L},  {0x12, XK_Alt_L},      {0x13, XK_Pause},
    {0x14, XK_Caps_Lock},  {0x1B, XK_Escape},     {0x20, XK_space},      {0x21, XK_Prior},
    {0x22, XK_Next},       {0x23, XK_End},        {0x24, XK_Home},       {0x25, XK_Left},
    {0x26, XK_Up},         {0x27, XK_Right},      {0x28, XK_Down},       {0x2C, XK_Print},
    {0x2D, XK_Insert},     {0x2E, XK_Delete},     {0x5B, XK_Super_L},    {0x5C, XK_Super_R},
    {0x5D, XK_Menu},       {0x6A, XK_KP_Multiply}, {0x6B, XK_KP_Add},    {0x6C, XK_KP_Separator},
    {0x6D, XK_KP_Subtract}, {0x6E, XK_KP_Decimal}, {0x6F, XK_KP_Divide}, {0x90, XK_Num_Lock},
    {0x91, XK_Scroll_Lock}, {0xA0, XK_Shift_L},   {0xA1, XK_Shift_R},    {0xA2, XK_Control_L},
    {0xA3, XK_Control_R},  {0xA4, XK_Alt_L},      {0xA5, XK_Alt_R},      {0xBA, XK_semicolon},
    {0xBB, XK_equal},      {0xBC, XK_comma},      {0xBD, XK_minus},      {0xBE, XK_period},
    {0xBF, XK_slash},      {0xC0, XK_grave},      {0xDB, XK_bracketleft}, {0xDC, XK_backslash},
    {0xDD, XK_bracketright}, {0xDE, XK_apostrophe},
};

// X reports errors through one handler per process, whose default ends the process: while our
// own connection talks to the server its errors are noted here, everyone else's pass on.
std::mutex trapMutex;
Display* trappedDisplay = nullptr;  // guarded by trapMutex
bool trappedError = false;          // guarded by trapMutex
XErrorHandler previousHandler = nullptr;

int noteError(Display* display, XErrorEvent* event) {
    if (display == trappedDisplay) {
        trappedError = true;
        return 0;
    }
    return previousHandler ? previousHandler(display, event) : 0;
}

class ErrorTrap {
public:
    explicit ErrorTrap(Display* display) : lock(trapMutex) {
        trappedDisplay = display;
        trappedError = false;
        previousHandler = XSetErrorHandler(noteError);
    }
    ~ErrorTrap() {
        XSetErrorHandler(previousHandler);
        trappedDisplay = nullptr;
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    bool failed() const { return trappedError; }

private:
    std::lock_guard<std::mutex> lock;
};

bool sendKey(Display* display, Window window, const HostKeyStroke& key, KeySym keysym) {
    ErrorTrap trap(display);
    Window root = None, parent = None, *children = nullptr;
    unsigned int count = 0;
    const Status queried = XQueryTree(display, window, &root, &parent, &children, &count);
    if (children) XFree(children);
    // The browser's window sits in the host's window; a window straight below the root has
    // been given back or was never embedded.
    if (!queried || trap.failed() || parent == None || parent == root) return false;
    const KeyCode code = XKeysymToKeycode(display, keysym);
    if (code == 0) return false;

    XEvent event{};
    XKeyEvent& k = event.xkey;
    k.type = key.down ? KeyPress : KeyRelease;
    k.display = display;
    k.window = parent;
    k.root = root;
    k.subwindow = None;
    k.time = CurrentTime;
    k.same_screen = True;
    k.keycode = code;
    k.state = (key.alt ? Mod1Mask : 0u) | (key.ctrl ? ControlMask : 0u);
    // Propagated: the host may listen on one of the window's ancestors rather than on the window.
    const Status sent = XSendEvent(display, parent, True, key.down ? KeyPressMask : KeyReleaseMask, &event);
    XSync(display, False);
    return sent != 0 && !trap.failed();
}

}  // namespace

unsigned long keysymForVirtualKey(uint32_t keyCode, bool extended) {
    if (keyCode >= 0x30 && keyCode <= 0x39) return XK_0 + (keyCode - 0x30);
    if (keyCode >= 0x41 && keyCode <= 0x5A) return XK_a + (keyCode - 0x41);
    if (keyCode >= 0x60 && keyCode <= 0x69) return XK_KP_0 + (keyCode - 0x60);
    if (keyCode >= 0x70 && keyCode <= 0x87) return XK_F1 + (keyCode - 0x70);
    if (extended) {
        switch (keyCode) {
            case 0x0D: return XK_KP_Enter;
            case 0x11: return XK_Control_R;
            case 0x12: return XK_Alt_R;
            default: break;
        }
    }
    for (const KeyName& name : kNamedKeys)
        if (name.keyCode == keyCode) return name.keysym;
    return 0;
}

bool forwardKeyToHostWindow(void* browserWindow, const HostKeyStroke& key) {
    const auto window = static_cast<Window>(reinterpret_cast<uintptr_t>(browserWindow));
    const KeySym keysym = keysymForVirtualKey(key.keyCode, key.extended);
    if (window == None || keysym == 0) return false;
    // A connection of our own for each stroke: strokes come at the pace of a hand, and nothing
    // of the host's connection is touched.
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    const bool ok = sendKey(display, window, key, keysym);
    XCloseDisplay(display);
    return ok;
}

}  // namespace BrevaneQZ::Platform

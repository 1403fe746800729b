#pragma once
// What the editor needs to know of the monitors: the effective DPI and the work area (the
// monitor less task bars and panels) of the monitor under the pointer or of the one showing a
// window. Windows asks the monitor API; Linux asks the X server (XRandR, _NET_WORKAREA, Xft.dpi).

#include <cstdint>

namespace BrevaneQZ::Platform {

struct DisplayInfo {
    bool found = false;          // a monitor could be determined
    double dpi = 0.0;            // effective DPI; 0 when it could not be read
    int32_t workAreaWidth = 0;   // pixels; 0 x 0 when the work area could not be read
    int32_t workAreaHeight = 0;
};

// The monitor under the pointer, else the primary one.
DisplayInfo displayUnderPointer();
// The monitor that shows the window (HWND, or X11 window id), else the nearest one.
DisplayInfo displayOfWindow(void* window);

}  // namespace BrevaneQZ::Platform

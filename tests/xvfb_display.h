#pragma once
// A private X server for one test with a connection to it: a small Xvfb, named by DISPLAY while
// the object lives. available() is false where Xvfb is not installed.

#include "xvfb_server.h"

#include <X11/Xlib.h>

#include <unistd.h>

namespace BrevaneQZ::Testing {

class XvfbDisplay {
public:
    XvfbDisplay() : server("320x240x24") {
        if (server.running()) display = XOpenDisplay(server.display().c_str());
    }
    ~XvfbDisplay() {
        if (display) XCloseDisplay(display);
    }
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    bool available() const { return display != nullptr; }
    Display* connection() const { return display; }

    // A mapped window of the given parent (the root when None).
    Window window(Window parent = None) const {
        if (parent == None) parent = DefaultRootWindow(display);
        const Window w = XCreateSimpleWindow(display, parent, 0, 0, 100, 100, 0, 0, 0);
        XMapWindow(display, w);
        XSync(display, False);
        return w;
    }

    // The next event within 5 s, or false.
    bool nextEvent(XEvent& event) const {
        for (int waited = 0; waited < 5000; waited += 5) {
            if (XPending(display) > 0) {
                XNextEvent(display, &event);
                return true;
            }
            usleep(5000);
        }
        return false;
    }

private:
    XvfbServer server;
    Display* display = nullptr;
};

}  // namespace BrevaneQZ::Testing

// The X11 display queries against an Xvfb server of the test's own: the monitor under the pointer
// and under a window, the work area the window manager announces, the DPI from Xft.dpi, and the
// answers when there is no server or no such window.

#include "test_host.h"
#include "xvfb_server.h"

#include "platform/display.h"

// Before Xlib, whose None macro would clash with GoogleTest's.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace BrevaneQZ::Testing {
namespace {

using namespace Platform;

class DisplayLinux : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = std::make_unique<XvfbServer>(); }
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override {
        if (!server->running()) GTEST_SKIP() << "Xvfb is not available";
        env = std::make_unique<ScopedEnv>("DISPLAY", server->display().c_str());
        display = XOpenDisplay(nullptr);
        ASSERT_TRUE(display);
        root = DefaultRootWindow(display);
    }
    void TearDown() override {
        if (!display) return;
        // Leave the server as the next test expects it.
        XDeleteProperty(display, root, XInternAtom(display, "RESOURCE_MANAGER", False));
        XDeleteProperty(display, root, XInternAtom(display, "_NET_WORKAREA", False));
        XDeleteProperty(display, root, XInternAtom(display, "_NET_CURRENT_DESKTOP", False));
        int count = 0;
        if (XRRMonitorInfo* monitors = XRRGetMonitors(display, root, False, &count)) {
            for (int i = 0; i < count; ++i)
                if (monitors[i].noutput == 0) XRRDeleteMonitor(display, root, monitors[i].name);
            XRRFreeMonitors(monitors);
        }
        XCloseDisplay(display);
    }

    void setCardinals(const char* name, std::initializer_list<long> values) {
        std::vector<long> data(values);
        XChangeProperty(display, root, XInternAtom(display, name, False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(data.data()), static_cast<int>(data.size()));
        XSync(display, False);
    }
    void setResources(const char* text) {
        XChangeProperty(display, root, XInternAtom(display, "RESOURCE_MANAGER", False), XA_STRING, 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(text),
                        static_cast<int>(std::strlen(text)));
        XSync(display, False);
    }
    // Two side-by-side monitors of 640 x 800 instead of the one screen.
    void splitIntoTwoMonitors() {
        for (int i = 0; i < 2; ++i) {
            XRRMonitorInfo monitor{};
            monitor.name = XInternAtom(display, i == 0 ? "LEFT" : "RIGHT", False);
            monitor.primary = i == 1;
            monitor.x = i * 640;
            monitor.width = 640;
            monitor.height = 800;
            monitor.mwidth = 170;
            monitor.mheight = 210;
            XRRSetMonitor(display, root, &monitor);
        }
        XSync(display, False);
    }
    void pointerAt(int x, int y) {
        XWarpPointer(display, None, root, 0, 0, 0, 0, x, y);
        XSync(display, False);
    }
    Window windowAt(int x, int y) {
        const Window window = XCreateSimpleWindow(display, root, x, y, 200, 100, 0, 0, 0);
        XSync(display, False);
        return window;
    }
    static void* handle(Window window) { return reinterpret_cast<void*>(static_cast<uintptr_t>(window)); }

    static std::unique_ptr<XvfbServer> server;
    std::unique_ptr<ScopedEnv> env;
    Display* display = nullptr;
    Window root = None;
};

std::unique_ptr<XvfbServer> DisplayLinux::server;

TEST_F(DisplayLinux, TheScreenWithoutWindowManagerOrSettings) {
    const DisplayInfo info = displayUnderPointer();
    EXPECT_TRUE(info.found);
    EXPECT_DOUBLE_EQ(info.dpi, 96.0);
    EXPECT_EQ(info.workAreaWidth, 1280);
    EXPECT_EQ(info.workAreaHeight, 800);
}

TEST_F(DisplayLinux, DpiComesFromXftDpi) {
    struct Case {
        const char* resources;
        double dpi;
    };
    for (const Case& c : {Case{"Xft.dpi:\t144\n", 144.0}, Case{"Xft.antialias:\t1\nXft.dpi:\t120.5\n", 120.5},
                          Case{"Xft.dpi:\tlarge\n", 96.0}, Case{"Xft.dpi:\t-5\n", 96.0},
                          Case{"Xcursor.size:\t24\n", 96.0}}) {
        SCOPED_TRACE(c.resources);
        setResources(c.resources);
        EXPECT_DOUBLE_EQ(displayUnderPointer().dpi, c.dpi);
    }
}

TEST_F(DisplayLinux, TheWorkAreaIsTheWindowManagersWithinTheMonitor) {
    splitIntoTwoMonitors();
    pointerAt(1000, 400);
    DisplayInfo info = displayUnderPointer();
    EXPECT_EQ(info.workAreaWidth, 640);
    EXPECT_EQ(info.workAreaHeight, 800);

    // A panel of 30 pixels on top of the whole desktop; the second desktop has one on the left.
    setCardinals("_NET_WORKAREA", {0, 30, 1280, 770, 100, 0, 1180, 800});
    info = displayUnderPointer();
    EXPECT_EQ(info.workAreaWidth, 640);
    EXPECT_EQ(info.workAreaHeight, 770);
    pointerAt(10, 400);
    setCardinals("_NET_CURRENT_DESKTOP", {1});
    info = displayUnderPointer();
    EXPECT_EQ(info.workAreaWidth, 540);
    EXPECT_EQ(info.workAreaHeight, 800);
    // A desktop number beyond the list takes the first desktop's.
    setCardinals("_NET_CURRENT_DESKTOP", {7});
    EXPECT_EQ(displayUnderPointer().workAreaHeight, 770);
}

TEST_F(DisplayLinux, AWindowsMonitorIsTheOneHoldingItsMiddle) {
    splitIntoTwoMonitors();
    setCardinals("_NET_WORKAREA", {0, 0, 1000, 800});
    pointerAt(10, 10);
    DisplayInfo info = displayOfWindow(handle(windowAt(700, 100)));
    EXPECT_TRUE(info.found);
    EXPECT_EQ(info.workAreaWidth, 360);
    info = displayOfWindow(handle(windowAt(100, 100)));
    EXPECT_EQ(info.workAreaWidth, 640);
    // Off every monitor: the nearest.
    info = displayOfWindow(handle(windowAt(3000, 100)));
    EXPECT_TRUE(info.found);
    EXPECT_EQ(info.workAreaWidth, 360);
}

TEST_F(DisplayLinux, NoWindowOrNoServerIsNoMonitor) {
    EXPECT_FALSE(displayOfWindow(nullptr).found);
    // A window id that names nothing: the error is ours to ignore, not the host's to die of.
    EXPECT_FALSE(displayOfWindow(handle(0x7fffff0)).found);
    const Window gone = windowAt(0, 0);
    XDestroyWindow(display, gone);
    XSync(display, False);
    EXPECT_FALSE(displayOfWindow(handle(gone)).found);
    // The host's own error handler is back in place afterwards.
    auto hostHandler = [](Display*, XErrorEvent*) { return 0; };
    XSetErrorHandler(hostHandler);
    displayOfWindow(handle(0x7fffff0));
    EXPECT_EQ(XSetErrorHandler(nullptr), hostHandler);

    ScopedEnv noServer("DISPLAY", ":9999");
    EXPECT_FALSE(displayUnderPointer().found);
    EXPECT_FALSE(displayOfWindow(handle(root)).found);
}

}  // namespace
}  // namespace BrevaneQZ::Testing

#include "display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace BrevaneQZ::Platform {

namespace {

constexpr double kDefaultDpi = 96.0;

struct Area {
    int64_t x = 0, y = 0, width = 0, height = 0;
    bool contains(int64_t px, int64_t py) const { return px >= x && px < x + width && py >= y && py < y + height; }
    int64_t distanceTo(int64_t px, int64_t py) const {
        const int64_t dx = px < x ? x - px : (px >= x + width ? px - (x + width - 1) : 0);
        const int64_t dy = py < y ? y - py : (py >= y + height ? py - (y + height - 1) : 0);
        return dx * dx + dy * dy;
    }
};

Area intersection(const Area& a, const Area& b) {
    const int64_t left = std::max(a.x, b.x), top = std::max(a.y, b.y);
    const int64_t right = std::min(a.x + a.width, b.x + b.width), bottom = std::min(a.y + a.height, b.y + b.height);
    if (right <= left || bottom <= top) return {};
    return {left, top, right - left, bottom - top};
}

// Errors on our own connection (a window that went away) are expected and ignored; any other
// connection's errors go to the handler the host installed. The handler is process-wide, so it is
// in place only while a query runs, on the host's UI thread.
Display* trappedDisplay = nullptr;
XErrorHandler hostHandler = nullptr;

int onError(Display* display, XErrorEvent* event) {
    if (display == trappedDisplay) return 0;
    return hostHandler ? hostHandler(display, event) : 0;
}

class Connection {
public:
    Connection() : display(XOpenDisplay(nullptr)) {
        if (!display) return;
        trappedDisplay = display;
        hostHandler = XSetErrorHandler(onError);
    }
    ~Connection() {
        if (!display) return;
        XSync(display, False);
        XSetErrorHandler(hostHandler);
        trappedDisplay = nullptr;
        hostHandler = nullptr;
        XCloseDisplay(display);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Display* const display;
};

std::vector<Area> monitors(Display* display, Window root) {
    std::vector<Area> out;
    int eventBase = 0, errorBase = 0, count = 0;
    if (XRRQueryExtension(display, &eventBase, &errorBase)) {
        if (XRRMonitorInfo* info = XRRGetMonitors(display, root, True, &count)) {
            // The primary monitor first, so that it is the fallback.
            for (int i = 0; i < count; ++i) {
                const Area area{info[i].x, info[i].y, info[i].width, info[i].height};
                if (area.width <= 0 || area.height <= 0) continue;
                if (info[i].primary)
                    out.insert(out.begin(), area);
                else
                    out.push_back(area);
            }
            XRRFreeMonitors(info);
        }
    }
    if (out.empty()) {
        const int screen = DefaultScreen(display);
        out.push_back({0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)});
    }
    return out;
}

const Area& monitorAt(const std::vector<Area>& all, int64_t x, int64_t y) {
    const Area* nearest = &all.front();
    for (const Area& area : all) {
        if (area.contains(x, y)) return area;
        if (area.distanceTo(x, y) < nearest->distanceTo(x, y)) nearest = &area;
    }
    return *nearest;
}

// The desktop's work area from the window manager, for the current desktop; false without one.
bool netWorkArea(Display* display, Window root, Area& out) {
    auto cardinals = [&](const char* name, std::vector<long>& values) {
        const Atom atom = XInternAtom(display, name, True);
        if (atom == None) return false;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, root, atom, 0, 1024, False, XA_CARDINAL, &type, &format, &count, &remaining,
                               &data) != Success)
            return false;
        // Format 32 properties come as an array of long.
        if (data && type == XA_CARDINAL && format == 32)
            values.assign(reinterpret_cast<const long*>(data), reinterpret_cast<const long*>(data) + count);
        if (data) XFree(data);
        return !values.empty();
    };
    std::vector<long> areas, current;
    if (!cardinals("_NET_WORKAREA", areas) || areas.size() < 4) return false;
    size_t desktop = cardinals("_NET_CURRENT_DESKTOP", current) ? static_cast<size_t>(current[0]) : 0;
    if (desktop >= areas.size() / 4) desktop = 0;
    out = {areas[desktop * 4], areas[desktop * 4 + 1], areas[desktop * 4 + 2], areas[desktop * 4 + 3]};
    return out.width > 0 && out.height > 0;
}

double resourceDpi(Display* display) {
    const char* resources = XResourceManagerString(display);
    if (!resources) return kDefaultDpi;
    XrmInitialize();
    XrmDatabase database = XrmGetStringDatabase(resources);
    if (!database) return kDefaultDpi;
    double dpi = kDefaultDpi;
    char* type = nullptr;
    XrmValue value{};
    if (XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr) {
        const char* text = value.addr;
        double parsed = 0.0;
        const auto [end, error] = std::from_chars(text, text + std::strlen(text), parsed);
        if (error == std::errc() && end != text && parsed > 0.0 && parsed < 10000.0) dpi = parsed;
    }
    XrmDestroyDatabase(database);
    return dpi;
}

DisplayInfo describe(Display* display, Window root, const Area& monitor) {
    DisplayInfo info;
    info.found = true;
    info.dpi = resourceDpi(display);
    Area work;
    const Area usable = netWorkArea(display, root, work) ? intersection(work, monitor) : Area{};
    const Area& area = usable.width > 0 ? usable : monitor;
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    info.workAreaWidth = static_cast<int32_t>(std::min(area.width, kMax));
    info.workAreaHeight = static_cast<int32_t>(std::min(area.height, kMax));
    return info;
}

}  // namespace

DisplayInfo displayUnderPointer() {
    Connection connection;
    Display* display = connection.display;
    if (!display) return {};
    const Window root = DefaultRootWindow(display);
    const auto all = monitors(display, root);
    Window rootReturn = None, child = None;
    int x = 0, y = 0, windowX = 0, windowY = 0;
    unsigned int mask = 0;
    // Without the pointer on this screen the primary monitor counts.
    if (!XQueryPointer(display, root, &rootReturn, &child, &x, &y, &windowX, &windowY, &mask))
        return describe(display, root, all.front());
    return describe(display, root, monitorAt(all, x, y));
}

DisplayInfo displayOfWindow(void* window) {
    const auto id = static_cast<Window>(reinterpret_cast<uintptr_t>(window));
    if (id == None) return {};
    Connection connection;
    Display* display = connection.display;
    if (!display) return {};
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes{};
    int x = 0, y = 0;
    Window child = None;
    // A window id that is not (or no longer) a window gives nothing.
    if (!XGetWindowAttributes(display, id, &attributes) ||
        !XTranslateCoordinates(display, id, root, 0, 0, &x, &y, &child))
        return {};
    const auto all = monitors(display, root);
    return describe(display, root, monitorAt(all, int64_t{x} + attributes.width / 2, int64_t{y} + attributes.height / 2));
}

}  // namespace BrevaneQZ::Platform

#pragma once
// A Linux host for the real-browser tests: an X server of the test's own (Xvfb, started and
// stopped by the test), a host window on it, a plug frame whose run loop the test serves with
// poll(), the processes the test has started, and a PNG of the window.

#include "pluginterfaces/base/funknownimpl.h"
#include "pluginterfaces/gui/iplugview.h"

#include "xvfb_server.h"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct _XDisplay;

namespace BrevaneQZ::Testing {

// How long the real browser may take to load a page (the machine may be busy building) and to
// answer once the page is up.
inline constexpr std::chrono::milliseconds kLoadTimeout{30000};
inline constexpr std::chrono::milliseconds kReplyTimeout{10000};

// An X11 window id; Xlib's header stays out of the tests, whose names it would clash with.
using XWindowId = unsigned long;

// A test suite whose tests share one X server, started before the first test's fixture exists.
class XvfbSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new XvfbServer(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(server->running()) << "Xvfb could not be started"; }

    static inline XvfbServer* server = nullptr;
};

// A run loop as a host has one: file descriptors and timers, served by poll() from the test. Like
// Qtractor it walks its live tables while calling back: a callback that registers or unregisters
// anything fails the test (and ends that walk).
class PollRunLoop final
    : public Steinberg::U::ImplementsNonDestroyable<Steinberg::U::Directly<Steinberg::Linux::IRunLoop>> {
public:
    Steinberg::tresult PLUGIN_API registerEventHandler(Steinberg::Linux::IEventHandler* handler,
                                                       Steinberg::Linux::FileDescriptor fd) override;
    Steinberg::tresult PLUGIN_API unregisterEventHandler(Steinberg::Linux::IEventHandler* handler) override;
    Steinberg::tresult PLUGIN_API registerTimer(Steinberg::Linux::ITimerHandler* handler,
                                                Steinberg::Linux::TimerInterval milliseconds) override;
    Steinberg::tresult PLUGIN_API unregisterTimer(Steinberg::Linux::ITimerHandler* handler) override;

    // Serves until `done` holds (true) or the time is up (false).
    bool serveUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    void serveFor(std::chrono::milliseconds time);
    size_t registrations() const { return handlers.size() + timers.size(); }
    int changesInCallbacks() const { return changes; }

private:
    struct Handler {
        Steinberg::IPtr<Steinberg::Linux::IEventHandler> handler;
        int fd;
    };
    struct Timer {
        Steinberg::IPtr<Steinberg::Linux::ITimerHandler> handler;
        std::chrono::milliseconds interval;
        std::chrono::steady_clock::time_point due;
    };
    void serveOnce(std::chrono::milliseconds limit);
    void changing(const char* call);

    std::vector<Handler> handlers;
    std::vector<Timer> timers;
    bool inCallback = false;
    int changes = 0;  // made from inside a callback
};

// A host's plug frame that offers the run loop (or none) and accepts every resize.
class RunLoopPlugFrame final : public Steinberg::IPlugFrame {
public:
    explicit RunLoopPlugFrame(Steinberg::Linux::IRunLoop* loop) : loop(loop) {}
    virtual ~RunLoopPlugFrame() = default;

    Steinberg::tresult PLUGIN_API resizeView(Steinberg::IPlugView*, Steinberg::ViewRect*) override {
        ++resizeRequests;
        return Steinberg::kResultTrue;
    }
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** object) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    int resizeRequests = 0;

private:
    Steinberg::Linux::IRunLoop* loop;
};

// The host's window: a plain top-level X11 window of the test's own connection.
class HostWindow {
public:
    HostWindow(int width, int height);
    ~HostWindow();
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    bool valid() const { return window != 0; }
    void* handle() const { return reinterpret_cast<void*>(static_cast<uintptr_t>(window)); }
    // The window's child windows (the embedded browser's plug).
    std::vector<XWindowId> children() const;
    // Gives the window the keyboard focus, as a host does for its own window.
    void takeFocus();
    // Hides or shows the window, as a host hides an editor's window without removing its view.
    void setMapped(bool mapped);
    // The user's hand, through XTest: the pointer to a point of the window (or of the screen, off
    // the window), a click there, a key typed (an X keysym name such as "a").
    void movePointer(int x, int y, bool onScreen = false);
    void click(int x, int y);
    void typeKey(const char* keysymName);
    // The share of the window's pixels of one colour (0xRRGGBB), the smallest rectangle holding
    // them all (empty without one), and a PNG of the window.
    double shareOfColour(uint32_t rgb) const;
    struct Area {
        int x = 0, y = 0, width = 0, height = 0;
    };
    Area boundsOfColour(uint32_t rgb) const;
    // The windows shown over the screen's others (menus and tooltips: mapped, override-redirect
    // children of the root), in screen coordinates.
    std::vector<Area> popups() const;
    bool writePng(const std::string& path) const;

private:
    std::vector<uint32_t> pixels(int& width, int& height) const;

    _XDisplay* display = nullptr;
    XWindowId window = 0;
};

// A desktop's settings manager (XSETTINGS, as GNOME's or Xfce's run): owns the settings selection
// of the display's screen while it lives and publishes integer settings such as "Xft/DPI" (the DPI
// times 1024). running() is false when another manager owns the selection.
class XSettingsManager {
public:
    XSettingsManager();
    ~XSettingsManager();
    XSettingsManager(const XSettingsManager&) = delete;
    XSettingsManager& operator=(const XSettingsManager&) = delete;

    bool running() const { return window != 0; }
    // Replaces every published setting; toolkits that watch the manager see the change.
    void publish(const std::vector<std::pair<std::string, int32_t>>& settings);

private:
    _XDisplay* display = nullptr;
    XWindowId window = 0;
    uint32_t serial = 0;
};

// Merges X resources (lines such as "Xft.dpi: 144") into the display's resource database, as a
// desktop's session does with xrdb; false when xrdb is missing or failed.
bool mergeXResources(const std::string& lines);
// Removes every resource of the display's database.
bool removeXResources();

// The live processes the test started, by the name of their program, direct children only
// (with the subreaper, that includes orphans of the browser's helper). Reaps those that ended.
std::vector<pid_t> childProcesses(const std::string& programName = {});

}  // namespace BrevaneQZ::Testing

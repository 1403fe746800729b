#pragma once
// A private X server for one test: Xvfb on a display number it picks itself, named by DISPLAY
// while the object lives, stopped afterwards. available() is false where Xvfb is not installed.

#include "test_host.h"

#include <X11/Xlib.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace BrevaneQZ::Testing {

class XvfbDisplay {
public:
    XvfbDisplay() {
        int fds[2];
        if (pipe(fds) != 0) return;
        const std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "320x240x24",
                              nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 01 /* O_WRONLY */, 0);
        if (posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        // Xvfb writes the display number once it accepts connections.
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (pid > 0 && poll(&p, 1, 10000) == 1) {
            char c;
            if (read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        close(fds[0]);
        if (number.empty()) return;
        name = ":" + number;
        env = std::make_unique<ScopedEnv>("DISPLAY", name.c_str());
        display = XOpenDisplay(name.c_str());
    }
    ~XvfbDisplay() {
        if (display) XCloseDisplay(display);
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status;
            waitpid(pid, &status, 0);
        }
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
    pid_t pid = -1;
    std::string name;
    std::unique_ptr<ScopedEnv> env;
    Display* display = nullptr;
};

}  // namespace BrevaneQZ::Testing

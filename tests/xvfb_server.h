#pragma once
// A private X server for a test: Xvfb on the first free display, named by DISPLAY while the object
// lives (the previous value comes back afterwards), stopped at the end. running() is false where
// Xvfb is not installed or did not start.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

extern char** environ;

namespace BrevaneQZ::Testing {

class XvfbServer {
public:
    explicit XvfbServer(const char* screen = "1280x800x24") {
        int out[2];
        if (pipe(out) != 0) return;
        // -displayfd: the server picks a free display and writes its number once it accepts clients;
        // -noreset: it does not restart (refusing clients meanwhile) when the last one leaves.
        const std::string fd = std::to_string(out[1]);
        const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp",
                              "-noreset", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t child = -1;
        const int error = posix_spawnp(&child, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (error != 0) {
            close(out[0]);
            return;
        }
        std::string number;
        pollfd ready{out[0], POLLIN, 0};
        char c = 0;
        while (poll(&ready, 1, 10000) == 1 && read(out[0], &c, 1) == 1 && c != '\n') number += c;
        close(out[0]);
        if (number.empty()) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            return;
        }
        pid = child;
        name = ":" + number;
        if (const char* previous = std::getenv("DISPLAY")) previousDisplay = previous;
        setenv("DISPLAY", name.c_str(), 1);
    }
    ~XvfbServer() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        if (previousDisplay)
            setenv("DISPLAY", previousDisplay->c_str(), 1);
        else
            unsetenv("DISPLAY");
    }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool running() const { return pid > 0; }
    const std::string& display() const { return name; }  // empty when the server did not start
    pid_t serverPid() const { return pid; }

private:
    pid_t pid = -1;
    std::string name;
    std::optional<std::string> previousDisplay;
};

}  // namespace BrevaneQZ::Testing

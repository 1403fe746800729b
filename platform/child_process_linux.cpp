#include "child_process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace BrevaneQZ {

namespace {

// Children that outlived their call's wait; every later call reaps those that have ended.
std::mutex childrenMutex;
std::vector<pid_t> unreaped;  // guarded by childrenMutex

// True when the child is gone: ended and reaped here, or reaped by the host's own handler.
bool reaped(pid_t pid, int& status) {
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return true;
        if (r == 0) return false;
        if (errno != EINTR) {
            status = -1;  // ECHILD: the host reaps its children itself
            return true;
        }
    }
}

void reapEnded() {
    std::lock_guard lock(childrenMutex);
    std::erase_if(unreaped, [](pid_t pid) {
        int status = 0;
        return reaped(pid, status);
    });
}

pid_t spawn(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    // The host's sockets and files stay the host's; the program's chatter goes nowhere.
    bool ok = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
              posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
              posix_spawn_file_actions_adddup2(&actions, 1, 2) == 0 &&
              posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
    // The host may block or ignore signals on its UI thread; the program starts with neither.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ok = ok && posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
         posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
         posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;

    pid_t pid = -1;
    if (ok && posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0) pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

}  // namespace

ChildOutcome runChild(const std::vector<std::string>& arguments, std::chrono::milliseconds wait) {
    reapEnded();
    if (arguments.empty() || arguments[0].empty()) return ChildOutcome::kNotStarted;
    const pid_t pid = spawn(arguments);
    if (pid <= 0) return ChildOutcome::kNotStarted;

    const auto giveUp = std::chrono::steady_clock::now() + wait;
    for (;;) {
        int status = 0;
        if (reaped(pid, status)) {
            if (status == -1) return ChildOutcome::kRunning;
            return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ChildOutcome::kSucceeded : ChildOutcome::kFailed;
        }
        if (std::chrono::steady_clock::now() >= giveUp) break;
        const timespec pause{0, 2'000'000};
        nanosleep(&pause, nullptr);
    }
    std::lock_guard lock(childrenMutex);
    unreaped.push_back(pid);
    return ChildOutcome::kRunning;
}

}  // namespace BrevaneQZ

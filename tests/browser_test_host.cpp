/*
 * Plays the host's side of an embedded editor on X11: a run loop, a plug frame, a window, a
 * settings manager, X resources and a list of child processes. The frame hands out the run loop,
 * where descriptors and timers are registered, and nothing is served until the test calls
 * serveUntil or serveFor. Input goes out through XTest and results come back as pixels, which the
 * colour measurements and the PNG share. The window and the settings manager each hold their own
 * display connection, and XSync ends the calls that send input or change a window, so the server
 * has handled them on return.
 */
#include "browser_test_host.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

extern char** environ;

namespace BrevaneQZ::Testing {

using namespace Steinberg;
using Clock = std::chrono::steady_clock;

// The browser's own children come back to the test when their parent ends and can be counted.
[[maybe_unused]] const bool becameSubreaper = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;

// Counts a change made during a callback and fails the test, but still lets the change go through.
// The rising count is what makes serveOnce end its walk.
void PollRunLoop::changing(const char* call) {
    if (!inCallback) return;
    ++changes;
    ADD_FAILURE() << call << " from inside a run-loop callback";
}

tresult PollRunLoop::registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) {
    // Noted before the arguments are checked, so even a call that is then refused counts as a
    // change.
    changing("registerEventHandler");
    if (!handler || fd < 0) return kInvalidArgument;
    // The IPtr holds a reference, so the handler stays alive while it is registered.
    handlers.push_back({IPtr<Linux::IEventHandler>(handler), fd});
    return kResultTrue;
}

tresult PollRunLoop::unregisterEventHandler(Linux::IEventHandler* handler) {
    changing("unregisterEventHandler");
    const auto before = handlers.size();
    // Drops every descriptor registered for this handler, not only one. A handler that was not
    // registered leaves the size as it was and gives kInvalidArgument.
    std::erase_if(handlers, [&](const Handler& h) { return h.handler.get() == handler; });
    return handlers.size() < before ? kResultTrue : kInvalidArgument;
}

tresult PollRunLoop::registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds) {
    changing("registerTimer");
    if (!handler || milliseconds == 0) return kInvalidArgument;
    const std::chrono::milliseconds interval(milliseconds);
    // The first tick comes one full interval after registration, not at once.
    timers.push_back({IPtr<Linux::ITimerHandler>(handler), interval, Clock::now() + interval});
    return kResultTrue;
}

tresult PollRunLoop::unregisterTimer(Linux::ITimerHandler* handler) {
    changing("unregisterTimer");
    const auto before = timers.size();
    std::erase_if(timers, [&](const Timer& t) { return t.handler.get() == handler; });
    return timers.size() < before ? kResultTrue : kInvalidArgument;
}

// One round: sleep until a descriptor is ready, a timer is due or the limit is reached, then call
// the ready handlers and after them the due timers.
void PollRunLoop::serveOnce(std::chrono::milliseconds limit) {
    auto wait = limit;
    const auto now = Clock::now();
    // Shortens the sleep to the nearest timer: with a limit of 50 ms and a timer due in 12.7 ms it
    // becomes 12 ms. An overdue timer gives 0, because a negative timeout would make poll wait
    // without end.
    for (const auto& t : timers)
        wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(std::max(t.due - now, Clock::duration{})));
    std::vector<pollfd> fds;
    for (const auto& h : handlers) fds.push_back({h.fd, POLLIN, 0});
    poll(fds.data(), fds.size(), static_cast<int>(wait.count()));

    // The live tables, by index: after a change inside a callback they no longer match.
    const int before = changes;
    inCallback = true;
    // Entry i of fds was built from handlers[i]. A registration or removal breaks that pairing, so
    // the walk stops as soon as the count moves.
    for (size_t i = 0; i < fds.size() && changes == before; ++i) {
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) handlers[i].handler->onFDIsSet(handlers[i].fd);
    }
    // Read after the descriptor callbacks, so a timer that fell due while they ran is served in
    // this round.
    const auto due = Clock::now();
    for (size_t i = 0; i < timers.size() && changes == before; ++i) {
        if (timers[i].due > due) continue;
        // Set before the call, since onTimer may change the table and leave no entry i. Counting
        // from now drops missed ticks: a 10 ms timer served 35 ms late fires once and is next due
        // in 10 ms.
        timers[i].due = due + timers[i].interval;
        timers[i].handler->onTimer();
    }
    inCallback = false;
}

// Asks `done` before looking at the clock, so a condition that already holds gives true even with
// a timeout of zero.
bool PollRunLoop::serveUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0) return false;
        // Slices of at most 50 ms let `done` be asked again even when no descriptor or timer wakes
        // the loop.
        serveOnce(std::min(left, std::chrono::milliseconds(50)));
    }
    return true;
}

// A condition that never holds makes the timeout the only way out.
void PollRunLoop::serveFor(std::chrono::milliseconds time) {
    serveUntil([] { return false; }, time);
}

// Offers the run loop through the frame, which is where a view looks for it on Linux. Without a
// loop the request falls through to kNoInterface.
tresult RunLoopPlugFrame::queryInterface(const TUID iid, void** object) {
    if (loop && FUnknownPrivate::iidEqual(iid, Linux::IRunLoop::iid)) {
        // The caller receives a reference of its own, as COM-style queries require. The frame
        // itself is handed out uncounted below, because its addRef and release do nothing.
        loop->addRef();
        *object = loop;
        return kResultTrue;
    }
    if (FUnknownPrivate::iidEqual(iid, IPlugFrame::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
        *object = static_cast<IPlugFrame*>(this);
        return kResultTrue;
    }
    *object = nullptr;
    return kNoInterface;
}

// Without a display the window stays 0 and valid() is false; the other methods use the display
// unchecked, so a test asks valid() first.
HostWindow::HostWindow(int width, int height) {
    display = XOpenDisplay(nullptr);
    if (!display) return;
    const int screen = DefaultScreen(display);
    window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), 0, BlackPixel(display, screen),
                                 BlackPixel(display, screen));
    XMapWindow(display, window);
    // Waits until the server has handled the requests, so another connection can embed into this
    // window id right away.
    XSync(display, False);
}

HostWindow::~HostWindow() {
    if (!display) return;
    if (window) XDestroyWindow(display, window);
    XCloseDisplay(display);
}

void HostWindow::takeFocus() {
    // X accepts the focus only for a viewable window, so the window must be mapped at this point.
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
}

void HostWindow::setMapped(bool mapped) {
    if (mapped)
        XMapWindow(display, window);
    else
        XUnmapWindow(display, window);
    XSync(display, False);
}

// XTest moves the pointer in root coordinates, so a point of the window is translated first: with
// the window at (100, 50), the point (10, 20) becomes (110, 70).
void HostWindow::movePointer(int x, int y, bool onScreen) {
    int rootX = x, rootY = y;
    Window child = 0;
    if (!onScreen) XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &rootX, &rootY, &child);
    // The last argument of the XTest calls is a delay in milliseconds; CurrentTime is 0, so they
    // act at once.
    XTestFakeMotionEvent(display, DefaultScreen(display), rootX, rootY, CurrentTime);
    XSync(display, False);
}

void HostWindow::click(int x, int y) {
    movePointer(x, y);
    // Press and release of the left button go to whatever window lies under the pointer, such as
    // an embedded child or a popup.
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
}

// The key goes to the window that has the focus, so takeFocus or a click comes first. No modifier
// is held down.
void HostWindow::typeKey(const char* keysymName) {
    const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(keysymName));
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XSync(display, False);
}

std::vector<XWindowId> HostWindow::children() const {
    Window root = 0, parent = 0, *list = nullptr;
    unsigned int count = 0;
    std::vector<XWindowId> out;
    // The list belongs to Xlib and is null for a window without children, hence the copy and the
    // guarded XFree.
    if (XQueryTree(display, window, &root, &parent, &list, &count)) out.assign(list, list + count);
    if (list) XFree(list);
    return out;
}

// Row by row from the top left, as 0xRRGGBB. The sizes are set even when no image comes back and
// the result is empty.
std::vector<uint32_t> HostWindow::pixels(int& width, int& height) const {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    width = attributes.width;
    height = attributes.height;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    std::vector<uint32_t> out;
    if (!image) return out;
    out.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) out.push_back(static_cast<uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF));
    XDestroyImage(image);
    return out;
}

// Compares exactly, so near shades do not count: 48000 matching pixels of an 800 by 600 window
// give 0.1.
double HostWindow::shareOfColour(uint32_t rgb) const {
    int width = 0, height = 0;
    const auto all = pixels(width, height);
    if (all.empty()) return 0.0;
    return static_cast<double>(std::count(all.begin(), all.end(), rgb)) / static_cast<double>(all.size());
}

HostWindow::Area HostWindow::boundsOfColour(uint32_t rgb) const {
    int width = 0, height = 0;
    const auto all = pixels(width, height);
    // Starts inside out, so the first match sets all four edges, while right stays at -1 without
    // one. Matches at (3, 5) and (7, 6) give {3, 5, 5, 2}.
    int left = width, top = height, right = -1, bottom = -1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (all[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] != rgb) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    if (right < 0) return {};
    return {left, top, right - left + 1, bottom - top + 1};
}

std::vector<HostWindow::Area> HostWindow::popups() const {
    Window root = 0, parent = 0, *list = nullptr;
    unsigned int count = 0;
    std::vector<Area> out;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &list, &count)) return out;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes a{};
        // These windows are children of the root, so their position relative to the parent is
        // already the one on the screen.
        if (XGetWindowAttributes(display, list[i], &a) && a.map_state == IsViewable && a.override_redirect)
            out.push_back({a.x, a.y, a.width, a.height});
    }
    if (list) XFree(list);
    return out;
}

namespace {

// The bitwise CRC-32 that PNG uses, lowest bit first. The subtraction yields a mask of all ones
// when the low bit is set and zero otherwise, which applies the polynomial without a branch.
uint32_t crc32(const std::string& bytes, uint32_t crc = 0) {
    crc = ~crc;
    for (const char c : bytes) {
        crc ^= static_cast<uint8_t>(c);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Most significant byte first, as PNG wants its numbers: 800 becomes 00 00 03 20.
std::string be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// The length counts the data alone, while the checksum covers type and data. An empty IEND is thus
// 12 bytes long.
std::string chunk(const char* type, const std::string& data) {
    const std::string body = type + data;
    return be32(static_cast<uint32_t>(data.size())) + body + be32(crc32(body));
}

}  // namespace

bool HostWindow::writePng(const std::string& path) const {
    int width = 0, height = 0;
    const auto all = pixels(width, height);
    if (all.empty()) return false;
    // Filter byte 0 and RGB per row, in a zlib stream of stored (uncompressed) blocks.
    std::string raw;
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);
        for (int x = 0; x < width; ++x) {
            const uint32_t p = all[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
            raw += {static_cast<char>(p >> 16), static_cast<char>(p >> 8), static_cast<char>(p)};
        }
    }
    std::string zlib = "\x78\x01";
    // Adler-32 over the uncompressed bytes, which closes a zlib stream. The first sum starts at 1,
    // not 0.
    uint32_t a = 1, b = 0;
    for (const char c : raw) {
        a = (a + static_cast<uint8_t>(c)) % 65521;
        b = (b + a) % 65521;
    }
    // A stored block has a 16-bit length. A 200 by 200 window gives 200 rows of 601 bytes, 120200
    // in all, split into 65535 and 54665; only the last block carries the final flag.
    for (size_t at = 0; at < raw.size(); at += 65535) {
        const size_t n = std::min<size_t>(65535, raw.size() - at);
        zlib.push_back(at + n == raw.size() ? 1 : 0);
        // The block's length and its complement go low byte first, unlike the big-endian checksum
        // at the end.
        zlib += {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(~n), static_cast<char>(~n >> 8)};
        zlib.append(raw, at, n);
    }
    zlib += be32(b << 16 | a);
    // The explicit length keeps the zero bytes, at which a plain C string would end.
    const std::string header = be32(static_cast<uint32_t>(width)) + be32(static_cast<uint32_t>(height)) +
                               std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
    std::ofstream file(path, std::ios::binary);
    file << "\x89PNG\r\n\x1a\n" << chunk("IHDR", header) << chunk("IDAT", zlib) << chunk("IEND", "");
    return static_cast<bool>(file);
}

XSettingsManager::XSettingsManager() {
    display = XOpenDisplay(nullptr);
    if (!display) return;
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    const Window owner = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
    const Atom selection = XInternAtom(display, ("_XSETTINGS_S" + std::to_string(screen)).c_str(), False);
    XSetSelectionOwner(display, selection, owner, CurrentTime);
    // XSetSelectionOwner reports no outcome, so the owner is read back. Unless it is ours, window
    // stays 0 and publish does nothing.
    if (XGetSelectionOwner(display, selection) != owner) {
        XDestroyWindow(display, owner);
        return;
    }
    window = owner;
    // Comes before the announcement, so a client that reacts to it finds the property in place.
    publish({});
    // Clients that are already running learn of the new manager from the root window.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = root;
    event.xclient.message_type = XInternAtom(display, "MANAGER", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = static_cast<long>(selection);
    event.xclient.data.l[2] = static_cast<long>(owner);
    XSendEvent(display, root, False, StructureNotifyMask, &event);
    XSync(display, False);
}

XSettingsManager::~XSettingsManager() {
    if (!display) return;
    // The server clears a selection whose owner window is destroyed, so this also gives up the
    // manager's role.
    if (window) XDestroyWindow(display, window);
    XCloseDisplay(display);
}

void XSettingsManager::publish(const std::vector<std::pair<std::string, int32_t>>& settings) {
    if (!window) return;
    // The settings property, little-endian: byte order, serial, count, then each integer setting
    // as type 0, its name padded to four bytes, the serial it last changed in and its value.
    std::string data;
    const auto card32 = [&data](uint32_t v) {
        for (int shift = 0; shift < 32; shift += 8) data.push_back(static_cast<char>(v >> shift));
    };
    // Every setting is written with the new serial, so each counts as changed even when its value
    // is the same.
    ++serial;
    data += std::string{static_cast<char>(LSBFirst), 0, 0, 0};
    card32(serial);
    card32(static_cast<uint32_t>(settings.size()));
    for (const auto& [name, value] : settings) {
        data += std::string{0, 0, static_cast<char>(name.size()), static_cast<char>(name.size() >> 8)};
        data += name;
        // The outer remainder turns a padding of 4 into 0: "Xft/DPI" has 7 bytes and gets one
        // more, a name of 8 gets none.
        data.append((4 - name.size() % 4) % 4, '\0');
        card32(serial);
        card32(static_cast<uint32_t>(value));
    }
    const Atom property = XInternAtom(display, "_XSETTINGS_SETTINGS", False);
    XChangeProperty(display, window, property, property, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    XSync(display, False);
}

namespace {

// Runs xrdb with the given arguments, `input` on its standard input.
bool runXrdb(const std::vector<const char*>& arguments, const std::string& input) {
    int in[2];
    if (pipe(in) != 0) return false;
    std::vector<char*> argv{const_cast<char*>("xrdb")};
    for (const char* a : arguments) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    // The child must not keep the write end, or its own copy would hold the pipe open and it would
    // never see the end of its input.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    pid_t child = -1;
    // Returns the error number itself rather than setting errno; 0 means the child was started.
    const int error = posix_spawnp(&child, "xrdb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    bool written = error == 0 && write(in[1], input.data(), input.size()) == static_cast<ssize_t>(input.size());
    // Ends xrdb's input and so must come before the wait, which would otherwise not return.
    close(in[1]);
    if (error != 0) return false;
    int status = 0;
    // The child is reaped before a short write is reported, so no zombie stays behind.
    if (waitpid(child, &status, 0) != child) return false;
    return written && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// No C preprocessor (-nocpp): none is needed for plain lines, and none may be installed.
bool mergeXResources(const std::string& lines) { return runXrdb({"-nocpp", "-merge"}, lines); }
bool removeXResources() { return runXrdb({"-remove"}, ""); }

std::vector<pid_t> childProcesses(const std::string& programName) {
    std::vector<pid_t> out;
    DIR* proc = opendir("/proc");
    if (!proc) return out;
    while (const dirent* entry = readdir(proc)) {
        // Entries that are no process, such as "meminfo", convert to 0 and are skipped.
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        // A plain read: a process that ends meanwhile makes the read fail (an ifstream would throw).
        std::string text;
        if (const int fd = open(("/proc/" + std::string(entry->d_name) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
            fd >= 0) {
            char buffer[1024];
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0) text.assign(buffer, static_cast<size_t>(n));
            ::close(fd);
        }
        // The program's name stands in parentheses and may itself hold spaces or parentheses, so
        // the fields are read after the last one: "12 (a) b) S 7" gives state S and parent 7.
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) != 2 || parent != getpid()) continue;
        if (state == 'Z') {
            // Collects the exit status, so a test that wants that status must wait for the process
            // before calling this.
            waitpid(pid, nullptr, WNOHANG);
            continue;
        }
        if (!programName.empty()) {
            char exe[4096];
            // readlink adds no terminator; the returned length bounds the path.
            const ssize_t n = readlink(("/proc/" + std::string(entry->d_name) + "/exe").c_str(), exe, sizeof exe - 1);
            if (n <= 0) continue;
            const std::string path(exe, static_cast<size_t>(n));
            if (path.substr(path.rfind('/') + 1) != programName) continue;
        }
        out.push_back(pid);
    }
    closedir(proc);
    return out;
}

}  // namespace BrevaneQZ::Testing

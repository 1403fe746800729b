// The Linux browser: WebKitGTK in our helper program brevaneqz-webview, beside this library. The
// host's process loads no toolkit; it only embeds the helper's X11 window (XEmbed's plug side) and
// serves the socket from the module's run loop (run_loop_linux.h), so every callback runs on the
// host's UI thread.

#include "browser.h"

#include "browser_frames.h"
#include "run_loop_linux.h"
#include "pluginterfaces/base/funknownimpl.h"
#include "pluginterfaces/gui/iplugview.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

extern char** environ;

namespace BrevaneQZ::Platform {

using namespace Steinberg;

namespace {

constexpr const char* kHelperName = "brevaneqz-webview";
// The descriptor the helper finds its socket on.
constexpr int kHelperSocketFd = 3;
// Beyond this the helper is not reading: give up rather than grow.
constexpr size_t kMaxPendingBytes = 64u << 20;
// How long closing may wait for the helper, at each step of ending it.
constexpr int kExitWaitMs = 50;
constexpr int kTermWaitMs = 50;
constexpr int kKillWaitMs = 200;

// XEmbed's messages and flags.
constexpr long kXEmbedEmbeddedNotify = 0;
constexpr long kXEmbedWindowActivate = 1;
constexpr long kXEmbedFocusIn = 4;
constexpr long kXEmbedFocusCurrent = 0;
constexpr long kXEmbedVersion = 0;
constexpr unsigned long kXEmbedMapped = 1;

void logProblem(const std::string& text) { std::fprintf(stderr, "BrevaneQZ: editor browser: %s\n", text.c_str()); }

// While one lives, X errors of our display's requests are counted instead of reaching Xlib's
// default handler, which would end the host. Errors of any other display (the host's own) go to
// the handler that was installed before. Only ever one at a time, on the UI thread.
class XErrorTrap {
public:
    explicit XErrorTrap(Display* display) : display(display) {
        trapped = display;
        errors = 0;
        previous = XSetErrorHandler(onError);
    }
    ~XErrorTrap() {
        XSync(display, False);
        XSetErrorHandler(previous);
        trapped = nullptr;
    }
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;

    // Waits for the server's answers to everything sent so far; true when none was an error.
    bool succeeded() {
        XSync(display, False);
        return errors == 0;
    }

private:
    static int onError(Display* d, XErrorEvent* event) {
        if (d == trapped) {
            ++errors;
            return 0;
        }
        return previous ? previous(d, event) : 0;
    }

    Display* display;
    static inline Display* trapped = nullptr;
    static inline XErrorHandler previous = nullptr;
    static inline int errors = 0;
};

// The folder holding the library (or program) this code is linked into.
std::string moduleFolder() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&moduleFolder), &info) || !info.dli_fname) return {};
    // The program itself comes back under the name it was started by.
    const std::string name = info.dli_fname;
    char* real = realpath(name.find('/') == std::string::npos ? "/proc/self/exe" : name.c_str(), nullptr);
    if (!real) return {};
    std::string path = real;
    std::free(real);
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// A short text in a plain window of the host's window, for when the helper cannot show it: drawn
// with the X server's own font, again on every exposure.
class NoticeWindow {
public:
    NoticeWindow() = default;
    ~NoticeWindow() {
        watch.stop();
        if (!display) return;
        {
            XErrorTrap trap(display);
            if (font) XFreeFont(display, font);
            if (gc) XFreeGC(display, gc);
            if (handle) XDestroyWindow(display, handle);
        }
        XCloseDisplay(display);
    }
    NoticeWindow(const NoticeWindow&) = delete;
    NoticeWindow& operator=(const NoticeWindow&) = delete;

    bool open(Window parent, int32_t width, int32_t height, const std::string& notice) {
        text = notice;
        display = XOpenDisplay(nullptr);
        if (!display) return false;
        fcntl(ConnectionNumber(display), F_SETFD, FD_CLOEXEC);
        XErrorTrap trap(display);
        const int screen = DefaultScreen(display);
        handle = XCreateSimpleWindow(display, parent, 0, 0, static_cast<unsigned>(std::max(width, 1)),
                                     static_cast<unsigned>(std::max(height, 1)), 0, WhitePixel(display, screen),
                                     BlackPixel(display, screen));
        XSelectInput(display, handle, ExposureMask | StructureNotifyMask);
        gc = XCreateGC(display, handle, 0, nullptr);
        font = XLoadQueryFont(display, "fixed");
        if (font) XSetFont(display, gc, font->fid);
        XSetForeground(display, gc, WhitePixel(display, screen));
        XMapWindow(display, handle);
        if (!trap.succeeded() || !watch.start(ConnectionNumber(display), [this](uint32_t) { serve(); })) return false;
        // Waiting for the server's answers may have queued the first exposure already.
        serve();
        return true;
    }

    void resize(int32_t width, int32_t height) {
        {
            XErrorTrap trap(display);
            XResizeWindow(display, handle, static_cast<unsigned>(width), static_cast<unsigned>(height));
        }
        serve();
    }

    Window window() const { return handle; }

private:
    void serve() {
        bool exposed = false;
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == Expose && event.xexpose.count == 0) exposed = true;
            if (event.type == ConfigureNotify) exposed = true;
        }
        if (exposed) draw();
    }

    // Word-wrapped to the window's width, from the top left.
    void draw() {
        XErrorTrap trap(display);
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, handle, &attributes)) return;
        XClearWindow(display, handle);
        constexpr int kMargin = 16;
        const int lineHeight = font ? font->ascent + font->descent + 4 : 16;
        const int room = std::max(attributes.width - 2 * kMargin, 1);
        const auto widthOf = [this](const std::string& s) {
            return font ? XTextWidth(font, s.data(), static_cast<int>(s.size())) : static_cast<int>(s.size()) * 6;
        };
        int y = kMargin + (font ? font->ascent : 12);
        std::string line;
        const auto flushLine = [&] {
            XDrawString(display, handle, gc, kMargin, y, line.data(), static_cast<int>(line.size()));
            y += lineHeight;
            line.clear();
        };
        size_t at = 0;
        while (at < text.size()) {
            const size_t space = text.find(' ', at);
            const std::string word = text.substr(at, space == std::string::npos ? std::string::npos : space - at);
            at = space == std::string::npos ? text.size() : space + 1;
            const std::string wider = line.empty() ? word : line + " " + word;
            if (!line.empty() && widthOf(wider) > room) {
                flushLine();
                line = word;
            } else {
                line = wider;
            }
        }
        if (!line.empty()) flushLine();
        XFlush(display);
    }

    Display* display = nullptr;  // our own connection, never the host's
    Window handle = 0;
    GC gc = nullptr;
    XFontStruct* font = nullptr;
    std::string text;
    RunLoopWatch watch;
};

class LinuxBrowser final : public Browser {
public:
    LinuxBrowser(BrowserClient& client, const BrowserOptions& options)
        : client(client), width(options.width), height(options.height) {}

    ~LinuxBrowser() override {
        if (!lost) shutDown();
    }

    // Everything up to the helper's start; false (and why on stderr) when the browser cannot be had.
    bool start(Window parentWindow, const BrowserOptions& options) {
        display = XOpenDisplay(nullptr);
        if (!display) return fail("no X11 display could be opened");
        fcntl(ConnectionNumber(display), F_SETFD, FD_CLOEXEC);
        {
            XErrorTrap trap(display);
            XWindowAttributes attributes{};
            if (!XGetWindowAttributes(display, parentWindow, &attributes) || !trap.succeeded())
                return fail("the host's window is not a window of this display");
            parent = parentWindow;
            root = attributes.root;
        }
        xembed = XInternAtom(display, "_XEMBED", False);
        xembedInfo = XInternAtom(display, "_XEMBED_INFO", False);

        const std::string helperPath = moduleFolder() + "/" + kHelperName;
        if (access(helperPath.c_str(), X_OK) != 0) return fail("the helper " + helperPath + " is missing");
        if (!spawnHelper(helperPath)) return false;

        if (!socketWatch.start(fd, [this](uint32_t events) { onSocket(events); }))
            return fail("the host's run loop refused the browser's socket");
        // The socket is empty, so the start-up record goes out whole.
        pending = encodeBrowserFrame(BrowserStartFrame{width, height, clampScale(options.scale)});
        if (sendBrowserBytes(fd, pending) != BrowserSocketState::kOpen || !pending.empty())
            return fail("the helper did not take its start-up record");
        return true;
    }

    void navigate(const std::string& pageUrl, const std::string& startupScript) override {
        if (plug) send(BrowserNavigateFrame{pageUrl, startupScript});
    }
    // Once the helper is gone the text is drawn here, in a plain window of our own.
    void showNotice(const std::string& text) override {
        if (lost) {
            notice = std::make_unique<NoticeWindow>();
            if (!notice->open(parent, width, height, text)) notice = nullptr;
        } else if (plug) {
            send(BrowserNoticeFrame{text});
        }
    }
    void evaluateScript(const std::string& script) override {
        if (plug) send(BrowserEvaluateFrame{script});
    }
    void resize(int32_t newWidth, int32_t newHeight) override {
        width = std::clamp(newWidth, 1, kMaxBrowserSide);
        height = std::clamp(newHeight, 1, kMaxBrowserSide);
        if (notice) notice->resize(width, height);
        if (!plug) return;  // the embedding gives the plug this size
        XErrorTrap trap(display);
        XResizeWindow(display, plug, static_cast<unsigned>(width), static_cast<unsigned>(height));
    }
    void setScale(double scale) override {
        if (std::isfinite(scale) && scale > 0.0) send(BrowserScaleFrame{clampScale(scale)});
    }
    void* windowHandle() const override {
        const Window window = notice ? notice->window() : plug;
        return window ? reinterpret_cast<void*>(static_cast<uintptr_t>(window)) : nullptr;
    }
    bool restartsAfterLoss() const override { return true; }

    void onSocket(uint32_t events) {
        if (events & RunLoopWatch::kWritable) flush();
        if (!lost && (events & RunLoopWatch::kReadable)) onReadable();
    }

    void onReadable() {
        const std::weak_ptr<int> alive = lifetime;
        bool more = true;
        while (more) {
            const auto state = readBrowserBytes(fd, reader, more);
            for (;;) {
                BrowserFrame frame;
                std::string error;
                const auto result = reader.next(frame, error);
                if (result == BrowserFrameReader::Result::kNone) break;
                if (result == BrowserFrameReader::Result::kBroken) return lose("the helper's stream broke: " + error);
                if (result == BrowserFrameReader::Result::kDropped) {
                    logProblem("dropped " + error + " from the helper");
                    continue;
                }
                dispatch(frame);
                // The client may have closed the browser, or the frame may have ended it.
                if (alive.expired() || lost) return;
            }
            if (state == BrowserSocketState::kClosed) return lose("the helper ended");
            if (state == BrowserSocketState::kFailed) return lose("the helper's socket failed");
        }
    }

    // The socket took more: what is left goes out, in order.
    void flush() {
        if (lost) return;
        if (sendBrowserBytes(fd, pending) != BrowserSocketState::kOpen) return lose("the helper's socket failed");
        if (pending.empty() && flushing) {
            socketWatch.watchWritable(false);
            flushing = false;
        }
    }

private:
    static double clampScale(double scale) { return std::clamp(std::isfinite(scale) ? scale : 1.0, 0.25, 8.0); }

    bool fail(const std::string& why) {
        logProblem(why);
        return false;
    }

    bool spawnHelper(const std::string& helperPath) {
        int sockets[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
            return fail("no socket for the helper could be made");
        fd = sockets[0];

        // The child keeps only its standard streams and the socket: no descriptor of the host leaks
        // into it. Signals the host ignores or blocks are reset.
        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, sockets[1], kHelperSocketFd);
        posix_spawn_file_actions_addclosefrom_np(&actions, kHelperSocketFd + 1);
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        for (const int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, s);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        const std::string socketArgument = "--socket=" + std::to_string(kHelperSocketFd);
        char* const argv[] = {const_cast<char*>(helperPath.c_str()), const_cast<char*>(socketArgument.c_str()),
                              nullptr};
        pid_t pid = -1;
        const int error = posix_spawn(&pid, helperPath.c_str(), &actions, &attributes, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        close(sockets[1]);
        if (error != 0) return fail("the helper could not be started: " + std::string(std::strerror(error)));
        helper = pid;
        // glibc 2.36 declares pidfd_open without C linkage; the system call is the same.
        helperExit = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        if (helperExit >= 0) fcntl(helperExit, F_SETFD, FD_CLOEXEC);
        return true;
    }

    void send(const BrowserFrame& frame) {
        if (lost || fd < 0) return;
        const auto bytes = encodeBrowserFrame(frame);
        if (bytes.empty()) return logProblem("a frame too large for the helper was dropped");
        if (pending.size() + bytes.size() > kMaxPendingBytes) return lose("the helper stopped reading");
        pending += bytes;
        if (flushing) return;  // sent in order once the socket takes more
        if (sendBrowserBytes(fd, pending) != BrowserSocketState::kOpen) return lose("the helper's socket failed");
        if (!pending.empty()) {
            socketWatch.watchWritable(true);
            flushing = true;
        }
    }

    void dispatch(BrowserFrame& frame) {
        if (const auto* ready = std::get_if<BrowserReadyFrame>(&frame)) {
            if (plug) return logProblem("dropped a second window from the helper");
            if (!embed(ready->window)) return lose("the helper's window could not be embedded");
            client.browserReady();
        } else if (const auto* message = std::get_if<BrowserMessageFrame>(&frame)) {
            if (!plug) return logProblem("dropped a page message that came before the window");
            client.browserMessage(message->text, message->sourceUrl);
        }
    }

    // Reads the XEmbed flags of a window, false when it has none.
    bool xembedFlags(Window window, unsigned long& flags) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const bool read = XGetWindowProperty(display, window, xembedInfo, 0, 2, False, xembedInfo, &type, &format,
                                             &count, &after, &data) == Success &&
                          type == xembedInfo && format == 32 && count == 2;
        if (read) flags = reinterpret_cast<unsigned long*>(data)[1];
        if (data) XFree(data);
        return read;
    }

    void sendXEmbed(Window window, long message, long detail = 0, long data1 = 0, long data2 = 0) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = xembed;
        event.xclient.format = 32;
        event.xclient.data.l[0] = CurrentTime;
        event.xclient.data.l[1] = message;
        event.xclient.data.l[2] = detail;
        event.xclient.data.l[3] = data1;
        event.xclient.data.l[4] = data2;
        XSendEvent(display, window, False, NoEventMask, &event);
    }

    // Takes the helper's plug into the host's window. The id only names a window: it must be a
    // top-level XEmbed client, as the helper's plug is, before anything is done with it.
    bool embed(Window window) {
        XErrorTrap trap(display);
        Window rootOfWindow = 0, parentOfWindow = 0, *children = nullptr;
        unsigned int childCount = 0;
        const bool topLevel = XQueryTree(display, window, &rootOfWindow, &parentOfWindow, &children, &childCount) &&
                              parentOfWindow == root;
        if (children) XFree(children);
        unsigned long flags = 0;
        if (!topLevel || !xembedFlags(window, flags) || !trap.succeeded()) return false;

        XReparentWindow(display, window, parent, 0, 0);
        XResizeWindow(display, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
        sendXEmbed(window, kXEmbedEmbeddedNotify, 0, static_cast<long>(parent), kXEmbedVersion);
        // An unmapped plug stays invisible; it says when it wants to be shown.
        if (flags & kXEmbedMapped) XMapWindow(display, window);
        sendXEmbed(window, kXEmbedFocusIn, kXEmbedFocusCurrent);
        sendXEmbed(window, kXEmbedWindowActivate);
        if (!trap.succeeded()) return false;
        plug = window;
        return true;
    }

    // Waits up to `ms` for the helper to end and reaps it; true once it is gone.
    bool reapWithin(int ms) {
        if (helperExit >= 0) {
            pollfd exit{helperExit, POLLIN, 0};
            while (poll(&exit, 1, ms) < 0 && errno == EINTR) {
            }
        }
        int status = 0;
        const pid_t reaped = waitpid(helper, &status, WNOHANG);
        if (reaped == 0) return false;
        // ECHILD: the host reaps its children itself, or ignores SIGCHLD.
        if (reaped == helper) {
            if (WIFSIGNALED(status)) exitNote = " (signal " + std::to_string(WTERMSIG(status)) + ")";
            else if (WEXITSTATUS(status) != 0) exitNote = " (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
        }
        return true;
    }

    // Gives the plug back to the root, closes the socket, ends and reaps the helper and leaves the
    // run loop. Bounded: a helper that ignores its closed socket is ended by signal.
    void shutDown() {
        lifetime.reset();
        // Our own table, not the host's: safe from inside the socket's callback.
        socketWatch.stop();
        flushing = false;
        if (display) {
            if (plug) {
                // The window may already be gone with its helper; that is no error here.
                XErrorTrap trap(display);
                XUnmapWindow(display, plug);
                XReparentWindow(display, plug, root, 0, 0);
                plug = 0;
            }
            XCloseDisplay(display);
            display = nullptr;
        }
        if (fd >= 0) close(fd);
        fd = -1;
        if (helper > 0) {
            if (!reapWithin(kExitWaitMs)) {
                kill(helper, SIGTERM);
                if (!reapWithin(kTermWaitMs)) {
                    kill(helper, SIGKILL);
                    if (!reapWithin(kKillWaitMs)) logProblem("the helper " + std::to_string(helper) + " would not end");
                }
            }
            helper = -1;
        }
        if (helperExit >= 0) close(helperExit);
        helperExit = -1;
    }

    // Ends the browser after a failure; the client hears of it last, since it may delete this.
    void lose(const std::string& why) {
        if (lost) return;
        lost = true;
        shutDown();
        logProblem(why + exitNote);
        client.browserLost();
    }

    BrowserClient& client;
    RunLoopWatch socketWatch;
    bool flushing = false;       // waiting for the socket to take the pending bytes
    std::shared_ptr<int> lifetime = std::make_shared<int>(0);  // expires when the browser closes
    bool lost = false;

    int fd = -1;                 // our end of the socket
    pid_t helper = -1;
    int helperExit = -1;         // the helper's pidfd: readable once it has ended
    std::string exitNote;        // how the helper ended, for the log
    BrowserFrameReader reader{BrowserPeer::kHelper};
    std::string pending;         // bytes the socket did not take yet

    Display* display = nullptr;  // our own connection, never the host's
    Window parent = 0, root = 0;
    Window plug = 0;             // the helper's window, once embedded
    Atom xembed = None, xembedInfo = None;
    int32_t width, height;
    std::unique_ptr<NoticeWindow> notice;  // after the loss, when asked for
};

}  // namespace

std::unique_ptr<Browser> createBrowser(void* parent, IPlugFrame* frame, const BrowserOptions& options,
                                       BrowserClient& client) {
    if (!parent) {
        logProblem("the host gave no window");
        return nullptr;
    }
    // The view's ViewRunLoop offers the loop; the socket is served on the module's.
    if (!frame || !U::cast<Linux::IRunLoop>(frame)) {
        logProblem("the host offers no run loop");
        return nullptr;
    }
    auto browser = std::make_unique<LinuxBrowser>(client, options);
    if (!browser->start(static_cast<Window>(reinterpret_cast<uintptr_t>(parent)), options)) return nullptr;
    return browser;
}

}  // namespace BrevaneQZ::Platform

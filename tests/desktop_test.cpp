// The desktop calls: key messages and their lParam as Windows builds them, and on Linux the
// keysym table, key strokes sent to the host's X11 window under a private X server, programs
// started without a shell and reaped, links opened and files revealed through fake programs.

// GoogleTest before Xlib, whose macros (None, Bool) would rename gtest's own names.
#include <gtest/gtest.h>

#include "platform/host_keys.h"

#ifdef _WIN32
#include <windows.h>
#endif

#ifndef _WIN32
#include "fake_desktop.h"
#include "xvfb_display.h"

#include "platform/child_process.h"
#include "platform/shell.h"

#include <X11/keysym.h>
#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#endif

#include <cstdint>
#include <string>
#include <vector>

namespace BrevaneQZ::Testing {
namespace {

TEST(KeyMessages, TheMessageAndLParamOfEachStroke) {
    struct Case {
        const char* name;
        HostKeyStroke key;
        uint32_t scanCode;
        KeyMessage message;
        uint32_t lParam;
    };
    const Case cases[] = {
        {"space down", {true, 32, false, false, false, false}, 0x39, KeyMessage::kKeyDown, 0x00390001},
        {"space up", {false, 32, false, false, false, false}, 0x39, KeyMessage::kKeyUp, 0xC0390001},
        {"space held", {true, 32, false, true, false, false}, 0x39, KeyMessage::kKeyDown, 0x40390001},
        {"Alt+F", {true, 70, false, false, true, false}, 0x21, KeyMessage::kSysKeyDown, 0x20210001},
        {"Alt+F up", {false, 70, false, false, true, false}, 0x21, KeyMessage::kSysKeyUp, 0xE0210001},
        {"Ctrl+Alt+F", {true, 70, false, false, true, true}, 0x21, KeyMessage::kKeyDown, 0x20210001},
        {"F10", {true, 121, false, false, false, false}, 0x44, KeyMessage::kSysKeyDown, 0x00440001},
        {"Ctrl+F10", {true, 121, false, false, false, true}, 0x44, KeyMessage::kSysKeyDown, 0x00440001},
        {"right Ctrl", {true, 0x11, true, false, false, true}, 0x1D, KeyMessage::kKeyDown, 0x011D0001},
        // Only the scan code's low 8 bits fit.
        {"wide scan code", {true, 65, false, false, false, false}, 0xE01E, KeyMessage::kKeyDown, 0x001E0001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keyMessageFor(c.key), c.message);
        EXPECT_EQ(keyMessageLParam(c.key, c.scanCode), c.lParam);
    }
}

#ifdef _WIN32

// A host's window with the browser's window inside, as the editor's view makes them; the host's
// is a message-only window, so that no window shows.
class HostKeysWin32 : public ::testing::Test {
protected:
    void SetUp() override {
        host = CreateWindowExW(0, L"STATIC", L"host", 0, 0, 0, 200, 200, HWND_MESSAGE, nullptr, nullptr, nullptr);
        ASSERT_TRUE(host) << GetLastError();
        browser = CreateWindowExW(0, L"STATIC", L"browser", WS_CHILD, 0, 0, 100, 100, host, nullptr,
                                  nullptr, nullptr);
        // Wine without a display makes no child windows.
        if (!browser) GTEST_SKIP() << "no child window: " << GetLastError();
    }
    void TearDown() override {
        if (host) DestroyWindow(host);
    }
    HWND host = nullptr, browser = nullptr;
};

TEST_F(HostKeysWin32, AStrokeIsPostedToTheHostWindow) {
    struct Case {
        HostKeyStroke key;
        UINT message;
    };
    const Case cases[] = {{{true, 32, false, false, false, false}, WM_KEYDOWN},
                          {{false, 32, false, false, false, false}, WM_KEYUP},
                          {{true, 70, false, false, true, false}, WM_SYSKEYDOWN},
                          {{false, 121, false, false, false, false}, WM_SYSKEYUP}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.keyCode);
        ASSERT_TRUE(forwardKeyToHostWindow(browser, c.key));
        MSG msg{};
        ASSERT_TRUE(PeekMessageW(&msg, host, 0, 0, PM_REMOVE));
        EXPECT_EQ(msg.message, c.message);
        EXPECT_EQ(msg.wParam, c.key.keyCode);
        const UINT scanCode = MapVirtualKeyW(c.key.keyCode, MAPVK_VK_TO_VSC);
        EXPECT_EQ(static_cast<uint32_t>(msg.lParam), keyMessageLParam(c.key, scanCode));
    }
}

TEST_F(HostKeysWin32, AWindowWithoutAHostAroundItIsFalse) {
    EXPECT_FALSE(forwardKeyToHostWindow(nullptr, {true, 32}));
    // A top-level window: its parent is the desktop.
    const HWND topLevel = CreateWindowExW(0, L"STATIC", L"top", WS_OVERLAPPEDWINDOW, 0, 0, 200, 200, nullptr, nullptr,
                                          nullptr, nullptr);
    if (topLevel) {
        EXPECT_FALSE(forwardKeyToHostWindow(topLevel, {true, 32}));
        DestroyWindow(topLevel);
    }
    MSG msg{};
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE));
}

#else

TEST(KeyMessages, VirtualKeysMapToTheirKeysyms) {
    struct Case {
        uint32_t keyCode;
        bool extended;
        unsigned long keysym;
    };
    const Case cases[] = {
        {0x20, false, XK_space},  {0x41, false, XK_a},         {0x5A, false, XK_z},       {0x30, false, XK_0},
        {0x39, false, XK_9},      {0x60, false, XK_KP_0},      {0x69, false, XK_KP_9},    {0x70, false, XK_F1},
        {0x79, false, XK_F10},    {0x87, false, XK_F24},       {0x0D, false, XK_Return},  {0x0D, true, XK_KP_Enter},
        {0x11, false, XK_Control_L}, {0x11, true, XK_Control_R}, {0x12, true, XK_Alt_R}, {0x25, false, XK_Left},
        {0x2E, false, XK_Delete}, {0xBD, false, XK_minus},     {0x1B, false, XK_Escape},  {0x08, false, XK_BackSpace},
        // No keysym: mouse buttons, unassigned and OEM-specific codes.
        {0x01, false, 0},         {0x07, false, 0},            {0x88, false, 0},          {0xFE, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyCode);
        EXPECT_EQ(keysymForVirtualKey(c.keyCode, c.extended), c.keysym);
    }
}

class HostKeysX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!x.available()) GTEST_SKIP() << "Xvfb is not available";
        host = x.window();
        browser = x.window(host);
        XSelectInput(x.connection(), host, KeyPressMask | KeyReleaseMask);
        XSync(x.connection(), False);
    }
    static void* handle(Window w) { return reinterpret_cast<void*>(static_cast<uintptr_t>(w)); }

    XvfbDisplay x;
    Window host = None, browser = None;
};

TEST_F(HostKeysX11, AStrokeReachesTheHostWindowAsAPressAndARelease) {
    ASSERT_TRUE(forwardKeyToHostWindow(handle(browser), {true, 32, false, false, false, false}));
    ASSERT_TRUE(forwardKeyToHostWindow(handle(browser), {false, 70, false, false, true, true}));
    XEvent press{}, release{};
    ASSERT_TRUE(x.nextEvent(press));
    ASSERT_TRUE(x.nextEvent(release));
    EXPECT_EQ(press.type, KeyPress);
    EXPECT_EQ(press.xkey.window, host);
    EXPECT_TRUE(press.xkey.send_event);
    EXPECT_EQ(press.xkey.keycode, XKeysymToKeycode(x.connection(), XK_space));
    EXPECT_EQ(press.xkey.state, 0u);
    EXPECT_EQ(release.type, KeyRelease);
    EXPECT_EQ(release.xkey.keycode, XKeysymToKeycode(x.connection(), XK_f));
    EXPECT_EQ(release.xkey.state, unsigned(Mod1Mask | ControlMask));
}

TEST_F(HostKeysX11, NoHostWindowNoDisplayOrNoKeyIsFalse) {
    // A window straight below the root has no host around it.
    EXPECT_FALSE(forwardKeyToHostWindow(handle(host), {true, 32}));
    EXPECT_FALSE(forwardKeyToHostWindow(nullptr, {true, 32}));
    EXPECT_FALSE(forwardKeyToHostWindow(handle(browser), {true, 0x07}));
    // A window that is gone: the server's error is caught, the process goes on.
    const Window gone = x.window(host);
    XDestroyWindow(x.connection(), gone);
    XSync(x.connection(), False);
    EXPECT_FALSE(forwardKeyToHostWindow(handle(gone), {true, 32}));
    {
        ScopedEnv noDisplay("DISPLAY", nullptr);
        EXPECT_FALSE(forwardKeyToHostWindow(handle(browser), {true, 32}));
    }
    EXPECT_TRUE(forwardKeyToHostWindow(handle(browser), {true, 32}));
}

TEST(ChildProcess, TheOutcomeOfAProgramThatEndsWithinTheWait) {
    FakeDesktop desktop;
    desktop.program("good", 0);
    desktop.program("bad", 3);
    EXPECT_EQ(runChild({"good", "a"}, std::chrono::seconds(5)), ChildOutcome::kSucceeded);
    EXPECT_EQ(runChild({"bad"}, std::chrono::seconds(5)), ChildOutcome::kFailed);
    EXPECT_EQ(runChild({"missing"}, std::chrono::seconds(5)), ChildOutcome::kNotStarted);
    EXPECT_EQ(runChild({}, std::chrono::seconds(5)), ChildOutcome::kNotStarted);
    EXPECT_EQ(desktop.calls("good"), (std::vector<std::vector<std::string>>{{"a"}}));
}

TEST(ChildProcess, ArgumentsReachTheProgramAsTheyAreAndNoShellReadsThem) {
    FakeDesktop desktop;
    desktop.program("echo-args", 0);
    const std::vector<std::string> hostile = {"$(touch pwned)", "`touch pwned`", "a'b\"c", "x; touch pwned",
                                              "line\nbreak", "*", "", "-n"};
    std::vector<std::string> argv = {"echo-args"};
    argv.insert(argv.end(), hostile.begin(), hostile.end());
    EXPECT_EQ(runChild(argv, std::chrono::seconds(5)), ChildOutcome::kSucceeded);
    EXPECT_EQ(desktop.calls("echo-args"), (std::vector<std::vector<std::string>>{hostile}));
    EXPECT_FALSE(std::filesystem::exists(desktop.programs() / "pwned"));
    EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST(ChildProcess, TheHostsDescriptorsStayTheHosts) {
    FakeDesktop desktop;
    const int fd = open("/dev/null", O_RDONLY);  // inherited by a plain fork and exec
    ASSERT_GE(fd, 3);
    desktop.program("check-fd", 0, "[ -e /proc/$$/fd/" + std::to_string(fd) + " ] && exit 9");
    EXPECT_EQ(runChild({"check-fd"}, std::chrono::seconds(5)), ChildOutcome::kSucceeded);
    close(fd);
}

TEST(ChildProcess, AChildStillRunningIsReapedByALaterCall) {
    FakeDesktop desktop;
    desktop.program("slow", 0, "/bin/sleep 0.3");
    desktop.program("quick", 0);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(runChild({"slow"}, std::chrono::milliseconds(20)), ChildOutcome::kRunning);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(250));
    // Later calls reap it once it has ended: no child is left, running or a zombie. Looked at
    // without reaping (WNOWAIT), so that only runChild reaps.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool childrenLeft = true;
    while (childrenLeft && std::chrono::steady_clock::now() < giveUp) {
        EXPECT_EQ(runChild({"quick"}, std::chrono::seconds(5)), ChildOutcome::kSucceeded);
        siginfo_t info{};
        childrenLeft = waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 || errno != ECHILD;
        if (childrenLeft) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(childrenLeft);
    EXPECT_EQ(desktop.calls("slow").size(), 1u);
}

TEST(DesktopShell, ALinkGoesToTheOpenerAndItsFailureIsFalse) {
    FakeDesktop desktop;
    EXPECT_FALSE(openUrlWithDesktop("https://example.com/"));  // no opener at all
    desktop.program("xdg-open", 0);
    EXPECT_TRUE(openUrlWithDesktop("https://example.com/a?b=c&d"));
    EXPECT_EQ(desktop.calls("xdg-open", 1), (std::vector<std::vector<std::string>>{{"https://example.com/a?b=c&d"}}));
    // Never taken for an option of the opener.
    EXPECT_FALSE(openUrlWithDesktop("--help"));
    desktop.program("xdg-open", 4);
    EXPECT_FALSE(openUrlWithDesktop("https://example.com/"));
}

TEST(DesktopShell, AFileIsShownByTheFileManagerOverTheBusAsOneEscapedUri) {
    FakeDesktop desktop;
    desktop.program("gdbus", 0);
    desktop.program("xdg-open", 0);
    const std::string path = "/home/u/Documents/BrevaneQZ/reports/it's $HOME `x`, 50%\nnew.txt";
    EXPECT_TRUE(revealFileWithDesktop(path));
    const std::string uri = "file:///home/u/Documents/BrevaneQZ/reports/it%27s%20%24HOME%20%60x%60%2C%2050%25%0Anew.txt";
    EXPECT_EQ(desktop.calls("gdbus", 1),
              (std::vector<std::vector<std::string>>{{"call", "--session", "--timeout", "10", "--dest",
                                                      "org.freedesktop.FileManager1", "--object-path",
                                                      "/org/freedesktop/FileManager1", "--method",
                                                      "org.freedesktop.FileManager1.ShowItems", "['" + uri + "']",
                                                      "''"}}));
    EXPECT_TRUE(desktop.calls("xdg-open").empty());
}

TEST(DesktopShell, WithoutGdbusDbusSendCarriesTheCall) {
    FakeDesktop desktop;
    desktop.program("dbus-send", 0);
    EXPECT_TRUE(revealFileWithDesktop("/r/a,b.txt"));
    EXPECT_EQ(desktop.calls("dbus-send", 1),
              (std::vector<std::vector<std::string>>{
                  {"--session", "--print-reply", "--reply-timeout=10000", "--dest=org.freedesktop.FileManager1",
                   "--type=method_call", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems",
                   "array:string:file:///r/a%2Cb.txt", "string:"}}));
}

TEST(DesktopShell, WithoutAFileManagerTheFolderOpens) {
    struct Case {
        const char* name;
        int gdbus;  // -1: no gdbus
        int opener; // -1: no xdg-open
        bool result;
        bool folderOpened;
    };
    const Case cases[] = {
        {"the bus call fails", 1, 0, true, true},
        {"no bus tool", -1, 0, true, true},
        {"nothing answers", 1, 3, false, true},
        {"no program at all", -1, -1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDesktop desktop;
        if (c.gdbus >= 0) desktop.program("gdbus", c.gdbus);
        if (c.opener >= 0) desktop.program("xdg-open", c.opener);
        EXPECT_EQ(revealFileWithDesktop("/r/f.txt"), c.result);
        const auto opened = desktop.calls("xdg-open", c.folderOpened ? 1 : 0);
        EXPECT_EQ(opened, c.folderOpened ? std::vector<std::vector<std::string>>{{"/r/"}}
                                         : std::vector<std::vector<std::string>>{});
    }
}

TEST(DesktopShell, ARelativePathIsRefusedWithoutStartingAnything) {
    FakeDesktop desktop;
    desktop.program("gdbus", 0);
    desktop.program("xdg-open", 0);
    EXPECT_FALSE(revealFileWithDesktop(""));
    EXPECT_FALSE(revealFileWithDesktop("reports/f.txt"));
    EXPECT_FALSE(revealFileWithDesktop("-x"));
    EXPECT_TRUE(desktop.calls("gdbus").empty());
    EXPECT_TRUE(desktop.calls("xdg-open").empty());
}

#endif

}  // namespace
}  // namespace BrevaneQZ::Testing

// The Windows browser over a fake WebView2 runtime: a stub EmbeddedBrowserWebView.dll, found
// through the runtime's registry entry as on a real machine, hands the environment request to
// fake environment, controller and web view objects written against our own declarations. Wine
// has no WebView2 runtime, so the real browser is never started here.

#include "platform/browser.h"
#include "platform/display.h"
#include "platform/webview2_interfaces.h"
#include "platform/webview2_runtime.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace BrevaneQZ::Platform {
namespace {

using namespace WebView2;

// The tests write the value EBWebView under this key in HKEY_CURRENT_USER, and
// webView2RuntimeDll() derives the library's path from it.
constexpr wchar_t kClientStateKey[] =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

std::string utf8(const std::wstring& text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

// COM hands strings out in memory that the receiver frees with CoTaskMemFree, so the fakes must
// allocate with its counterpart and not with new. The copy includes the terminator.
LPWSTR comString(const std::wstring& text) {
    auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    std::copy(text.c_str(), text.c_str() + text.size() + 1, out);
    return out;
}

// Base of the fakes: answers for IUnknown and the one interface it is given, and counts references
// without acting on them. The count starts at 1 for the test's own hold, so a browser that gives
// back what it took leaves it at 1.
template <class Interface, const GUID& interfaceId>
class Fake : public Interface {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, interfaceId)) {
            *object = this;
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    // Reaching 0 deletes nothing, because the fakes are members or locals of the tests.
    ULONG STDMETHODCALLTYPE Release() override { return --references; }  // owned by the test
    std::atomic<ULONG> references{1};
};

// Each setting is an optional so that a setting never touched differs from one switched off: a
// check against false fails if the browser did not make the call.
struct FakeSettings final : Fake<ICoreWebView2Settings, IID_ICoreWebView2Settings> {
    HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL v) override { return set(webMessages, v); }
    HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL v) override { return set(statusBar, v); }
    HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override { return set(devTools, v); }
    HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL v) override { return set(contextMenus, v); }
    HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL v) override { return set(hostObjects, v); }
    HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL v) override { return set(zoomControl, v); }
    static HRESULT set(std::optional<bool>& field, BOOL v) {
        // BOOL is an int, and any value other than 0 counts as true.
        field = v != FALSE;
        return S_OK;
    }
    std::optional<bool> webMessages, statusBar, devTools, contextMenus, hostObjects, zoomControl;
};

// The test passes this to a handler and afterwards reads `cancelled`, which stays false unless the
// handler calls put_Cancel().
struct FakeNavigationArgs final : Fake<ICoreWebView2NavigationStartingEventArgs,
                                       IID_ICoreWebView2NavigationStartingEventArgs> {
    explicit FakeNavigationArgs(std::wstring u) : uri(std::move(u)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
        *out = comString(uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override {
        cancelled = v != FALSE;
        return S_OK;
    }
    std::wstring uri;
    bool cancelled = false;
};

// As with navigation, the answer is read from the flag after the handler has returned.
struct FakeNewWindowArgs final : Fake<ICoreWebView2NewWindowRequestedEventArgs,
                                      IID_ICoreWebView2NewWindowRequestedEventArgs> {
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override {
        handled = v != FALSE;
        return S_OK;
    }
    bool handled = false;
};

// An empty `message` plays a page that posted something other than a string; the source can be
// read in either case.
struct FakeMessageArgs final : Fake<ICoreWebView2WebMessageReceivedEventArgs,
                                    IID_ICoreWebView2WebMessageReceivedEventArgs> {
    FakeMessageArgs(std::optional<std::wstring> m, std::wstring s) : message(std::move(m)), source(std::move(s)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
        *out = comString(source);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
        if (!message) {
            *out = nullptr;
            return E_INVALIDARG;  // the page posted something other than a string
        }
        *out = comString(*message);
        return S_OK;
    }
    std::optional<std::wstring> message;
    std::wstring source;
};

// The kind is a plain number, so a test can also pass values for which it has no named constant.
struct FakeProcessFailedArgs final : Fake<ICoreWebView2ProcessFailedEventArgs,
                                          IID_ICoreWebView2ProcessFailedEventArgs> {
    explicit FakeProcessFailedArgs(int32_t k) : kind(k) {}
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(int32_t* out) override {
        *out = kind;
        return S_OK;
    }
    int32_t kind;
};

// Plays the web view: it logs navigations and scripts in the order they arrive and keeps one
// handler for each event. A test plays the runtime by invoking the handler in a slot itself.
struct FakeWebView final : Fake<ICoreWebView2, IID_ICoreWebView2> {
    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
        // An interface handed out carries a reference for the receiver; the test of closing checks
        // that this one comes back.
        settings.AddRef();
        *out = &settings;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        calls.push_back("navigate " + utf8(uri));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                     EventRegistrationToken* token) override {
        return add(navigation, h, token, 1);
    }
    HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override {
        return remove(navigation, token);
    }
    HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                          EventRegistrationToken* token) override {
        return add(frameNavigation, h, token, 2);
    }
    HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken token) override {
        return remove(frameNavigation, token);
    }
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
        calls.push_back("add script " + utf8(script));
        // The completion runs inside the call, where the real runtime would answer later. The
        // reference held around Invoke() keeps the handler alive even if it drops its own during
        // the call.
        handler->AddRef();
        handler->Invoke(S_OK, L"script-1");
        handler->Release();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
        calls.push_back("execute " + utf8(script));
        // A caller that does not want the script's result may pass no handler.
        if (handler) handler->Invoke(S_OK, L"null");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                     EventRegistrationToken* token) override {
        return add(message, h, token, 3);
    }
    HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override {
        return remove(message, token);
    }
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                                EventRegistrationToken* token) override {
        return add(processFailed, h, token, 5);
    }
    HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) override {
        return remove(processFailed, token);
    }
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                     EventRegistrationToken* token) override {
        return add(newWindow, h, token, 4);
    }
    HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override {
        return remove(newWindow, token);
    }

    // Takes a reference as the real runtime does, so the browser may release its own at once. The
    // slot holds a single handler: a second registration without a removal would overwrite the
    // first and leak its reference.
    template <class H>
    HRESULT add(H*& slot, H* handler, EventRegistrationToken* token, int64_t id) {
        handler->AddRef();
        slot = handler;
        token->value = id;
        return S_OK;
    }
    // The slot already tells which event is meant, so the token is not looked at. The removal is
    // counted even if the slot was empty.
    template <class H>
    HRESULT remove(H*& slot, EventRegistrationToken) {
        if (slot) slot->Release();
        slot = nullptr;
        ++removed;
        return S_OK;
    }

    FakeSettings settings;
    // The slots are null until the browser registers, so tests assert on them before they invoke.
    ICoreWebView2NavigationStartingEventHandler* navigation = nullptr;
    ICoreWebView2NavigationStartingEventHandler* frameNavigation = nullptr;
    ICoreWebView2WebMessageReceivedEventHandler* message = nullptr;
    ICoreWebView2NewWindowRequestedEventHandler* newWindow = nullptr;
    ICoreWebView2ProcessFailedEventHandler* processFailed = nullptr;
    std::vector<std::string> calls;
    int removed = 0;
};

// Keeps the last value of each property for the test to read. Close() just sets a flag, so the
// state can still be inspected after the browser is gone.
struct FakeController final : Fake<ICoreWebView2Controller, IID_ICoreWebView2Controller> {
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
        visible = v != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
        bounds = r;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_ZoomFactor(double z) override {
        zoom = z;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        closed = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
        // Counted for the receiver, like the settings.
        webView.AddRef();
        *out = &webView;
        return S_OK;
    }
    FakeWebView webView;
    // Starts hidden, so a true value shows that the browser made the page visible itself.
    bool visible = false, closed = false;
    RECT bounds{};
    double zoom = 0.0;
};

struct FakeEnvironment final : Fake<ICoreWebView2Environment, IID_ICoreWebView2Environment> {
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        controllerParent = parent;
        // The controller arrives before this call returns. The handler is borrowed from the caller
        // and not kept, so it needs no reference here.
        return handler->Invoke(S_OK, &controller);
    }
    FakeController controller;
    // Null also tells that no controller was ever asked for.
    HWND controllerParent = nullptr;
};

// What the stub DLL was asked, and how it answers.
struct FakeRuntime {
    bool deferEnvironment = false;  // keep the completion handler instead of calling it
    HRESULT createResult = S_OK;
    // Empty until the factory is called, so comparing it with true also proves that the call took
    // place.
    std::optional<bool> flag;
    int runtimeKind = -1;
    std::wstring userDataFolder;
    bool optionsGiven = false;
    // Holds a reference of its own, which the test that sets deferEnvironment has to release.
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* deferred = nullptr;
    FakeEnvironment environment;
};
// The factory is a plain function without a context argument, so it finds the current test's fake
// through this pointer. It is set in SetUp() and cleared in TearDown(); the factory dereferences
// it unchecked.
FakeRuntime* runtime = nullptr;

// Stands behind the stub DLL's entry point. It records the arguments before it decides on an
// answer, so they can be read even when the call fails.
HRESULT STDAPICALLTYPE fakeCreateEnvironment(bool flag, int kind, LPCWSTR folder, IUnknown* options,
                                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    runtime->flag = flag;
    runtime->runtimeKind = kind;
    // A std::wstring must not be built from a null pointer.
    runtime->userDataFolder = folder ? folder : L"";
    runtime->optionsGiven = options != nullptr;
    // Fails through the return value; the handler is not called in this case.
    if (FAILED(runtime->createResult)) return runtime->createResult;
    if (runtime->deferEnvironment) {
        // The handler has to outlive this call, and perhaps the browser that made it.
        handler->AddRef();
        runtime->deferred = handler;
        return S_OK;
    }
    // Environment and controller are both delivered inside this call, so a browser over the fake
    // is ready when createBrowser() returns, without a message loop.
    return handler->Invoke(S_OK, &runtime->environment);
}

struct RecordingClient final : BrowserClient {
    void browserReady() override { ++ready; }
    // The views are copied into strings, since they need not last beyond the call.
    void browserMessage(std::string_view m, std::string_view s) override { messages.emplace_back(m, s); }
    void browserLost() override { ++lost; }
    int ready = 0, lost = 0;
    std::vector<std::pair<std::string, std::string>> messages;
};

// Reads at most 511 characters. The zeroed buffer makes a window without text, or a failed call,
// give an empty string.
std::wstring windowText(void* window) {
    wchar_t text[512] = {};
    GetWindowTextW(static_cast<HWND>(window), text, 512);
    return text;
}

// Gives each test a parent window, a fresh fake runtime and a registry entry it may change. The
// user's own entry is saved before it is removed and put back at the end, so a real runtime on the
// machine stays registered.
class WindowsBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        runtimeFolder = std::filesystem::path(temp) / L"brevaneqz-webview2-test";
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kClientStateKey, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
            wchar_t value[MAX_PATH];
            // Counted in bytes, as the registry functions expect, not in characters.
            DWORD size = sizeof(value);
            if (RegGetValueW(key, nullptr, L"EBWebView", RRF_RT_REG_SZ, nullptr, value, &size) == ERROR_SUCCESS)
                savedValue = value;
            RegCloseKey(key);
        }
        // Each test starts without this entry. webView2RuntimeDll() may still find a runtime
        // elsewhere, which is why the test of the missing runtime asks machineHasRuntime() first.
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kClientStateKey, L"EBWebView");
        parent = CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW, 0, 0, 1200, 800, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
        // A failure here skips the test's body but not TearDown(), which therefore checks
        // `parent`.
        ASSERT_NE(parent, nullptr);
        runtime = &fake;
    }
    void TearDown() override {
        // The browser goes first: its window is a child of `parent`, and its closing calls into
        // the fake objects.
        browser.reset();
        if (parent) DestroyWindow(parent);
        // Without a saved value the entry is deleted, or a test's stub would stay registered for
        // this user.
        if (savedValue)
            RegSetKeyValueW(HKEY_CURRENT_USER, kClientStateKey, L"EBWebView", REG_SZ, savedValue->c_str(),
                            static_cast<DWORD>((savedValue->size() + 1) * sizeof(wchar_t)));
        else
            RegDeleteKeyValueW(HKEY_CURRENT_USER, kClientStateKey, L"EBWebView");
        runtime = nullptr;
    }

    void registerRuntime(const std::filesystem::path& folder) {
        const std::wstring value = folder.wstring();
        // The size is in bytes and includes the terminator: a path of 3 characters is written as 8
        // bytes.
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kClientStateKey, L"EBWebView", REG_SZ, value.c_str(),
                                  static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }

    // The stub DLL where the runtime keeps EmbeddedBrowserWebView.dll, registered as the runtime.
    void installStubRuntime() {
        // Follows the runtime's own layout below the registered folder, so the browser finds the
        // stub by the same path it would build for the real library.
        const auto dll = runtimeFolder / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll";
        std::filesystem::create_directories(dll.parent_path());
        // Loaded once per test program: the browser keeps the runtime loaded for good.
        if (!std::filesystem::exists(dll))
            std::filesystem::copy_file(std::filesystem::path(WEBVIEW2_STUB).make_preferred(), dll, std::filesystem::copy_options::overwrite_existing);
        registerRuntime(runtimeFolder);
        // Never freed, so the browser's own load of this path gets the same module, with the
        // factory installed below still in place.
        HMODULE module = LoadLibraryW(dll.c_str());
        ASSERT_NE(module, nullptr);
        auto install = reinterpret_cast<void (*)(CreateEnvironmentFunction)>(
            reinterpret_cast<void*>(GetProcAddress(module, "setFakeEnvironmentFactory")));
        ASSERT_NE(install, nullptr);
        // Has to come before create(), because the browser asks for its environment while it is
        // being created.
        install(&fakeCreateEnvironment);
    }

    bool machineHasRuntime() const { return !webView2RuntimeDll().empty(); }

    // The client is passed by reference and must outlive the browser.
    void create(BrowserOptions options = {}) { browser = createBrowser(parent, nullptr, options, client); }

    // A browser over the fake runtime, ready, with the page navigated.
    void createReadyBrowser() {
        installStubRuntime();
        create();
        // A failed assertion leaves just this helper, not the test that called it.
        ASSERT_NE(browser, nullptr);
        // Exactly 1 needs a fresh client: a test that calls this repeatedly has to reset it in
        // between.
        ASSERT_EQ(client.ready, 1);
        browser->navigate("file:///C:/Plugins/BrevaneQZ.vst3/Contents/Resources/index.html", "startup();");
    }

    FakeWebView& webView() { return fake.environment.controller.webView; }
    FakeController& controller() { return fake.environment.controller; }

    std::filesystem::path runtimeFolder;
    std::optional<std::wstring> savedValue;
    HWND parent = nullptr;
    // The fake and the client are declared before the browser, so they are destroyed after it even
    // if TearDown() did not reset it.
    FakeRuntime fake;
    RecordingClient client;
    std::unique_ptr<Browser> browser;
};

TEST_F(WindowsBrowser, TheWindowOfClassWebviewLiesInTheHostsWindow) {
    // No stub is installed: the window and its size are expected whatever runtime is found.
    create({800, 500, 1.0});
    ASSERT_NE(browser, nullptr);
    HWND window = FindWindowExW(parent, nullptr, L"webview", nullptr);
    EXPECT_EQ(window, browser->windowHandle());
    RECT area{};
    // A client area starts at 0,0, so right and bottom are its width and height.
    GetClientRect(window, &area);
    EXPECT_EQ(area.right, 800);
    EXPECT_EQ(area.bottom, 500);
    browser->resize(900, 600);
    GetClientRect(window, &area);
    EXPECT_EQ(area.right, 900);
    EXPECT_EQ(area.bottom, 600);
    browser.reset();
    EXPECT_EQ(FindWindowExW(parent, nullptr, L"webview", nullptr), nullptr) << "closing leaves no window behind";
}

TEST_F(WindowsBrowser, NoParentWindowGivesNoBrowser) {
    EXPECT_EQ(createBrowser(nullptr, nullptr, {}, client), nullptr);
}

TEST_F(WindowsBrowser, WithoutARuntimeTheWindowShowsANotice) {
    // Removing the user's entry does not hide a runtime installed another way, and with one this
    // test would start a real browser.
    if (machineHasRuntime()) GTEST_SKIP() << "this machine has a WebView2 runtime installed";
    EXPECT_TRUE(webView2RuntimeDll().empty());
    create();
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(utf8(windowText(browser->windowHandle())), kNoRuntimeNotice);
    // Without a web view both calls must simply do nothing. The client hears neither that the
    // browser is ready nor that it was lost, since it never began.
    browser->navigate("file:///C:/index.html", "startup();");
    browser->evaluateScript("x();");
    EXPECT_EQ(client.ready, 0);
    EXPECT_EQ(client.lost, 0);
}

TEST_F(WindowsBrowser, ARegisteredRuntimeWhoseLibraryIsMissingGivesTheNotice) {
    // The path is built from the registry entry without a look at the disk, so it is returned even
    // though no such file exists. The notice then comes from the failed load.
    registerRuntime(runtimeFolder / L"no-such-version");
    EXPECT_EQ(webView2RuntimeDll(),
              (runtimeFolder / L"no-such-version").wstring() + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll");
    create();
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(utf8(windowText(browser->windowHandle())), kNoRuntimeNotice);
    EXPECT_EQ(client.ready, 0);
}

TEST_F(WindowsBrowser, TheRuntimeIsCalledAsTheLoaderCallsIt) {
    installStubRuntime();
    // A scale other than 1 keeps the zoom apart from the size in the checks below.
    create({800, 500, 1.5});
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(fake.flag, true);
    EXPECT_EQ(fake.runtimeKind, kInstalledRuntime);
    EXPECT_FALSE(fake.optionsGiven);
    const std::filesystem::path folder = fake.userDataFolder;
    EXPECT_EQ(folder.filename(), L"WebView2");
    EXPECT_EQ(folder.parent_path().filename(), L"BrevaneQZ");
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    // The folder given to the runtime must already exist and be the one the browser reports
    // elsewhere.
    EXPECT_EQ(folder, webView2UserDataFolder());

    // The page belongs in the browser's own window, not directly in the host's.
    EXPECT_EQ(fake.environment.controllerParent, browser->windowHandle());
    EXPECT_EQ(client.ready, 1);
    const auto& settings = webView().settings;
    // Messages are the page's way to reach the client, so this is the one setting expected to be
    // on.
    EXPECT_EQ(settings.webMessages, true);
    EXPECT_EQ(settings.devTools, false);
    EXPECT_EQ(settings.hostObjects, false);
    EXPECT_EQ(settings.zoomControl, false);
    EXPECT_EQ(settings.contextMenus, false);
    EXPECT_EQ(settings.statusBar, false);
    EXPECT_TRUE(controller().visible);
    // The scale goes to the zoom factor alone: at 1.5 the bounds stay 800 by 500 and are not
    // enlarged to 1200 by 750.
    EXPECT_EQ(controller().zoom, 1.5);
    EXPECT_EQ(controller().bounds.right, 800);
    EXPECT_EQ(controller().bounds.bottom, 500);
}

TEST_F(WindowsBrowser, TheStartupScriptIsInPlaceBeforeThePageLoads) {
    createReadyBrowser();
    // The whole log is compared, so an extra call fails the test as well as a wrong order. The
    // script has to be added first, or the page could run without it.
    const std::vector<std::string> expected = {
        "add script startup();", "navigate file:///C:/Plugins/BrevaneQZ.vst3/Contents/Resources/index.html"};
    EXPECT_EQ(webView().calls, expected);
}

TEST_F(WindowsBrowser, OnlyThePageMayLoadAndNoWindowOrFrameOpens) {
    createReadyBrowser();
    ASSERT_NE(webView().navigation, nullptr);
    struct Case {
        const wchar_t* uri;
        bool cancelled;
    };
    // The address ending in "index.html/.." begins with the page's full address, so a check that
    // compared just the beginning would let it load.
    for (const Case& c : {Case{L"file:///C:/Plugins/BrevaneQZ.vst3/Contents/Resources/index.html", false},
                          Case{L"https://example.com/", true},
                          Case{L"file:///C:/Plugins/BrevaneQZ.vst3/Contents/Resources/other.html", true},
                          Case{L"file:///C:/Plugins/BrevaneQZ.vst3/Contents/Resources/index.html/..", true},
                          Case{L"about:blank", true}}) {
        FakeNavigationArgs args(c.uri);
        webView().navigation->Invoke(&webView(), &args);
        EXPECT_EQ(args.cancelled, c.cancelled) << utf8(c.uri);
    }
    // Frames report through an event of their own, so the main page's handler would not catch this
    // one.
    FakeNavigationArgs frame(L"https://example.com/frame.html");
    ASSERT_NE(webView().frameNavigation, nullptr);
    webView().frameNavigation->Invoke(&webView(), &frame);
    EXPECT_TRUE(frame.cancelled);
    FakeNewWindowArgs newWindow;
    ASSERT_NE(webView().newWindow, nullptr);
    webView().newWindow->Invoke(&webView(), &newWindow);
    // Marking the request as handled without supplying a window keeps the runtime from opening
    // one.
    EXPECT_TRUE(newWindow.handled);
}

TEST_F(WindowsBrowser, WebMessagesReachTheClientWithTheirSource) {
    createReadyBrowser();
    ASSERT_NE(webView().message, nullptr);
    const std::wstring page = L"file:///C:/Plugins/BrevaneQZ.vst3/Contents/Resources/index.html";
    // The two characters outside ASCII check the conversion: U+00E9 becomes the bytes C3 A9 and
    // U+4E2D becomes E4 B8 AD.
    FakeMessageArgs call(L"{\"id\":1,\"method\":\"f\",\"params\":[\"\u00e9\u4e2d\"]}", page);
    webView().message->Invoke(&webView(), &call);
    // The fake answers E_INVALIDARG and a null string here, which the browser must not pass on as
    // an empty message.
    FakeMessageArgs notAString(std::nullopt, page);
    webView().message->Invoke(&webView(), &notAString);
    ASSERT_EQ(client.messages.size(), 1u) << "a message that is no string is dropped";
    EXPECT_EQ(client.messages[0].first, "{\"id\":1,\"method\":\"f\",\"params\":[\"\xc3\xa9\xe4\xb8\xad\"]}");
    EXPECT_EQ(client.messages[0].second, utf8(page));
}

TEST_F(WindowsBrowser, ThePageIsKnownInTheRuntimesEscapedSpelling) {
    // Built by hand because createReadyBrowser() navigates to a page whose address needs no
    // escaping.
    installStubRuntime();
    create();
    ASSERT_EQ(client.ready, 1);
    const std::string page = "file:///C:/Program Files/Common Files/VST3/Br\xc3\xa9vane.vst3/Contents/Resources/index.html";
    browser->navigate(page, "startup();");
    // The same address as the runtime spells it: a space becomes %20, and the two UTF-8 bytes of
    // the accented letter become %C3%A9.
    const std::wstring escaped =
        L"file:///C:/Program%20Files/Common%20Files/VST3/Br%C3%A9vane.vst3/Contents/Resources/index.html";
    struct Case {
        std::wstring uri;
        bool cancelled;
    };
    // A fragment such as #meters stays within the page and is allowed; a query such as ?x=1 counts
    // as another address and is refused.
    for (const Case& c : {Case{escaped, false}, Case{escaped + L"#meters", false},
                          Case{L"file:///C:/Program%20Files/Common%20Files/VST3/Other.vst3/Contents/Resources/index.html",
                               true},
                          Case{escaped + L"?x=1", true}}) {
        FakeNavigationArgs args(c.uri);
        webView().navigation->Invoke(&webView(), &args);
        EXPECT_EQ(args.cancelled, c.cancelled) << utf8(c.uri);
    }
    FakeMessageArgs call(L"{}", escaped);
    webView().message->Invoke(&webView(), &call);
    // A foreign source is still delivered, so it is left to the client to judge a message by its
    // source.
    FakeMessageArgs foreign(L"{}", L"https://example.com/");
    webView().message->Invoke(&webView(), &foreign);
    ASSERT_EQ(client.messages.size(), 2u);
    EXPECT_EQ(client.messages[0].second, page) << "the page's source in the caller's spelling";
    EXPECT_EQ(client.messages[1].second, "https://example.com/") << "any other source as it came";
}

TEST_F(WindowsBrowser, AProcessThatExitsLosesTheBrowser) {
    struct Case {
        int32_t kind;
        bool lost;
    };
    for (const Case& c : {Case{kBrowserProcessExited, true}, Case{kRenderProcessExited, true},
                          Case{2 /* unresponsive */, false}, Case{3 /* a frame's process */, false}}) {
        SCOPED_TRACE(c.kind);
        // The fixture is shared by the cases, so what the last one left in the client and the
        // controller is cleared. The assignment keeps the client's address.
        client = {};
        fake.environment.controller.visible = false;
        createReadyBrowser();
        ASSERT_NE(webView().processFailed, nullptr);
        FakeProcessFailedArgs args(c.kind);
        webView().processFailed->Invoke(&webView(), &args);
        EXPECT_EQ(client.lost, c.lost ? 1 : 0);
        // Starting from false, a true value means the page was shown and stayed; after a loss it
        // must be hidden again so that the notice can be seen.
        EXPECT_EQ(controller().visible, !c.lost);
        EXPECT_EQ(windowText(browser->windowHandle()).empty(), !c.lost) << "a lost browser leaves a notice";
        // Closed before the next case, since create() builds the new browser before it drops the
        // old one. The old one's removals would then empty the slots the new one had just filled.
        browser.reset();
    }
}

TEST_F(WindowsBrowser, ScriptsSizeAndScaleReachTheBrowser) {
    createReadyBrowser();
    browser->evaluateScript("window._rpc[1].resolve(true); delete window._rpc[1]");
    // The script must arrive unchanged and as the latest call, after those of the start.
    EXPECT_EQ(webView().calls.back(), "execute window._rpc[1].resolve(true); delete window._rpc[1]");
    browser->resize(1300, 700);
    EXPECT_EQ(controller().bounds.right, 1300);
    EXPECT_EQ(controller().bounds.bottom, 700);
    // The editor view sizes the window itself; the browser follows.
    SetWindowPos(static_cast<HWND>(browser->windowHandle()), nullptr, 0, 0, 1000, 650,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // SetWindowPos() sends the size messages before it returns, so the new bounds can be checked
    // without running a message loop.
    EXPECT_EQ(controller().bounds.right, 1000);
    EXPECT_EQ(controller().bounds.bottom, 650);
    browser->setScale(2.0);
    EXPECT_EQ(controller().zoom, 2.0);
}

TEST_F(WindowsBrowser, ANoticeHidesThePage) {
    createReadyBrowser();
    browser->showNotice("the page belongs in Resources");
    EXPECT_FALSE(controller().visible);
    EXPECT_EQ(utf8(windowText(browser->windowHandle())), "the page belongs in Resources");
    // This is the very page that was navigated to and would otherwise be allowed.
    FakeNavigationArgs args(L"file:///C:/Plugins/BrevaneQZ.vst3/Contents/Resources/index.html");
    webView().navigation->Invoke(&webView(), &args);
    EXPECT_TRUE(args.cancelled) << "after a notice no page loads";
}

TEST_F(WindowsBrowser, ClosingReleasesTheRuntimesObjects) {
    createReadyBrowser();
    browser.reset();
    EXPECT_TRUE(controller().closed);
    // One removal for each event the browser registered: navigation, frame navigation, messages,
    // new windows and failed processes.
    EXPECT_EQ(webView().removed, 5);
    // The browser's references to controller, web view and settings must all be returned, leaving
    // the test's own. One left over would keep the real objects alive after closing.
    EXPECT_EQ(controller().references, 1u);
    EXPECT_EQ(webView().references, 1u);
    EXPECT_EQ(webView().settings.references, 1u);
}

TEST_F(WindowsBrowser, ARuntimeAnsweringAfterTheViewClosedFindsNothing) {
    installStubRuntime();
    // Set before create(), which makes the request. The environment then stays outstanding while
    // the browser is closed.
    fake.deferEnvironment = true;
    create();
    ASSERT_NE(fake.deferred, nullptr);
    browser.reset();
    // The handler is still alive through the reference taken by the factory, but its browser is
    // gone. It must accept the late answer without touching it.
    EXPECT_EQ(fake.deferred->Invoke(S_OK, &fake.environment), S_OK);
    // Gives back the reference that fakeCreateEnvironment() took.
    fake.deferred->Release();
    EXPECT_EQ(client.ready, 0);
    // No controller was requested for a window that no longer exists.
    EXPECT_EQ(fake.environment.controllerParent, nullptr);
}

TEST_F(WindowsBrowser, ARuntimeThatFailsToStartLeavesTheNotice) {
    installStubRuntime();
    fake.createResult = E_ACCESSDENIED;
    create();
    // A runtime that fails still gives a browser, whose window then carries the reason.
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(client.ready, 0);
    EXPECT_EQ(utf8(windowText(browser->windowHandle())), "the WebView2 runtime could not start");
}

// Uses the machine's real display, so it checks ranges and agreement rather than fixed numbers,
// and needs none of the fixture's setup.
TEST(WindowsDisplay, TheMonitorsAnswerWithSaneValues) {
    const DisplayInfo pointer = displayUnderPointer();
    EXPECT_TRUE(pointer.found);
    EXPECT_GE(pointer.dpi, 72.0);
    EXPECT_LE(pointer.dpi, 960.0);
    EXPECT_GT(pointer.workAreaWidth, 0);
    EXPECT_GT(pointer.workAreaHeight, 0);

    HWND window = CreateWindowExW(0, L"STATIC", L"editor", WS_OVERLAPPEDWINDOW, 10, 10, 400, 300, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    // Asked while the window still exists; the answer is a copy that stays usable after
    // DestroyWindow().
    const DisplayInfo own = displayOfWindow(window);
    DestroyWindow(window);
    EXPECT_TRUE(own.found);
    // The lower bound is looser than for the pointer's monitor: a dpi of 0 is accepted for a
    // window.
    EXPECT_GE(own.dpi, 0.0);
    EXPECT_LE(own.dpi, 960.0);
    EXPECT_EQ(own.workAreaWidth, pointer.workAreaWidth) << "one monitor here";
    EXPECT_EQ(own.workAreaHeight, pointer.workAreaHeight);
}

}  // namespace
}  // namespace BrevaneQZ::Platform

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
#include <functional>
#include <thread>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace BrevaneQZ::Platform {
namespace {

using namespace WebView2;

// The same path is used below both registry roots. The string value EBWebView in it names the
// runtime's folder.
constexpr wchar_t kClientStateKey[] =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

std::string utf8(const std::wstring& text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

// Strings handed out by a COM method are freed by the caller with CoTaskMemFree, so they must come
// from the matching allocator. The extra character is the terminator, which is copied along.
LPWSTR comString(const std::wstring& text) {
    auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    std::copy(text.c_str(), text.c_str() + text.size() + 1, out);
    return out;
}

// The IUnknown part that the fakes share. The interface's id is a template argument, so one
// QueryInterface serves them all. Counting is real but nothing is ever deleted: the objects are
// plain members or locals of the tests, and the count only shows whether the browser gave back
// what it took.
template <class Interface, const GUID& interfaceId>
class Fake : public Interface {
public:
    // Answers for IUnknown and the fake's own interface with one more reference. Any other id gets
    // null and E_NOINTERFACE, which is how a runtime says that it lacks a feature.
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
    ULONG STDMETHODCALLTYPE Release() override { return --references; }  // owned by the test
    // Starts at 1 for the test's own hold, so a count of 1 after closing means that the browser
    // kept nothing.
    std::atomic<ULONG> references{1};
};

// Records what the browser sets. An empty field means that the setter was never called, which a
// test can tell from an explicit false.
struct FakeSettings final : Fake<ICoreWebView2Settings, IID_ICoreWebView2Settings> {
    HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL v) override { return set(webMessages, v); }
    HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL v) override { return set(statusBar, v); }
    HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override { return set(devTools, v); }
    HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL v) override { return set(contextMenus, v); }
    HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL v) override { return set(hostObjects, v); }
    HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL v) override { return set(zoomControl, v); }
    // A BOOL is an integer in which every value but zero is true, hence the comparison with FALSE.
    static HRESULT set(std::optional<bool>& field, BOOL v) {
        field = v != FALSE;
        return S_OK;
    }
    std::optional<bool> webMessages, statusBar, devTools, contextMenus, hostObjects, zoomControl;
};

// Stands for one navigation about to start. The handler reads the address and may call put_Cancel
// before it returns, and the test then reads `cancelled`.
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

// The request of a page to open a window. Marking it as handled keeps the runtime from opening one
// of its own.
struct FakeNewWindowArgs final : Fake<ICoreWebView2NewWindowRequestedEventArgs,
                                      IID_ICoreWebView2NewWindowRequestedEventArgs> {
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override {
        handled = v != FALSE;
        return S_OK;
    }
    bool handled = false;
};

// A message from a page and the address of the document that sent it. An empty message stands for
// a posted value that is no string.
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

// Carries the kind of process that ended or hung, from which the browser decides whether it can go
// on.
struct FakeProcessFailedArgs final : Fake<ICoreWebView2ProcessFailedEventArgs,
                                          IID_ICoreWebView2ProcessFailedEventArgs> {
    explicit FakeProcessFailedArgs(int32_t k) : kind(k) {}
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(int32_t* out) override {
        *out = kind;
        return S_OK;
    }
    int32_t kind;
};

// Keeps one handler for each event and a log of the calls that carry an address or script. A test
// plays the runtime by calling Invoke on a stored handler. The result fields let a test make a
// single step fail while the rest still works.
struct FakeWebView final : Fake<ICoreWebView2, IID_ICoreWebView2> {
    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
        // An interface pointer handed out carries a reference that the receiver must release, even
        // though the object is a member here.
        settings.AddRef();
        *out = &settings;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        calls.push_back("navigate " + utf8(uri));
        return navigateResult;
    }
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                     EventRegistrationToken* token) override {
        // A refused registration stores no handler and takes no reference, so there is nothing to
        // remove for it later.
        if (FAILED(navigationWatchResult)) return navigationWatchResult;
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
        // A refusal by the call itself never reaches the handler. Otherwise the handler runs
        // before this method returns, so the browser hears the outcome while it is still inside
        // its own call.
        if (FAILED(addScriptResult)) return addScriptResult;
        // Holds the handler over its own Invoke, as the runtime does while a request is pending.
        handler->AddRef();
        handler->Invoke(scriptAddedResult, SUCCEEDED(scriptAddedResult) ? L"script-1" : nullptr);
        handler->Release();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
        calls.push_back("execute " + utf8(script));
        // The handler is optional for this call: a script whose result nobody wants may be sent
        // with null.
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

    // Takes a reference for as long as the handler is stored. The id only fills the token; the
    // slot itself tells the events apart.
    template <class H>
    HRESULT add(H*& slot, H* handler, EventRegistrationToken* token, int64_t id) {
        handler->AddRef();
        slot = handler;
        token->value = id;
        return S_OK;
    }
    // Needs no token, since a slot holds one handler. The counter rises with every call, so a test
    // can compare it with the number of registrations.
    template <class H>
    HRESULT remove(H*& slot, EventRegistrationToken) {
        if (slot) slot->Release();
        slot = nullptr;
        ++removed;
        return S_OK;
    }

    FakeSettings settings;
    ICoreWebView2NavigationStartingEventHandler* navigation = nullptr;
    ICoreWebView2NavigationStartingEventHandler* frameNavigation = nullptr;
    ICoreWebView2WebMessageReceivedEventHandler* message = nullptr;
    ICoreWebView2NewWindowRequestedEventHandler* newWindow = nullptr;
    ICoreWebView2ProcessFailedEventHandler* processFailed = nullptr;
    // One list for three methods, so it also shows the order in which scripts and navigations
    // came.
    std::vector<std::string> calls;
    int removed = 0;
    HRESULT navigateResult = S_OK;
    HRESULT navigationWatchResult = S_OK;
    HRESULT addScriptResult = S_OK;    // the call's own answer
    HRESULT scriptAddedResult = S_OK;  // what its completion handler hears
};

// A controller of a runtime that has ICoreWebView2Controller3 (rendering at 1.5, as on a 150 %
// monitor), or, with hasController3 cleared, of one too old for it.
struct FakeController final : Fake<ICoreWebView2Controller3, IID_ICoreWebView2Controller> {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        // With the flag cleared the query falls through to the shared one, which knows the plain
        // controller only. The browser then has to do without a rasterization scale.
        if (hasController3 && (IsEqualIID(iid, IID_ICoreWebView2Controller2) || IsEqualIID(iid, IID_ICoreWebView2Controller3))) {
            *object = static_cast<ICoreWebView2Controller3*>(this);
            AddRef();
            return S_OK;
        }
        return Fake::QueryInterface(iid, object);
    }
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
        // Fails before taking a reference, and leaves the out pointer alone.
        if (FAILED(webViewResult)) return webViewResult;
        webView.AddRef();
        *out = &webView;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_RasterizationScale(double* out) override {
        *out = rasterization;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_RasterizationScaleChanged(ICoreWebView2RasterizationScaleChangedEventHandler* h,
                                                            EventRegistrationToken* token) override {
        // Released again by the remove call, which also nulls the pointer. Tests read that null as
        // the sign that the browser stopped listening.
        h->AddRef();
        rasterizationChanged = h;
        token->value = 6;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE remove_RasterizationScaleChanged(EventRegistrationToken) override {
        if (rasterizationChanged) rasterizationChanged->Release();
        rasterizationChanged = nullptr;
        return S_OK;
    }

    // The window moved to a monitor of another scale: the runtime follows it by itself.
    void moveToMonitor(double newScale) {
        // Set before the handler is called, because the handler may ask for the new scale through
        // get_RasterizationScale.
        rasterization = newScale;
        if (rasterizationChanged) rasterizationChanged->Invoke(this, nullptr);
    }
    // What one CSS pixel is in the window's pixels.
    double effectiveScale() const { return zoom * (hasController3 ? rasterization : 1.0); }

    FakeWebView webView;
    bool hasController3 = true;
    double rasterization = 1.5;
    ICoreWebView2RasterizationScaleChangedEventHandler* rasterizationChanged = nullptr;
    HRESULT webViewResult = S_OK;
    bool visible = false, closed = false;
    RECT bounds{};
    // Zero is no usable zoom, so a browser that never set one shows up as an effective scale of 0.
    double zoom = 0.0;
};

// Creates the controller at once, inside the call. Its fields separate the answer of the call from
// the one the completion handler hears, because a browser has to cope with a failure of either or
// both.
struct FakeEnvironment final : Fake<ICoreWebView2Environment, IID_ICoreWebView2Environment> {
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        controllerParent = parent;
        // A failing call normally never reaches its handler. With answerFailureToo set it does, so
        // the browser hears of two failures for one request.
        if (FAILED(createResult) && !answerFailureToo) return createResult;
        // Remembered because a browser must close a controller that it received, and only then can
        // a test expect `closed`.
        gaveController = SUCCEEDED(handlerResult) && giveController;
        // The pointer is lent for the length of the call; a handler that keeps the controller adds
        // its own reference.
        handler->Invoke(handlerResult, gaveController ? &controller : nullptr);
        return createResult;
    }
    FakeController controller;
    HWND controllerParent = nullptr;
    HRESULT createResult = S_OK;   // the call's own answer
    HRESULT handlerResult = S_OK;  // what its completion handler hears
    bool answerFailureToo = false;  // a failing call that also calls its handler
    bool giveController = true;
    bool gaveController = false;
};

// What the stub DLL was asked, and how it answers.
struct FakeRuntime {
    bool deferEnvironment = false;  // keep the completion handler instead of calling it
    HRESULT createResult = S_OK;
    HRESULT handlerResult = S_OK;
    bool giveEnvironment = true;
    // Stays empty until the factory is called, so it also tells whether the browser tried to start
    // the runtime at all.
    std::optional<bool> flag;
    int runtimeKind = -1;
    std::wstring userDataFolder;
    bool optionsGiven = false;
    // Holds a reference of its own while it is stored. The test that asked for the delay calls the
    // handler and then releases it.
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* deferred = nullptr;
    FakeEnvironment environment;
};
// The stub library calls a plain function without a context argument, so the function finds the
// current test's fake through this pointer. The fixture sets it, and resetFake points it at the
// new object.
FakeRuntime* runtime = nullptr;

// Takes the place of the library's own entry point. It first records the request, then answers in
// one of three ways: a failing call, a handler kept for later, or a handler called at once.
HRESULT STDAPICALLTYPE fakeCreateEnvironment(bool flag, int kind, LPCWSTR folder, IUnknown* options,
                                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    runtime->flag = flag;
    runtime->runtimeKind = kind;
    runtime->userDataFolder = folder ? folder : L"";
    runtime->optionsGiven = options != nullptr;
    // Comes after the recording, so a test can still see what was asked in a call that failed.
    if (FAILED(runtime->createResult)) return runtime->createResult;
    if (runtime->deferEnvironment) {
        // The handler has to outlive this call, and perhaps the browser that passed it.
        handler->AddRef();
        runtime->deferred = handler;
        return S_OK;
    }
    // The environment is passed only with a success code. A success without an environment is a
    // case of its own, chosen through giveEnvironment.
    return handler->Invoke(runtime->handlerResult,
                           SUCCEEDED(runtime->handlerResult) && runtime->giveEnvironment ? &runtime->environment
                                                                                          : nullptr);
}

// Counts what the browser reports and copies each message into strings, since the views need not
// outlive the call.
struct RecordingClient final : BrowserClient {
    void browserReady() override { ++ready; }
    void browserMessage(std::string_view m, std::string_view s) override { messages.emplace_back(m, s); }
    void browserLost() override { ++lost; }
    int ready = 0, lost = 0;
    std::vector<std::pair<std::string, std::string>> messages;
};

// Notices are shown as the window's text, so this reads what a user would see. The buffer has room
// for the terminator, and the second resize cuts the text to the number of characters copied.
std::string windowText(void* window) {
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(static_cast<HWND>(window))) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(static_cast<HWND>(window), text.data(), static_cast<int>(text.size()))));
    return utf8(text);
}

// An installed runtime's registry entry: the machine's in the 32-bit view, where the Edge updater
// writes it, or the user's.
struct RegistryPlace {
    HKEY root;
    REGSAM view;
};
const RegistryPlace kMachine{HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY};
const RegistryPlace kUser{HKEY_CURRENT_USER, 0};

// Gives nothing when the key or the value is absent or the value is no string, so it can be passed
// straight to writeEntry, where nothing means erase.
std::optional<std::wstring> readEntry(RegistryPlace place) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(place.root, kClientStateKey, 0, KEY_QUERY_VALUE | place.view, &key) != ERROR_SUCCESS)
        return std::nullopt;
    wchar_t value[MAX_PATH];
    DWORD size = sizeof(value);
    // Unlike a raw query, RegGetValueW makes sure that the string is terminated, so it can be
    // turned into a wstring without the size.
    const LSTATUS status = RegGetValueW(key, nullptr, L"EBWebView", RRF_RT_REG_SZ, nullptr, value, &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return std::nullopt;
    return std::wstring(value);
}

// Writes the entry, or with no folder erases it.
void writeEntry(RegistryPlace place, const std::optional<std::wstring>& folder) {
    HKEY key = nullptr;
    // Opens the key or creates it. The view must match the one used for reading, or a 64-bit
    // program would write to another place than it reads.
    ASSERT_EQ(RegCreateKeyExW(place.root, kClientStateKey, 0, nullptr, 0, KEY_SET_VALUE | place.view, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    // The registry wants the size in bytes with the terminator: a path of 10 characters is written
    // as 22 bytes. Erasing removes the value only, and its result is ignored because the value may
    // not be there.
    if (folder)
        EXPECT_EQ(RegSetValueExW(key, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder->c_str()),
                                 static_cast<DWORD>((folder->size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    else
        RegDeleteValueW(key, L"EBWebView");
    RegCloseKey(key);
}

// The one runtime folder the stub library is loaded from, under a version the loader accepts.
constexpr wchar_t kStubVersion[] = L"120.0.2210.91";

// Sets up a host window, a fake runtime and a registry without runtime entries for each test. A
// test first arranges the fake's answers, then installs the stub, then creates the browser,
// because the fake answers during creation. The real registry of the machine is changed meanwhile,
// so tests of this kind cannot run side by side.
class WindowsBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        testFolder = std::filesystem::path(temp) / L"brevaneqz-webview2-test";
        stubFolder = testFolder / kStubVersion;
        // Both entries are read before they are erased, so that TearDown can put them back.
        savedMachine = readEntry(kMachine);
        savedUser = readEntry(kUser);
        writeEntry(kMachine, std::nullopt);
        writeEntry(kUser, std::nullopt);
        // Never shown. The system's own STATIC class spares the test a window class, and the
        // browser only needs a parent handle.
        parent = CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW, 0, 0, 1200, 800, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(parent, nullptr);
        runtime = fake.get();
    }
    void TearDown() override {
        // The browser goes first: its window is a child of `parent`, and on closing it still calls
        // the fake runtime's objects.
        browser.reset();
        if (parent) DestroyWindow(parent);
        // Writes back the saved folder, or erases the entry again if there was none, whatever the
        // test left there.
        writeEntry(kMachine, savedMachine);
        writeEntry(kUser, savedUser);
        runtime = nullptr;
    }

    // A runtime folder holding the stub library under the runtime's own layout.
    static std::filesystem::path runtimeDll(const std::filesystem::path& folder) {
        return folder / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll";
    }
    static void placeStub(const std::filesystem::path& folder) {
        const auto dll = runtimeDll(folder);
        std::filesystem::create_directories(dll.parent_path());
        // A library this program has loaded cannot be replaced, and the browser keeps it loaded.
        if (!GetModuleHandleW(dll.c_str()))
            std::filesystem::copy_file(std::filesystem::path(WEBVIEW2_STUB).make_preferred(), dll,
                                       std::filesystem::copy_options::overwrite_existing);
    }

    // The stub, registered as the user's runtime, answering through the fake runtime.
    void installStubRuntime() {
        // The library must lie in place before it is loaded, and the entry makes the browser's own
        // search find the same path.
        placeStub(stubFolder);
        writeEntry(kUser, stubFolder.wstring());
        // Windows keeps one copy of a library for a path, so the browser later gets this very
        // module with the factory already set. The reference is kept, which leaves the module
        // loaded for the following tests.
        HMODULE module = LoadLibraryW(runtimeDll(stubFolder).c_str());
        ASSERT_NE(module, nullptr);
        auto install = reinterpret_cast<void (*)(CreateEnvironmentFunction)>(
            reinterpret_cast<void*>(GetProcAddress(module, "setFakeEnvironmentFactory")));
        ASSERT_NE(install, nullptr);
        install(&fakeCreateEnvironment);
    }

    // Asked after SetUp has erased both entries, so a positive answer comes from some other place
    // that the search looks at.
    bool machineHasRuntime() const { return !findWebView2Runtime().dll.empty(); }

    void create(BrowserOptions options = {}) { browser = createBrowser(parent, nullptr, options, client); }

    // A browser over the fake runtime, ready, with the page navigated.
    void createReadyBrowser() {
        // The fake answers within the calls, so the client has heard that the browser is ready
        // when create returns, and no message loop has to run.
        installStubRuntime();
        create();
        ASSERT_NE(browser, nullptr);
        ASSERT_EQ(client.ready, 1);
        browser->navigate("file:///C:/Plugins/BrevaneQZ.vst3/Contents/Resources/index.html", "startup();");
    }

    FakeWebView& webView() { return fake->environment.controller.webView; }
    FakeController& controller() { return fake->environment.controller; }

    // Only while no browser is open: the browser holds the fake runtime's objects.
    void resetFake() {
        // Every recorded value and arranged failure starts afresh. The global pointer must follow,
        // or the factory would write into the deleted object.
        fake = std::make_unique<FakeRuntime>();
        runtime = fake.get();
    }

    std::filesystem::path testFolder, stubFolder;
    std::optional<std::wstring> savedMachine, savedUser;
    HWND parent = nullptr;
    std::unique_ptr<FakeRuntime> fake = std::make_unique<FakeRuntime>();
    RecordingClient client;
    // Declared last and therefore destroyed first, while the client and the fake that it refers to
    // still exist.
    std::unique_ptr<Browser> browser;
};

TEST_F(WindowsBrowser, TheWindowOfClassWebviewLiesInTheHostsWindow) {
    create({800, 500, 1.0});
    ASSERT_NE(browser, nullptr);
    // Searches the direct children of the host's window by class name, as a host or a tool looking
    // from outside would find it.
    HWND window = FindWindowExW(parent, nullptr, L"webview", nullptr);
    EXPECT_EQ(window, browser->windowHandle());
    RECT area{};
    GetClientRect(window, &area);
    EXPECT_EQ(area.right, 800);
    EXPECT_EQ(area.bottom, 500);
    // The size is read back as the client area, the part that the page can fill.
    browser->resize(900, 600);
    GetClientRect(window, &area);
    EXPECT_EQ(area.right, 900);
    EXPECT_EQ(area.bottom, 600);
    browser.reset();
    EXPECT_EQ(FindWindowExW(parent, nullptr, L"webview", nullptr), nullptr) << "closing leaves no window behind";
}

TEST_F(WindowsBrowser, NoParentWindowGivesNoBrowser) {
    // Options and client are valid here, so the missing parent alone makes the call return null.
    EXPECT_EQ(createBrowser(nullptr, nullptr, {}, client), nullptr);
}

TEST_F(WindowsBrowser, WithoutARuntimeTheWindowShowsANotice) {
    if (machineHasRuntime()) GTEST_SKIP() << "this machine has a WebView2 runtime installed";
    const WebView2Runtime search = findWebView2Runtime();
    // No entry at all is not the same as a bad one: nothing was passed over, so the notice has no
    // folder to name.
    EXPECT_TRUE(search.passedOver.empty());
    create();
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(windowText(browser->windowHandle()), kNoRuntimeNotice);
    // The window exists although no runtime stands behind it. Calls on such a browser must do
    // nothing, and the client hears neither ready nor lost.
    browser->navigate("file:///C:/index.html", "startup();");
    browser->evaluateScript("x();");
    EXPECT_EQ(client.ready, 0);
    EXPECT_EQ(client.lost, 0);
}

TEST_F(WindowsBrowser, DiscoveryGoesPastABrokenEntryAsTheLoaderDoes) {
    const auto missing = testFolder / L"missing" / L"121.0.2277.83";  // a folder without the library
    const auto old = testFolder / L"old" / L"85.0.564.40";            // older than the loader accepts
    const auto unnamed = testFolder / L"unnamed";                     // no version in its name
    const auto machineStub = testFolder / L"machine" / L"109.0.1518.78";
    // The stub also goes into the folders that must be refused, so the old version and the missing
    // version are the only reasons left to refuse them. Only `missing` lacks the library.
    for (const auto& folder : {stubFolder, old, unnamed, machineStub}) placeStub(folder);
    std::filesystem::create_directories(missing);
    const std::string lacks = ", which lacks EBWebView\\x64\\EmbeddedBrowserWebView.dll";
    struct Case {
        const char* what;
        std::optional<std::filesystem::path> machine, user;
        std::optional<std::filesystem::path> found;  // the folder whose library is used
        std::vector<std::string> passedOver;
    };
    // The machine's entry is looked at before the user's, and passedOver lists refusals in that
    // order. Once the machine's runtime is accepted, the user's is neither used nor mentioned.
    const Case cases[] = {
        {"a machine-wide entry without its library", missing, stubFolder, stubFolder,
         {"the runtime installed for this computer in " + utf8(missing.wstring()) + lacks}},
        {"a machine-wide runtime too old", old, stubFolder, stubFolder,
         {"the runtime installed for this computer in " + utf8(old.wstring()) + ", which is older"}},
        {"a working machine-wide runtime comes first", machineStub, stubFolder, machineStub, {}},
        {"an entry without a version", std::nullopt, unnamed, std::nullopt,
         {"the runtime installed for this user in " + utf8(unnamed.wstring()) + ", whose folder names no version"}},
        {"nothing usable", old, missing, std::nullopt,
         {"the runtime installed for this computer in " + utf8(old.wstring()) + ", which is older",
          "the runtime installed for this user in " + utf8(missing.wstring()) + lacks}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both entries are written in every round, and an empty one is erased, so no row sees what
        // the row before it left.
        writeEntry(kMachine, c.machine ? std::optional(c.machine->wstring()) : std::nullopt);
        writeEntry(kUser, c.user ? std::optional(c.user->wstring()) : std::nullopt);
        const WebView2Runtime search = findWebView2Runtime();
        // An empty path is the search's way of saying that nothing was found.
        EXPECT_EQ(search.dll, c.found ? runtimeDll(*c.found).wstring() : std::wstring());
        EXPECT_EQ(search.passedOver, c.passedOver);
    }

    // A broken machine-wide entry with a working one for the user: the user's runtime starts.
    installStubRuntime();
    // installStubRuntime has written the user's entry only, so the machine's broken one can be
    // added without touching it.
    writeEntry(kMachine, missing.wstring());
    create();
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(client.ready, 1);
    EXPECT_EQ(windowText(browser->windowHandle()), "");
    browser.reset();

    // Nothing usable: the notice says what was found.
    client = {};
    writeEntry(kMachine, old.wstring());
    writeEntry(kUser, missing.wstring());
    // The same two bad entries as in the last row above, now seen through the browser. The notice
    // joins the refusals in search order with "; and ".
    create();
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(windowText(browser->windowHandle()),
              "the editor needs the Microsoft Edge WebView2 Runtime 86.0.616.0 or later, and found only the runtime "
              "installed for this computer in " +
                  utf8(old.wstring()) + ", which is older; and the runtime installed for this user in " +
                  utf8(missing.wstring()) + lacks);
    EXPECT_EQ(client.ready, 0);
    EXPECT_EQ(client.lost, 0);
}

TEST_F(WindowsBrowser, ARuntimeLibraryThatWillNotLoadShowsTheNotice) {
    // The folder has an accepted version and the file exists, so the search takes it. The failure
    // comes only when Windows tries to load the file.
    const auto folder = testFolder / L"damaged" / L"121.0.2277.83";
    std::filesystem::create_directories(runtimeDll(folder).parent_path());
    {
        std::FILE* file = _wfopen(runtimeDll(folder).c_str(), L"wb");
        ASSERT_NE(file, nullptr);
        std::fputs("not a library", file);
        std::fclose(file);
    }
    writeEntry(kUser, folder.wstring());
    // Has to start before the browser is created, since the line is logged during creation.
    testing::internal::CaptureStderr();
    create();
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_NE(browser, nullptr);
    const std::string notice = windowText(browser->windowHandle());
    // rfind with position 0 tests for a beginning. The error number that follows is left open, as
    // it comes from the system.
    EXPECT_EQ(notice.rfind("the WebView2 runtime " + utf8(runtimeDll(folder).wstring()) + " could not be loaded (error 0x", 0),
              0u)
        << notice;
    // The log repeats the notice word for word behind the product's name, and nothing else is
    // written.
    EXPECT_EQ(log, "BrevaneQZ: " + notice + "\n");
    EXPECT_EQ(client.ready, 0);
    EXPECT_EQ(client.lost, 0);
}

TEST_F(WindowsBrowser, TheRuntimeIsCalledAsTheLoaderCallsIt) {
    installStubRuntime();
    create({800, 500, 1.5});
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(fake->flag, true);
    EXPECT_EQ(fake->runtimeKind, kInstalledRuntime);
    EXPECT_FALSE(fake->optionsGiven);
    // The profile lies in a folder of the plug-in's own, which must exist by the time the runtime
    // is asked to use it.
    const std::filesystem::path folder = fake->userDataFolder;
    EXPECT_EQ(folder.filename(), L"WebView2");
    EXPECT_EQ(folder.parent_path().filename(), L"BrevaneQZ");
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(folder, webView2UserDataFolder());

    // The page is placed in the browser's own child window, not directly in the host's.
    EXPECT_EQ(fake->environment.controllerParent, browser->windowHandle());
    EXPECT_EQ(client.ready, 1);
    const auto& settings = webView().settings;
    // Comparing an optional with false also fails when it is empty, so these lines prove that the
    // browser set each value and did not rely on a default.
    EXPECT_EQ(settings.webMessages, true);
    EXPECT_EQ(settings.devTools, false);
    EXPECT_EQ(settings.hostObjects, false);
    EXPECT_EQ(settings.zoomControl, false);
    EXPECT_EQ(settings.contextMenus, false);
    EXPECT_EQ(settings.statusBar, false);
    EXPECT_TRUE(controller().visible);
    // The bounds are the pixels asked for. The scale of 1.5 acts on the zoom and does not enlarge
    // the area.
    EXPECT_EQ(controller().bounds.right, 800);
    EXPECT_EQ(controller().bounds.bottom, 500);
}

// The runtime multiplies its rasterization scale by the zoom, so the browser must divide it out. A
// view at 1.08 on a monitor of 1.5 needs a zoom of 0.72; zooming by 1.08 would show the page at
// 1.62.
TEST_F(WindowsBrowser, ThePageSeesExactlyTheViewsScale) {
    struct Case {
        bool hasController3;  // else a runtime too old to tell its rasterization scale
        double monitor;       // the rasterization scale the runtime starts at
        double view;          // the view's scale: the monitor's, or lowered to fit, or chosen
    };
    const Case cases[] = {{true, 1.0, 1.0},  {true, 1.25, 1.25}, {true, 1.5, 1.5}, {true, 1.75, 1.75},
                          {true, 2.0, 2.0},  {true, 1.5, 1.08},  {true, 2.0, 1.0}, {true, 1.0, 2.0},
                          {false, 1.5, 1.5}, {false, 1.0, 2.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.hasController3) + " " + std::to_string(c.monitor) + " " + std::to_string(c.view));
        // The previous browser was closed at the end of the last round. The controller is arranged
        // before the next one is created, because its scale is read while the browser starts.
        resetFake();
        client = {};
        controller().hasController3 = c.hasController3;
        controller().rasterization = c.monitor;
        installStubRuntime();
        create({1040, 640, c.view});
        ASSERT_EQ(client.ready, 1);
        // The quotient times the monitor's scale need not give back exactly the same double, hence
        // the tolerance.
        EXPECT_NEAR(controller().effectiveScale(), c.view, 1e-12);
        // Without the newer interface the browser cannot learn the monitor's scale, so the view's
        // scale goes into the zoom unchanged and can be compared exactly.
        if (!c.hasController3) {
            EXPECT_EQ(controller().zoom, c.view) << "an older runtime zooms by the scale alone";
        }

        // The user picks another scale on the page.
        browser->setScale(1.25);
        EXPECT_NEAR(controller().effectiveScale(), 1.25, 1e-12);

        // The window moves to a 200 % monitor: the runtime follows it at once, the host's new scale
        // reaches the view afterwards. The page keeps the view's scale throughout.
        controller().moveToMonitor(2.0);
        // With the rasterization now at 2.0, the zoom has to drop to 0.625 to keep 1.25. Only the
        // browser's own handler can have done this, as no other call was made in between. An older
        // runtime sends no such event, and its zoom simply stays.
        EXPECT_NEAR(controller().effectiveScale(), 1.25, 1e-12);
        browser->setScale(2.0);
        EXPECT_NEAR(controller().effectiveScale(), 2.0, 1e-12);
        browser.reset();
        EXPECT_EQ(controller().rasterizationChanged, nullptr) << "the browser stops listening when it closes";
    }
}

TEST_F(WindowsBrowser, TheStartupScriptIsInPlaceBeforeThePageLoads) {
    createReadyBrowser();
    // A script of this kind runs only in documents created after it was added. Navigating first
    // could load the page without it.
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
    // The first address is the page itself and may pass. The others differ in site, in file name,
    // by a trailing path part, or are no file at all.
    for (const Case& c : {Case{L"file:///C:/Plugins/BrevaneQZ.vst3/Contents/Resources/index.html", false},
                          Case{L"https://example.com/", true},
                          Case{L"file:///C:/Plugins/BrevaneQZ.vst3/Contents/Resources/other.html", true},
                          Case{L"file:///C:/Plugins/BrevaneQZ.vst3/Contents/Resources/index.html/..", true},
                          Case{L"about:blank", true}}) {
        FakeNavigationArgs args(c.uri);
        // The decision is made inside the handler, so it can be read from the arguments as soon as
        // Invoke returns.
        webView().navigation->Invoke(&webView(), &args);
        EXPECT_EQ(args.cancelled, c.cancelled) << utf8(c.uri);
    }
    // Frames have an event of their own, so guarding the main navigation alone would not stop this
    // one.
    FakeNavigationArgs frame(L"https://example.com/frame.html");
    ASSERT_NE(webView().frameNavigation, nullptr);
    webView().frameNavigation->Invoke(&webView(), &frame);
    EXPECT_TRUE(frame.cancelled);
    FakeNewWindowArgs newWindow;
    ASSERT_NE(webView().newWindow, nullptr);
    webView().newWindow->Invoke(&webView(), &newWindow);
    EXPECT_TRUE(newWindow.handled);
}

TEST_F(WindowsBrowser, WebMessagesReachTheClientWithTheirSource) {
    createReadyBrowser();
    ASSERT_NE(webView().message, nullptr);
    const std::wstring page = L"file:///C:/Plugins/BrevaneQZ.vst3/Contents/Resources/index.html";
    // The two characters beyond ASCII check the conversion: U+00E9 must arrive as C3 A9 and U+4E2D
    // as E4 B8 AD.
    FakeMessageArgs call(L"{\"id\":1,\"method\":\"f\",\"params\":[\"\u00e9\u4e2d\"]}", page);
    webView().message->Invoke(&webView(), &call);
    // For this one TryGetWebMessageAsString fails with a null string, and the browser must not
    // report an empty message in its stead.
    FakeMessageArgs notAString(std::nullopt, page);
    webView().message->Invoke(&webView(), &notAString);
    ASSERT_EQ(client.messages.size(), 1u) << "a message that is no string is dropped";
    EXPECT_EQ(client.messages[0].first, "{\"id\":1,\"method\":\"f\",\"params\":[\"\xc3\xa9\xe4\xb8\xad\"]}");
    EXPECT_EQ(client.messages[0].second, utf8(page));
}

TEST_F(WindowsBrowser, ThePageIsKnownInTheRuntimesEscapedSpelling) {
    installStubRuntime();
    create();
    ASSERT_EQ(client.ready, 1);
    // A path as the plug-in has it, with plain spaces and raw UTF-8. The runtime reports the same
    // file with %20 and %C3%A9, and both have to count as one page.
    const std::string page = "file:///C:/Program Files/Common Files/VST3/Br\xc3\xa9vane.vst3/Contents/Resources/index.html";
    browser->navigate(page, "startup();");
    const std::wstring escaped =
        L"file:///C:/Program%20Files/Common%20Files/VST3/Br%C3%A9vane.vst3/Contents/Resources/index.html";
    struct Case {
        std::wstring uri;
        bool cancelled;
    };
    // A fragment only names a place within the page and may pass. A query makes another address
    // and is refused, like the same file name in another bundle.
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
    // A message from elsewhere is passed on, not dropped. Its source is what lets the client tell
    // it from the page's own.
    FakeMessageArgs foreign(L"{}", L"https://example.com/");
    webView().message->Invoke(&webView(), &foreign);
    ASSERT_EQ(client.messages.size(), 2u);
    EXPECT_EQ(client.messages[0].second, page) << "the page's source in the caller's spelling";
    EXPECT_EQ(client.messages[1].second, "https://example.com/") << "any other source as it came";
}

TEST_F(WindowsBrowser, ThePagesAddressIsComparedAsWindowsComparesPaths) {
    installStubRuntime();
    create();
    ASSERT_EQ(client.ready, 1);
    struct Case {
        const char* page;      // as the plug-in's own path gave it
        const wchar_t* uri;    // as the runtime reports it
        bool cancelled;
    };
    // The rules at work: letter case is ignored, also beyond ASCII, as with %C3%A9 and %C3%89, the
    // two cases of one letter. Escapes are compared by what they mean, yet an escaped zero byte or
    // slash must not make a longer address pass for the page.
    const Case cases[] = {
        // A host that loaded the plug-in as c:\...: the runtime upper-cases the drive letter.
        {"file:///c:/Plugins/BrevaneQZ.vst3/Contents/Resources/index.html",
         L"file:///C:/Plugins/BrevaneQZ.vst3/Contents/Resources/index.html", false},
        {"file:///c:/program%20files/BrevaneQZ.vst3/Contents/Resources/index.html",
         L"file:///C:/Program%20Files/BrevaneQZ.vst3/Contents/Resources/INDEX.HTML", false},
        {"file:///c:/Plugins/Br%C3%A9vane.vst3/Contents/Resources/index.html",
         L"file:///C:/Plugins/BR%C3%89VANE.vst3/Contents/Resources/index.html", false},
        // A share: the runtime lower-cases the server's name.
        {"file://FileServer/Plugins/BrevaneQZ.vst3/Contents/Resources/index.html",
         L"file://fileserver/Plugins/BrevaneQZ.vst3/Contents/Resources/index.html", false},
        // Every other document is still refused.
        {"file://FileServer/Plugins/BrevaneQZ.vst3/Contents/Resources/index.html",
         L"file://otherserver/Plugins/BrevaneQZ.vst3/Contents/Resources/index.html", true},
        {"file:///c:/Plugins/BrevaneQZ.vst3/Contents/Resources/index.html",
         L"file:///D:/Plugins/BrevaneQZ.vst3/Contents/Resources/index.html", true},
        {"file:///c:/Plugins/BrevaneQZ.vst3/Contents/Resources/index.html",
         L"file:///C:/Plugins/BrevaneQZ.vst3/Contents/Resources/other.html", true},
        {"file:///c:/Plugins/BrevaneQZ.vst3/Contents/Resources/index.html",
         L"file:///C:/Plugins/BrevaneQZ.vst3/Contents/Resources/index.html.js", true},
        {"file:///c:/Plugins/BrevaneQZ.vst3/Contents/Resources/index.html",
         L"file:///C:/Plugins/BrevaneQZ.vst3/Contents/Resources/index.html%00.js", true},
        {"file:///c:/Plugins/BrevaneQZ.vst3/Contents/Resources/index.html",
         L"file:///C:/Plugins/BrevaneQZ.vst3/Contents/Resources/index.html%2F..%2Fother.html", true},
        // Bytes that are no UTF-8 name no file of ours, not even one whose name has U+FFFD.
        {"file:///c:/Plugins/Br%EF%BF%BDvane.vst3/Contents/Resources/index.html",
         L"file:///C:/Plugins/Br%FFvane.vst3/Contents/Resources/index.html", true},
        {"file:///c:/Plugins/BrevaneQZ.vst3/Contents/Resources/index.html",
         L"file:///C:/Plugins/BrevaneQZ.vst3/Contents/index.html", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        // One browser serves all rows: each navigation replaces the page that later addresses are
        // compared with.
        browser->navigate(c.page, "startup();");
        FakeNavigationArgs args(c.uri);
        webView().navigation->Invoke(&webView(), &args);
        EXPECT_EQ(args.cancelled, c.cancelled) << utf8(c.uri);
        // Messages of earlier rows would otherwise be counted too.
        client.messages.clear();
        FakeMessageArgs call(L"{}", c.uri);
        webView().message->Invoke(&webView(), &call);
        ASSERT_EQ(client.messages.size(), 1u);
        // Follows the same comparison as the navigation: an address that may load is reported in
        // the caller's spelling, a refused one exactly as it came.
        EXPECT_EQ(client.messages[0].second, c.cancelled ? utf8(c.uri) : c.page)
            << "the page's own messages carry the caller's spelling";
    }
}

TEST_F(WindowsBrowser, AProcessThatExitsLosesTheBrowser) {
    struct Case {
        int32_t kind;
        bool lost;
    };
    // Without the browser process or the page's renderer nothing is left to show. A page that
    // hangs may recover, and a frame's process is not the page's own, so neither ends the browser.
    for (const Case& c : {Case{kBrowserProcessExited, true}, Case{kRenderProcessExited, true},
                          Case{2 /* unresponsive */, false}, Case{3 /* a frame's process */, false}}) {
        SCOPED_TRACE(c.kind);
        client = {};
        // The browser of the round before is closed by now, so its fake may be replaced. The new
        // one must be in place before the next browser starts.
        resetFake();
        createReadyBrowser();
        ASSERT_NE(webView().processFailed, nullptr);
        FakeProcessFailedArgs args(c.kind);
        webView().processFailed->Invoke(&webView(), &args);
        EXPECT_EQ(client.lost, c.lost ? 1 : 0);
        EXPECT_EQ(controller().visible, !c.lost);
        EXPECT_EQ(windowText(browser->windowHandle()).empty(), !c.lost) << "a lost browser leaves a notice";
        // The runtime may report more than one failure. The client must still hear of the loss a
        // single time.
        webView().processFailed->Invoke(&webView(), &args);
        EXPECT_EQ(client.lost, c.lost ? 1 : 0) << "lost once";
        browser.reset();
    }
}

TEST_F(WindowsBrowser, EachFailingStartUpCallShowsTheNoticeAndReportsOnce) {
    struct Case {
        const char* what;
        std::function<void(FakeRuntime&)> arrange;
        std::string notice;
        bool becameReady;  // a failure after ready loses the browser; before, it is never ready
    };
    // The rows follow the order of the start-up, from the environment to the navigation. Where the
    // runtime reports success but gives no object, the notice shows 0x80004003, the code for a
    // null pointer.
    const Case cases[] = {
        {"the environment call", [](FakeRuntime& f) { f.createResult = E_ACCESSDENIED; },
         "the WebView2 runtime could not start (error 0x80070005)", false},
        {"the environment's handler", [](FakeRuntime& f) { f.handlerResult = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND); },
         "the WebView2 runtime could not start (error 0x80070002)", false},
        {"no environment", [](FakeRuntime& f) { f.giveEnvironment = false; },
         "the WebView2 runtime could not start (error 0x80004003)", false},
        {"the controller call", [](FakeRuntime& f) { f.environment.createResult = E_OUTOFMEMORY; },
         "the WebView2 runtime could not create the editor's browser (error 0x8007000E)", false},
        {"the controller's handler", [](FakeRuntime& f) { f.environment.handlerResult = E_ABORT; },
         "the WebView2 runtime could not create the editor's browser (error 0x80004004)", false},
        {"the controller both ways",
         [](FakeRuntime& f) {
             // The three codes differ so that the notice reveals which failure was taken: the
             // handler speaks first with E_UNEXPECTED, 0x8000FFFF, and the call's later E_FAIL
             // adds neither a second notice nor a second log line.
             f.environment.createResult = E_FAIL;
             f.environment.handlerResult = E_UNEXPECTED;
             f.environment.answerFailureToo = true;
         },
         "the WebView2 runtime could not create the editor's browser (error 0x8000FFFF)", false},
        {"no controller", [](FakeRuntime& f) { f.environment.giveController = false; },
         "the WebView2 runtime could not create the editor's browser (error 0x80004003)", false},
        {"get_CoreWebView2", [](FakeRuntime& f) { f.environment.controller.webViewResult = E_NOINTERFACE; },
         "the WebView2 runtime gave the editor's browser no web view (error 0x80004002)", false},
        {"the navigation guard",
         [](FakeRuntime& f) { f.environment.controller.webView.navigationWatchResult = E_NOTIMPL; },
         "the WebView2 runtime would not let the editor watch its page (error 0x80004001)", false},
        {"AddScriptToExecuteOnDocumentCreated",
         [](FakeRuntime& f) { f.environment.controller.webView.addScriptResult = E_INVALIDARG; },
         "the WebView2 runtime refused the page's start-up script (error 0x80070057)", true},
        {"the start-up script's handler",
         [](FakeRuntime& f) { f.environment.controller.webView.scriptAddedResult = E_FAIL; },
         "the WebView2 runtime refused the page's start-up script (error 0x80004005)", true},
        {"Navigate", [](FakeRuntime& f) { f.environment.controller.webView.navigateResult = E_INVALIDARG; },
         "the WebView2 runtime could not open the editor's page (error 0x80070057)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetFake();
        client = {};
        // Most rows fail during creation, so the fake must be told before the browser is made.
        c.arrange(*fake);
        installStubRuntime();
        testing::internal::CaptureStderr();
        create();
        ASSERT_NE(browser, nullptr);
        // The script and the address are handed over only by navigate, so these three failures
        // come after the client has heard ready.
        if (c.becameReady) {
            ASSERT_EQ(client.ready, 1);
            browser->navigate("file:///C:/Plugins/BrevaneQZ.vst3/Contents/Resources/index.html", "startup();");
            // What comes after the failure changes nothing.
            browser->navigate("file:///C:/Plugins/BrevaneQZ.vst3/Contents/Resources/index.html", "startup();");
            // The handler is still registered after the failure, so a late event does reach the
            // browser, which must neither replace the notice nor report a second loss.
            FakeProcessFailedArgs exited(kBrowserProcessExited);
            webView().processFailed->Invoke(&webView(), &exited);
        }
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(windowText(browser->windowHandle()), c.notice);
        // Comparing the whole captured text proves that there is exactly one line, also where two
        // failures were heard.
        EXPECT_EQ(log, "BrevaneQZ: " + c.notice + "\n") << "logged once";
        EXPECT_EQ(client.ready, c.becameReady ? 1 : 0);
        EXPECT_EQ(client.lost, c.becameReady ? 1 : 0) << "a browser never ready is not lost";
        EXPECT_FALSE(controller().visible);
        // In the rows before this point no controller was handed over, so there is nothing to
        // close.
        if (fake->environment.gaveController) {
            browser.reset();
            EXPECT_TRUE(controller().closed) << "the runtime's browser ends with ours";
        }
        // Closes the browser in the remaining rows before the next round replaces the fake. After
        // the reset above it does nothing.
        browser.reset();
    }
}

// The thread's COM apartment as CoGetApartmentType names it; -1 when the thread has none.
int apartmentType() {
    // The call demands a place for the qualifier too, though only the type is compared.
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    return SUCCEEDED(CoGetApartmentType(&type, &qualifier)) ? static_cast<int>(type) : -1;
}

TEST_F(WindowsBrowser, AMultithreadedUiThreadShowsTheNotice) {
    installStubRuntime();
    std::string notice;
    // Differs from -1, which apartmentType gives for a thread without an apartment, so a thread
    // that ended early cannot be mistaken for one.
    int apartmentAfter = -2;
    bool made = false;
    // COM apartments belong to threads, so a thread of its own lets the test join the wrong kind
    // without touching the main thread.
    std::thread ui([&] {
        // A failed ASSERT leaves only this lambda. `made` then stays false, and the check after
        // the join stops the test.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        HWND host = CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW, 0, 0, 1200, 800, nullptr, nullptr,
                                    GetModuleHandleW(nullptr), nullptr);
        auto b = createBrowser(host, nullptr, {}, client);
        made = b != nullptr;
        if (b) notice = windowText(b->windowHandle());
        // Closed before the apartment is read, since the point is what the browser leaves behind.
        // The host's window and its COM membership end after that.
        b.reset();
        apartmentAfter = apartmentType();
        DestroyWindow(host);
        CoUninitialize();
    });
    ui.join();
    ASSERT_TRUE(made);
    // 0x80010106 is COM's answer to a thread that asks for one apartment type while it already has
    // the other.
    EXPECT_EQ(notice,
              "the editor's browser needs the host's UI thread to be a single-threaded COM apartment, and it is a "
              "multithreaded one (error 0x80010106)");
    // An empty flag shows that the factory was never called, although the stub was installed and
    // ready to answer.
    EXPECT_FALSE(fake->flag.has_value()) << "the runtime is not started in the wrong apartment";
    EXPECT_EQ(client.ready, 0);
    EXPECT_EQ(client.lost, 0);
    EXPECT_EQ(apartmentAfter, APTTYPE_MTA) << "the host's apartment is left as it was";
}

TEST_F(WindowsBrowser, TheBrowserLeavesTheThreadsApartmentAsItFoundIt) {
    installStubRuntime();
    // Usually the test's thread has joined no apartment yet, but the test compares with whatever
    // it finds.
    const int before = apartmentType();
    create();
    ASSERT_EQ(client.ready, 1);
    // COM names the first single-threaded apartment of a process the main one, so either type is
    // right.
    EXPECT_TRUE(apartmentType() == APTTYPE_STA || apartmentType() == APTTYPE_MAINSTA)
        << "the browser works in a single-threaded apartment";
    browser.reset();
    EXPECT_EQ(apartmentType(), before) << "joined for the browser's life only";

    // A host that has joined one already keeps it.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    // COM counts how often a thread joins. The browser's own joining must be matched by one
    // leaving, neither fewer nor more, or the host's apartment would end early or outlast the last
    // line of this test.
    const int host = apartmentType();
    client = {};
    create();
    EXPECT_EQ(client.ready, 1);
    browser.reset();
    EXPECT_EQ(apartmentType(), host);
    CoUninitialize();
    EXPECT_EQ(apartmentType(), before);
}

TEST_F(WindowsBrowser, ScriptsAndSizeReachTheBrowser) {
    createReadyBrowser();
    browser->evaluateScript("window._rpc[1].resolve(true); delete window._rpc[1]");
    // The script arrives unchanged as the latest call, behind the start-up script and the
    // navigation.
    EXPECT_EQ(webView().calls.back(), "execute window._rpc[1].resolve(true); delete window._rpc[1]");
    browser->resize(1300, 700);
    EXPECT_EQ(controller().bounds.right, 1300);
    EXPECT_EQ(controller().bounds.bottom, 700);
    // The editor view sizes the window itself; the browser follows.
    SetWindowPos(static_cast<HWND>(browser->windowHandle()), nullptr, 0, 0, 1000, 650,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // SetWindowPos notifies a window of the same thread before it returns, so the new bounds can
    // be read without a message loop.
    EXPECT_EQ(controller().bounds.right, 1000);
    EXPECT_EQ(controller().bounds.bottom, 650);
}

TEST_F(WindowsBrowser, ANoticeHidesThePage) {
    createReadyBrowser();
    browser->showNotice("the page belongs in Resources");
    EXPECT_FALSE(controller().visible);
    EXPECT_EQ(windowText(browser->windowHandle()), "the page belongs in Resources");
    // The very address that was allowed before the notice. It is refused now, so a late load
    // cannot bring the page back over the text.
    FakeNavigationArgs args(L"file:///C:/Plugins/BrevaneQZ.vst3/Contents/Resources/index.html");
    webView().navigation->Invoke(&webView(), &args);
    EXPECT_TRUE(args.cancelled) << "after a notice no page loads";
}

TEST_F(WindowsBrowser, ClosingReleasesTheRuntimesObjects) {
    createReadyBrowser();
    browser.reset();
    EXPECT_TRUE(controller().closed);
    // The web view has five events: navigation, frame navigation, message, new window and failed
    // process. The controller's scale event is counted apart, through its cleared pointer.
    EXPECT_EQ(webView().removed, 5);
    EXPECT_EQ(controller().rasterizationChanged, nullptr);
    // Each object is back to the one reference that the test holds. A higher count would mean that
    // the browser kept a pointer past its end, a lower one that it released too often.
    EXPECT_EQ(controller().references, 1u);
    EXPECT_EQ(webView().references, 1u);
    EXPECT_EQ(webView().settings.references, 1u);
}

TEST_F(WindowsBrowser, ARuntimeAnsweringAfterTheViewClosedFindsNothing) {
    installStubRuntime();
    // The factory now keeps the handler and returns success, so the browser is created but still
    // waits for its environment.
    fake->deferEnvironment = true;
    create();
    ASSERT_NE(fake->deferred, nullptr);
    browser.reset();
    // The handler is alive through the fake's reference, but the browser is gone. It must take a
    // good environment without an error and ask it for nothing, which the null controllerParent
    // shows.
    EXPECT_EQ(fake->deferred->Invoke(S_OK, &fake->environment), S_OK);
    fake->deferred->Release();
    EXPECT_EQ(client.ready, 0);
    EXPECT_EQ(fake->environment.controllerParent, nullptr);
}

TEST(WindowsDisplay, TheMonitorsAnswerWithSaneValues) {
    // Asks by the pointer's position, which needs no window, as before an editor is opened. The
    // limits only rule out nonsense and do not fix a value for the machine.
    const DisplayInfo pointer = displayUnderPointer();
    EXPECT_TRUE(pointer.found);
    EXPECT_GE(pointer.dpi, 72.0);
    EXPECT_LE(pointer.dpi, 960.0);
    EXPECT_GT(pointer.workAreaWidth, 0);
    EXPECT_GT(pointer.workAreaHeight, 0);

    HWND window = CreateWindowExW(0, L"STATIC", L"editor", WS_OVERLAPPEDWINDOW, 10, 10, 400, 300, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    // The window is created but never shown; its position alone decides which monitor it belongs
    // to.
    const DisplayInfo own = displayOfWindow(window);
    DestroyWindow(window);
    EXPECT_TRUE(own.found);
    EXPECT_GE(own.dpi, 0.0);
    EXPECT_LE(own.dpi, 960.0);
    // Both questions lead to the same monitor only where there is a single one, and this
    // comparison takes that for granted.
    EXPECT_EQ(own.workAreaWidth, pointer.workAreaWidth) << "one monitor here";
    EXPECT_EQ(own.workAreaHeight, pointer.workAreaHeight);
}

}  // namespace
}  // namespace BrevaneQZ::Platform

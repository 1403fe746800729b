// The editor's browser on Windows: the installed WebView2 (Evergreen) runtime, found and loaded
// the way the SDK's loader does it, so that the plug-in needs no WebView2Loader.dll. The browser
// lives in a child window of class "webview" inside the host's window; without a runtime that
// window shows a short notice instead. Everything runs on the host's UI thread: the runtime calls
// back through the thread's message loop.

#include "platform/browser.h"
#include "platform/webview2_interfaces.h"
#include "platform/webview2_runtime.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace BrevaneQZ::Platform {

namespace {

using namespace WebView2;

constexpr wchar_t kWindowClass[] = L"webview";
constexpr wchar_t kClientStateKey[] =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
// Appended as it is to the folder webView2RuntimeDll finds, hence the leading back slash. The x64
// part is fixed, so only a 64-bit process can load what it names.
constexpr wchar_t kRuntimeDll[] = L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";

// Two passes: the first call only measures, the second fills. The length is passed explicitly, so
// no terminator is counted: the two UTF-8 bytes of "é" give n = 1. Empty text must leave early,
// because the conversion treats a length of zero as an error.
std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// Null and empty text both give an empty string. With -1 as the length the count includes the
// terminator: "ab" gives n = 3, and the final resize cuts the string back to 2. An n of 0 is a
// failed conversion and 1 a lone terminator.
std::string narrow(const wchar_t* text) {
    if (!text || !*text) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

// Takes a string the runtime allocated and frees it.
std::string takeString(LPWSTR text) {
    // Copied before the free, since the runtime's memory is gone afterwards. Null passes through
    // both calls and comes out empty.
    std::string out = narrow(text);
    CoTaskMemFree(text);
    return out;
}

// Reads the runtime's folder from one root and one registry view. A missing key, a missing value,
// one that is not a string and one too long for the buffer all come back empty, so the caller just
// tries the next place.
std::wstring registryString(HKEY root, REGSAM view) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, kClientStateKey, 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS) return {};
    wchar_t value[MAX_PATH];
    // In bytes, not characters: 260 wide characters make 520.
    DWORD size = sizeof(value);
    const LSTATUS status = RegGetValueW(key, nullptr, L"EBWebView", RRF_RT_REG_SZ, nullptr, value, &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? std::wstring(value) : std::wstring();
}

// The digit's value, so 'b' gives 11, or -1 for anything else. documentOf passes plain chars; a
// byte of a multi-byte UTF-8 character widens to a value outside all three ranges and gives -1
// too.
int hexValue(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

// A URL as the document it names: percent escapes decoded (the runtime reports URLs escaped,
// the caller may not have), back slashes as slashes, without the fragment.
std::string documentOf(const std::wstring& url) {
    std::string bytes = narrow(url.c_str());
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        // Only a literal # starts the fragment. An escaped one, %23, is decoded into the output,
        // which is not scanned again, so it stays part of the file's name.
        if (c == '#') break;
        // A percent sign without two hex digits after it, as in "100%" or "%zz", is no escape and
        // is copied unchanged.
        if (c == '%' && i + 2 < bytes.size() && hexValue(bytes[i + 1]) >= 0 && hexValue(bytes[i + 2]) >= 0) {
            // For "%2F" this is 2 * 16 + 15 = 47, the slash. The index then skips the two digits,
            // and the loop's own step passes the percent sign.
            out += static_cast<char>(hexValue(bytes[i + 1]) * 16 + hexValue(bytes[i + 2]));
            i += 2;
        } else {
            out += c == '\\' ? '/' : c;
        }
    }
    return out;
}

// The module whose code this is: the plug-in's DLL, or a test program.
HINSTANCE thisModule() {
    HMODULE module = nullptr;
    // The "name" passed here is an address inside the module, as the first flag says. The second
    // leaves the module's reference count alone, so the handle must not be freed.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&thisModule), &module);
    return module;
}

// What the browser keeps of each handler it gives the runtime.
class HandlerBase {
public:
    // Forgets the browser and gives up the browser's reference.
    virtual void drop() = 0;

protected:
    // Protected and not virtual: nobody can delete a handler through this base. A handler ends
    // itself when its last reference is released.
    ~HandlerBase() = default;
};

// A COM object implementing one handler interface by calling a function. The runtime may keep
// it after the browser is gone, so the function is dropped when its browser ends.
template <class Interface, const GUID& interfaceId, class... Args>
class Handler final : public Interface, public HandlerBase {
public:
    using Function = std::function<HRESULT(Args...)>;
    // A new handler starts with one reference, which belongs to the browser and is given back by
    // drop. The runtime counts its own references on top.
    explicit Handler(Function f) : function(std::move(f)) {}

    // Answers for IUnknown and the one handler interface. The caller receives a counted reference,
    // so AddRef comes before the return; any other id sets the result to null.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, interfaceId)) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because the member is gone once the object has deleted
        // itself.
        const ULONG left = --references;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
        // A copy: the call may end the browser, which drops the function.
        const Function f = function;
        // After drop the function is empty, and a late call from the runtime reports success
        // without touching the browser.
        return f ? f(args...) : S_OK;
    }
    void drop() override {
        // The function goes first: Release may delete this object, after which no member may be
        // touched.
        function = nullptr;
        Release();
    }

private:
    Function function;
    std::atomic<ULONG> references{1};
};

using EnvironmentHandler = Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                   IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                                   ICoreWebView2Environment*>;
using ControllerHandler = Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                  IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                                  ICoreWebView2Controller*>;
using ScriptAddedHandler = Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                                   IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT,
                                   LPCWSTR>;
using ScriptDoneHandler = Handler<ICoreWebView2ExecuteScriptCompletedHandler,
                                  IID_ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>;
using MessageHandler = Handler<ICoreWebView2WebMessageReceivedEventHandler,
                               IID_ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                               ICoreWebView2WebMessageReceivedEventArgs*>;
using NavigationHandler = Handler<ICoreWebView2NavigationStartingEventHandler,
                                  IID_ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                  ICoreWebView2NavigationStartingEventArgs*>;
using ProcessFailedHandler = Handler<ICoreWebView2ProcessFailedEventHandler,
                                     IID_ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
                                     ICoreWebView2ProcessFailedEventArgs*>;
using NewWindowHandler = Handler<ICoreWebView2NewWindowRequestedEventHandler,
                                 IID_ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                 ICoreWebView2NewWindowRequestedEventArgs*>;

// Holds one reference to a COM object.
template <class T>
class ComRef {
public:
    ComRef() = default;
    // A copy would release the same reference twice, so there is none.
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ~ComRef() { reset(); }
    // Takes over the caller's reference without adding one. A pointer that is only borrowed needs
    // an AddRef before it is passed in.
    void reset(T* p = nullptr) {
        if (object) object->Release();
        object = p;
    }
    // For calls that return a counted reference through a pointer argument. What was held is
    // released first, or it would leak when the slot is overwritten.
    T** out() {
        reset();
        return &object;
    }
    T* get() const { return object; }
    T* operator->() const { return object; }
    explicit operator bool() const { return object != nullptr; }

private:
    T* object = nullptr;
};

// Declared ahead because the window class needs its address, while its body needs the complete
// WebView2Browser.
LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

bool registerWindowClass() {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = windowProcedure;
    // The class belongs to this module, and createBrowser passes the same module when it creates
    // the window, so the name is looked up in the right place.
    windowClass.hInstance = thisModule();
    windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    // Windows takes a system colour as its index plus one here. This is the ground on which a
    // notice is drawn.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = kWindowClass;
    // Registered once per module; a module loaded again at the same place finds it there.
    return RegisterClassExW(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// Comes up in steps: start asks for an environment, environmentCreated for a controller, and
// controllerCreated takes the web view, sets it up and tells the client it is ready. Until then
// navigate and evaluateScript do nothing and queue nothing, while size and scale are remembered
// and applied at the end. A failure at any step leaves the window with a notice in it.
class WebView2Browser final : public Browser {
public:
    // Takes over the window, which the destructor destroys. The pointer stored in it is how
    // windowProcedure finds the browser; messages that arrive while the window is being created
    // still find null.
    WebView2Browser(HWND window, const BrowserOptions& options, BrowserClient& client)
        : window(window), scale(options.scale), client(client) {
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }

    ~WebView2Browser() override {
        // Cleared first, so that messages sent during the teardown, up to DestroyWindow, no longer
        // reach a half-destroyed browser.
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        // Dropped before the controller is closed: whatever the runtime still calls from here on
        // finds an empty function instead of a dangling `this`.
        for (auto* handler : pending) handler->drop();
        pending.clear();
        // The tokens have values only once configure has run, which needs a web view.
        if (webView) {
            webView->remove_NavigationStarting(navigationToken);
            webView->remove_FrameNavigationStarting(frameNavigationToken);
            webView->remove_NewWindowRequested(newWindowToken);
            webView->remove_WebMessageReceived(messageToken);
            webView->remove_ProcessFailed(processFailedToken);
        }
        // Closing ends the browser in the window, which releasing the references alone need not do
        // while others still hold some. The window itself goes last.
        if (controller) controller->Close();
        webView.reset();
        controller.reset();
        DestroyWindow(window);
    }

    // Starts the runtime; the browser is ready once its controller exists.
    void start(CreateEnvironmentFunction createEnvironment, const std::wstring& userDataFolder) {
        auto* handler = keep(new EnvironmentHandler([this](HRESULT result, ICoreWebView2Environment* environment) {
            return environmentCreated(result, environment);
        }));
        const HRESULT result =
            createEnvironment(true, kInstalledRuntime, userDataFolder.c_str(), nullptr, handler);
        // A failure reported at once is treated like one reported later to the handler. There is
        // no controller yet, so the user sees the notice and the client gets no browserLost.
        if (FAILED(result)) fail("the WebView2 runtime could not start", result);
    }

    void navigate(const std::string& url, const std::string& startupScript) override {
        if (!webView) return;
        // Both are set before the load begins, because the NavigationStarting handler compares
        // against pageDocument and would otherwise cancel the browser's own page.
        pageUrl = url;
        pageDocument = documentOf(widen(url));
        showPage();
        // The script must be registered before the page loads, and registering completes later.
        auto* handler = keep(new ScriptAddedHandler([this](HRESULT result, LPCWSTR) {
            if (FAILED(result)) {
                fail("the WebView2 runtime refused the page's start-up script", result);
                return S_OK;
            }
            webView->Navigate(widen(pageUrl).c_str());
            return S_OK;
        }));
        webView->AddScriptToExecuteOnDocumentCreated(widen(startupScript).c_str(), handler);
    }

    void showNotice(const std::string& text) override {
        // With no page set, isPage is false for every URL, so while the notice shows each
        // top-level navigation is cancelled.
        pageUrl.clear();
        pageDocument.clear();
        // The browser covers the window, so it has to be hidden for the notice to be seen. Without
        // a controller the notice works just the same, which createBrowser relies on when no
        // runtime is found.
        if (controller) controller->put_IsVisible(FALSE);
        // The window's title serves as storage for the notice: WM_PAINT reads it back and draws
        // it. The repaint erases the background too, so no earlier text shows through.
        SetWindowTextW(window, widen(text).c_str());
        InvalidateRect(window, nullptr, TRUE);
    }

    void evaluateScript(const std::string& script) override {
        // The script's result is discarded, and a failure to run it is not reported.
        if (webView) webView->ExecuteScript(widen(script).c_str(), scriptDone());
    }

    void resize(int32_t width, int32_t height) override {
        // The window procedure hands the new size to the controller.
        SetWindowPos(window, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }

    void setScale(double newScale) override {
        // Remembered even without a controller; controllerCreated applies it once there is one.
        scale = newScale;
        if (controller) controller->put_ZoomFactor(scale);
    }

    void* windowHandle() const override { return window; }

    void windowResized() {
        // A size that arrives too early is not lost: controllerCreated calls this again, and it
        // reads the window's current size rather than one from the message.
        if (!controller) return;
        RECT bounds{};
        GetClientRect(window, &bounds);
        controller->put_Bounds(bounds);
    }

private:
    template <class H>
    H* keep(H* handler) {
        // Stores the reference the handler was created with, which the destructor gives back
        // through drop. Every new handler must pass through here, or it would keep calling a
        // browser that is gone.
        pending.push_back(handler);
        return handler;
    }

    ScriptDoneHandler* scriptDone() {
        // One handler serves all scripts, as it holds no state. A new one for each call would make
        // `pending` grow with every evaluateScript.
        if (!scriptDoneHandler) scriptDoneHandler = keep(new ScriptDoneHandler([](HRESULT, LPCWSTR) { return S_OK; }));
        return scriptDoneHandler;
    }

    void fail(const char* what, HRESULT result) {
        std::fprintf(stderr, "BrevaneQZ: %s (0x%08lx)\n", what, static_cast<unsigned long>(result));
        // Only a browser that had its controller can be lost; before that the notice is all that
        // happens. The client is told last, as it may delete this browser in response, so callers
        // must touch no member after fail returns.
        const bool hadBrowser = static_cast<bool>(controller);
        showNotice(what);
        if (hadBrowser) client.browserLost();
    }

    HRESULT environmentCreated(HRESULT result, ICoreWebView2Environment* environment) {
        if (FAILED(result) || !environment) {
            // Success without an object also counts as failure. E_POINTER then stands in for the
            // result, which would otherwise be logged as a success code.
            fail("the WebView2 runtime could not start", FAILED(result) ? result : E_POINTER);
            return S_OK;
        }
        auto* handler = keep(new ControllerHandler([this](HRESULT r, ICoreWebView2Controller* created) {
            return controllerCreated(r, created);
        }));
        // The environment is only borrowed for this call and is not kept. Errors are dealt with
        // here, so the runtime is told S_OK either way.
        const HRESULT created = environment->CreateCoreWebView2Controller(window, handler);
        if (FAILED(created)) fail("the WebView2 runtime could not create the browser", created);
        return S_OK;
    }

    HRESULT controllerCreated(HRESULT result, ICoreWebView2Controller* created) {
        if (FAILED(result) || !created) {
            fail("the WebView2 runtime could not create the browser", FAILED(result) ? result : E_POINTER);
            return S_OK;
        }
        // The runtime lends the controller for the length of this call, and reset adds no
        // reference of its own, so one is taken first.
        created->AddRef();
        controller.reset(created);
        const HRESULT got = controller->get_CoreWebView2(webView.out());
        if (FAILED(got) || !webView) {
            fail("the WebView2 runtime gave no web view", FAILED(got) ? got : E_POINTER);
            return S_OK;
        }
        // Must come before browserReady: the client may navigate from inside that call, and the
        // handlers have to be in place for the very first load.
        configure();
        // The WM_SIZE messages so far found no controller, so its bounds are set here for the
        // first time.
        windowResized();
        controller->put_ZoomFactor(scale);
        controller->put_IsVisible(TRUE);
        client.browserReady();
        return S_OK;
    }

    void configure() {
        ComRef<ICoreWebView2Settings> settings;
        // If the settings cannot be had, the runtime's defaults stay and the event handlers below
        // are still installed.
        if (SUCCEEDED(webView->get_Settings(settings.out())) && settings) {
            settings->put_IsWebMessageEnabled(TRUE);
            settings->put_IsStatusBarEnabled(FALSE);
            settings->put_AreDevToolsEnabled(FALSE);
            settings->put_AreDefaultContextMenusEnabled(FALSE);
            settings->put_AreHostObjectsAllowed(FALSE);
            // The page's zoom is the editor's scale alone.
            settings->put_IsZoomControlEnabled(FALSE);
        }
        webView->add_NavigationStarting(
            keep(new NavigationHandler([this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                LPWSTR uri = nullptr;
                // A URL that cannot be read counts as foreign and is cancelled. Since documentOf
                // cuts the fragment, a jump within the page, from index.html to index.html#top, is
                // let through.
                const bool own = SUCCEEDED(args->get_Uri(&uri)) && uri && isPage(uri);
                CoTaskMemFree(uri);
                if (!own) args->put_Cancel(TRUE);
                return S_OK;
            })),
            &navigationToken);
        // The page has no frames of its own: any frame would load foreign content.
        webView->add_FrameNavigationStarting(
            keep(new NavigationHandler([](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                args->put_Cancel(TRUE);
                return S_OK;
            })),
            &frameNavigationToken);
        webView->add_NewWindowRequested(
            keep(new NewWindowHandler([](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                // Marked as handled with no window supplied, the request opens nothing.
                args->put_Handled(TRUE);
                return S_OK;
            })),
            &newWindowToken);
        webView->add_WebMessageReceived(
            keep(new MessageHandler([this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                LPWSTR text = nullptr;
                // Only messages posted as strings are passed on. For an object or a number the
                // call fails, and the message is dropped.
                if (FAILED(args->TryGetWebMessageAsString(&text)) || !text) return S_OK;
                const std::string message = takeString(text);
                LPWSTR source = nullptr;
                // Stays empty when the source cannot be read. A foreign document's URL is passed
                // on as the runtime reports it, so the client can tell the two apart.
                std::string sourceUrl;
                if (SUCCEEDED(args->get_Source(&source)) && source) {
                    // The page's own URL as the caller spelt it, so that it recognises its page.
                    sourceUrl = isPage(source) ? pageUrl : narrow(source);
                    CoTaskMemFree(source);
                }
                // Nothing of the browser is used after this, since the client may end it from
                // within the call.
                client.browserMessage(message, sourceUrl);
                return S_OK;
            })),
            &messageToken);
        webView->add_ProcessFailed(
            keep(new ProcessFailedHandler([this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                int32_t kind = -1;
                // An unresponsive page may recover; a process that exited takes the page with it.
                if (SUCCEEDED(args->get_ProcessFailedKind(&kind)) &&
                    (kind == kBrowserProcessExited || kind == kRenderProcessExited))
                    fail("the editor's browser stopped: close the editor and open it again", E_FAIL);
                return S_OK;
            })),
            &processFailedToken);
    }

    // The test for empty matters: before the first navigate and during a notice no page is set,
    // and a URL that reduces to nothing, such as "#x", would otherwise match.
    bool isPage(const wchar_t* url) const { return !pageDocument.empty() && documentOf(url) == pageDocument; }

    void showPage() {
        // An empty title means no notice, so WM_PAINT draws nothing. The browser, hidden by an
        // earlier showNotice, is made visible again.
        SetWindowTextW(window, L"");
        if (controller) controller->put_IsVisible(TRUE);
    }

    HWND window;
    double scale;
    // Not owned; it has to outlive the browser.
    BrowserClient& client;
    std::string pageUrl;       // the one document allowed to load, as the caller gave it
    std::string pageDocument;  // and as documentOf compares it
    ComRef<ICoreWebView2Controller> controller;
    ComRef<ICoreWebView2> webView;
    EventRegistrationToken navigationToken, frameNavigationToken, newWindowToken, messageToken, processFailedToken;
    // Also listed in `pending`, which holds the reference; this is just a shortcut to it.
    ScriptDoneHandler* scriptDoneHandler = nullptr;
    // Every handler given to the runtime; each is dropped when the browser ends.
    std::vector<HandlerBase*> pending;
};

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null before the constructor has run and again once the destructor has begun. Painting does
    // not need it, as the notice is read from the window.
    auto* browser = reinterpret_cast<WebView2Browser*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case WM_SIZE:
        if (browser) browser->windowResized();
        return 0;
    case WM_PAINT: {
        // The notice, when there is one; the browser covers the window otherwise.
        PAINTSTRUCT paint;
        // Needed even when there is nothing to draw: it marks the area as painted, and without it
        // Windows would go on sending WM_PAINT.
        HDC dc = BeginPaint(window, &paint);
        // Holds 511 characters and the terminator; a longer notice is cut off there.
        wchar_t text[512];
        const int length = GetWindowTextW(window, text, 512);
        if (length > 0) {
            RECT area{};
            GetClientRect(window, &area);
            // A margin of 24 pixels on each side: a client area of 400 x 300 leaves 352 x 252 for
            // the text.
            InflateRect(&area, -24, -24);
            SetBkMode(dc, TRANSPARENT);
            SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
            // DT_NOPREFIX draws an ampersand as it is instead of underlining the letter after it.
            DrawTextW(dc, text, length, &area, DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
        }
        EndPaint(window, &paint);
        return 0;
    }
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace

std::wstring webView2RuntimeDll() {
    // The loader's order: the machine-wide install, then the user's; each in the 32-bit registry
    // view, where the Edge updater writes, then the native one.
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
            const std::wstring folder = registryString(root, view);
            // The first entry found wins. Whether the DLL is really there is not checked here;
            // createBrowser finds out when it loads it.
            if (!folder.empty()) return folder + kRuntimeDll;
        }
    }
    return {};
}

std::wstring webView2UserDataFolder() {
    PWSTR localAppData = nullptr;
    if (FAILED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &localAppData))) {
        // The pointer is to be freed after a failure as well; null is allowed.
        CoTaskMemFree(localAppData);
        return {};
    }
    std::wstring folder = localAppData;
    CoTaskMemFree(localAppData);
    // CreateDirectoryW makes one level at a time, so the outer folder comes first. For a folder
    // that already exists the call fails and changes nothing, which is why its result is not
    // looked at.
    for (const wchar_t* part : {L"\\BrevaneQZ", L"\\WebView2"}) {
        folder += part;
        CreateDirectoryW(folder.c_str(), nullptr);
    }
    return folder;
}

std::unique_ptr<Browser> createBrowser(void* parent, Steinberg::IPlugFrame*, const BrowserOptions& options,
                                       BrowserClient& client) {
    const auto parentWindow = static_cast<HWND>(parent);
    // Null is returned only when there is no window to show anything in. A missing or unusable
    // runtime still yields a browser, one that shows the notice and never reports ready.
    if (!parentWindow || !registerWindowClass()) return nullptr;
    HWND window = CreateWindowExW(0, kWindowClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0,
                                  options.width, options.height, parentWindow, nullptr, thisModule(), nullptr);
    if (!window) {
        std::fprintf(stderr, "BrevaneQZ: the editor's window could not be created\n");
        return nullptr;
    }
    // From here on the browser owns the window, so no later return has to destroy it.
    auto browser = std::make_unique<WebView2Browser>(window, options, client);

    const std::wstring runtime = webView2RuntimeDll();
    if (runtime.empty()) {
        std::fprintf(stderr, "BrevaneQZ: no WebView2 runtime is installed\n");
        browser->showNotice(kNoRuntimeNotice);
        return browser;
    }
    // Kept loaded for the process: the runtime may still call into it after a browser ends.
    HMODULE module = LoadLibraryExW(runtime.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    const auto create =
        module ? reinterpret_cast<CreateEnvironmentFunction>(
                     reinterpret_cast<void*>(GetProcAddress(module, kCreateEnvironmentExport)))
               : nullptr;
    // Covers both a DLL that did not load and one without the expected export.
    if (!create) {
        std::fprintf(stderr, "BrevaneQZ: the WebView2 runtime could not be loaded\n");
        browser->showNotice(kNoRuntimeNotice);
        return browser;
    }
    // Only begins the start-up, which goes on through the message loop. The caller has to wait for
    // browserReady before it navigates.
    browser->start(create, webView2UserDataFolder());
    return browser;
}

}  // namespace BrevaneQZ::Platform

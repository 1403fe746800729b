// The editor's browser on Windows: the installed WebView2 (Evergreen) runtime, found and loaded
// the way the SDK's loader does it, so that the plug-in needs no WebView2Loader.dll. The browser
// lives in a child window of class "webview" inside the host's window; when it cannot start or
// fails, that window says what failed instead. Everything runs on the host's UI thread, a
// single-threaded COM apartment: the runtime calls back through the thread's message loop.

#include "platform/browser.h"
#include "platform/webview2_interfaces.h"
#include "platform/webview2_runtime.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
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

// The runtime folder an installed runtime's registry entry names; empty when there is none.
std::wstring registryFolder(HKEY root, REGSAM view) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, kClientStateKey, 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS) return {};
    std::wstring value;
    DWORD size = 0;
    if (RegGetValueW(key, nullptr, L"EBWebView", RRF_RT_REG_SZ, nullptr, nullptr, &size) == ERROR_SUCCESS &&
        size >= sizeof(wchar_t)) {
        value.resize(size / sizeof(wchar_t));
        if (RegGetValueW(key, nullptr, L"EBWebView", RRF_RT_REG_SZ, nullptr, value.data(), &size) == ERROR_SUCCESS)
            value.resize(wcsnlen(value.c_str(), value.size()));
        else
            value.clear();
    }
    RegCloseKey(key);
    while (!value.empty() && (value.back() == L'\\' || value.back() == L'/')) value.pop_back();
    return value;
}

using RuntimeVersion = std::array<uint32_t, 4>;

// The first runtime the SDK's loader accepts (the first general release).
constexpr RuntimeVersion kMinimumRuntimeVersion{86, 0, 616, 0};

// The runtime folder's own name is its version, "major.minor.build.patch"; missing parts are 0.
std::optional<RuntimeVersion> folderVersion(const std::wstring& folder) {
    const size_t slash = folder.find_last_of(L"\\/");
    const std::wstring name = slash == std::wstring::npos ? folder : folder.substr(slash + 1);
    RuntimeVersion version{};
    size_t part = 0;
    size_t digits = 0;
    for (const wchar_t c : name) {
        if (c >= L'0' && c <= L'9') {
            if (++digits > 9) return std::nullopt;
            version[part] = version[part] * 10 + static_cast<uint32_t>(c - L'0');
        } else if (c == L'.' && digits > 0 && part < 3) {
            ++part;
            digits = 0;
        } else {
            return std::nullopt;
        }
    }
    if (digits == 0) return std::nullopt;
    return version;
}

std::string versionText(const RuntimeVersion& version) {
    return std::to_string(version[0]) + "." + std::to_string(version[1]) + "." + std::to_string(version[2]) + "." +
           std::to_string(version[3]);
}

bool isFile(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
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
// the caller may not have), back slashes as slashes, without the fragment. Nothing when the
// decoded bytes are no UTF-8, which no path of ours is.
std::optional<std::wstring> documentOf(const std::wstring& url) {
    const std::string bytes = narrow(url.c_str());
    std::string decoded;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '#') break;
        if (c == '%' && i + 2 < bytes.size() && hexValue(bytes[i + 1]) >= 0 && hexValue(bytes[i + 2]) >= 0) {
            decoded += static_cast<char>(hexValue(bytes[i + 1]) * 16 + hexValue(bytes[i + 2]));
            i += 2;
        } else {
            decoded += c == '\\' ? '/' : c;
        }
    }
    if (decoded.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, decoded.data(), static_cast<int>(decoded.size()),
                                      nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, decoded.data(), static_cast<int>(decoded.size()), out.data(), n);
    return out;
}

// Windows compares paths without regard to case, drive letters and server names included, and
// the runtime reports them its own way (an upper-case drive letter, a lower-case server). The
// whole document is compared, lengths given, so that an escaped NUL cannot end it early.
bool samePath(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

std::string hexCode(HRESULT result) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(result));
    return text;
}

// What failed, as the notice and the log say it.
std::string failed(std::string what, HRESULT result) { return std::move(what) + " (error " + hexCode(result) + ")"; }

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
using RasterizationScaleHandler = Handler<ICoreWebView2RasterizationScaleChangedEventHandler,
                                          IID_ICoreWebView2RasterizationScaleChangedEventHandler,
                                          ICoreWebView2Controller*, IUnknown*>;

// Holds one reference to a COM object.
template <class T>
class ComRef {
public:
    ComRef() = default;
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ~ComRef() { reset(); }
    void reset(T* p = nullptr) {
        if (object) object->Release();
        object = p;
    }
    T** out() {
        reset();
        return &object;
    }
    T* release() {
        T* p = object;
        object = nullptr;
        return p;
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

// The UI thread's COM apartment, joined for the browser's life (and left again after it, so that
// the thread's count of joins stays as the host had it). The runtime works only in a
// single-threaded apartment.
class ComApartment {
public:
    ComApartment() : result(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment() {
        if (SUCCEEDED(result)) CoUninitialize();
    }
    // S_OK or S_FALSE when joined; RPC_E_CHANGED_MODE when the thread is in a multithreaded one.
    const HRESULT result;
};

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
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        for (auto* handler : pending) handler->drop();
        pending.clear();
        if (webView) {
            webView->remove_NavigationStarting(navigationToken);
            webView->remove_FrameNavigationStarting(frameNavigationToken);
            webView->remove_NewWindowRequested(newWindowToken);
            webView->remove_WebMessageReceived(messageToken);
            webView->remove_ProcessFailed(processFailedToken);
        }
        if (rasterizationWatched) controller3->remove_RasterizationScaleChanged(rasterizationToken);
        if (controller) controller->Close();
        webView.reset();
        controller3.reset();
        controller.reset();
        DestroyWindow(window);
    }

    // Whether the apartment joined when the browser was made suits the runtime; else the notice
    // says why.
    bool apartmentUsable() {
        if (apartment.result == RPC_E_CHANGED_MODE) {
            fail(failed("the editor's browser needs the host's UI thread to be a single-threaded COM apartment, "
                        "and it is a multithreaded one",
                        apartment.result));
            return false;
        }
        if (FAILED(apartment.result)) {
            fail(failed("COM could not start on the host's UI thread", apartment.result));
            return false;
        }
        return true;
    }

    // Starts the runtime; the browser is ready once its controller exists.
    void start(CreateEnvironmentFunction createEnvironment, const std::wstring& userDataFolder) {
        auto* handler = keep(new EnvironmentHandler([this](HRESULT result, ICoreWebView2Environment* environment) {
            return environmentCreated(result, environment);
        }));
        const HRESULT result =
            createEnvironment(true, kInstalledRuntime, userDataFolder.c_str(), nullptr, handler);
        if (FAILED(result)) fail(failed(kNoStart, result));
    }

    void navigate(const std::string& url, const std::string& startupScript) override {
        if (!webView || broken) return;
        pageUrl = url;
        pageDocument = documentOf(widen(url));
        showPage();
        // The script must be registered before the page loads, and registering completes later.
        auto* handler = keep(new ScriptAddedHandler([this](HRESULT result, LPCWSTR) {
            if (broken || pageUrl.empty()) return S_OK;  // failed, or a notice came meanwhile
            if (FAILED(result)) {
                fail(failed(kNoScript, result));
                return S_OK;
            }
            const HRESULT navigated = webView->Navigate(widen(pageUrl).c_str());
            if (FAILED(navigated)) fail(failed("the WebView2 runtime could not open the editor's page", navigated));
            return S_OK;
        }));
        const HRESULT added = webView->AddScriptToExecuteOnDocumentCreated(widen(startupScript).c_str(), handler);
        if (FAILED(added)) fail(failed(kNoScript, added));
    }

    void showNotice(const std::string& text) override {
        pageUrl.clear();
        pageDocument.reset();
        if (controller) controller->put_IsVisible(FALSE);
        SetWindowTextW(window, widen(text).c_str());
        InvalidateRect(window, nullptr, TRUE);
    }

    void evaluateScript(const std::string& script) override {
        if (webView && !broken) webView->ExecuteScript(widen(script).c_str(), scriptDone());
    }

    void resize(int32_t width, int32_t height) override {
        // The window procedure hands the new size to the controller.
        SetWindowPos(window, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }

    void setScale(double newScale) override {
        scale = newScale;
        applyZoom();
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

    // Shows what failed instead of the page and logs it, for the first failure only. The client
    // hears of it only when the browser had been ready: one that never was is no browser lost.
    void fail(const std::string& what) {
        if (broken) return;
        broken = true;
        std::fprintf(stderr, "BrevaneQZ: %s\n", what.c_str());
        showNotice(what);
        if (ready) client.browserLost();
    }

private:
    static constexpr char kNoStart[] = "the WebView2 runtime could not start";
    static constexpr char kNoController[] = "the WebView2 runtime could not create the editor's browser";
    static constexpr char kNoScript[] = "the WebView2 runtime refused the page's start-up script";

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

    HRESULT environmentCreated(HRESULT result, ICoreWebView2Environment* environment) {
        if (broken) return S_OK;
        if (FAILED(result) || !environment) {
            fail(failed(kNoStart, FAILED(result) ? result : E_POINTER));
            return S_OK;
        }
        auto* handler = keep(new ControllerHandler([this](HRESULT r, ICoreWebView2Controller* created) {
            return controllerCreated(r, created);
        }));
        const HRESULT created = environment->CreateCoreWebView2Controller(window, handler);
        if (FAILED(created)) fail(failed(kNoController, created));
        return S_OK;
    }

    HRESULT controllerCreated(HRESULT result, ICoreWebView2Controller* created) {
        if (broken) {
            // One that comes after a failure is closed unused.
            if (created) created->Close();
            return S_OK;
        }
        if (FAILED(result) || !created) {
            fail(failed(kNoController, FAILED(result) ? result : E_POINTER));
            return S_OK;
        }
        ComRef<ICoreWebView2> view;
        const HRESULT got = created->get_CoreWebView2(view.out());
        if (FAILED(got) || !view) {
            // A controller without a web view is of no use: its browser ends at once.
            created->Close();
            fail(failed("the WebView2 runtime gave the editor's browser no web view", FAILED(got) ? got : E_POINTER));
            return S_OK;
        }
        created->AddRef();
        controller.reset(created);
        webView.reset(view.release());
        const HRESULT watched = configure();
        if (FAILED(watched)) {
            fail(failed("the WebView2 runtime would not let the editor watch its page", watched));
            return S_OK;
        }
        watchRasterizationScale();
        windowResized();
        applyZoom();
        controller->put_IsVisible(TRUE);
        ready = true;
        client.browserReady();
        return S_OK;
    }

    // The settings, and the handlers that keep the page to itself and carry its messages: without
    // them the browser would load anything and hear nothing, so a refused handler is a failure.
    HRESULT configure() {
        ComRef<ICoreWebView2Settings> settings;
        if (SUCCEEDED(webView->get_Settings(settings.out())) && settings) {
            settings->put_IsWebMessageEnabled(TRUE);
            settings->put_IsStatusBarEnabled(FALSE);
            settings->put_AreDevToolsEnabled(FALSE);
            settings->put_AreDefaultContextMenusEnabled(FALSE);
            settings->put_AreHostObjectsAllowed(FALSE);
            // The page's zoom is the editor's scale alone.
            settings->put_IsZoomControlEnabled(FALSE);
        }
        HRESULT result = webView->add_NavigationStarting(
            keep(new NavigationHandler([this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                LPWSTR uri = nullptr;
                const bool own = SUCCEEDED(args->get_Uri(&uri)) && uri && isPage(uri);
                CoTaskMemFree(uri);
                if (!own) args->put_Cancel(TRUE);
                return S_OK;
            })),
            &navigationToken);
        if (FAILED(result)) return result;
        // The page has no frames of its own: any frame would load foreign content.
        result = webView->add_FrameNavigationStarting(
            keep(new NavigationHandler([](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                args->put_Cancel(TRUE);
                return S_OK;
            })),
            &frameNavigationToken);
        if (FAILED(result)) return result;
        result = webView->add_NewWindowRequested(
            keep(new NewWindowHandler([](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                args->put_Handled(TRUE);
                return S_OK;
            })),
            &newWindowToken);
        if (FAILED(result)) return result;
        result = webView->add_WebMessageReceived(
            keep(new MessageHandler([this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                LPWSTR text = nullptr;
                if (FAILED(args->TryGetWebMessageAsString(&text)) || !text) return S_OK;
                const std::string message = takeString(text);
                LPWSTR source = nullptr;
                std::string sourceUrl;
                if (SUCCEEDED(args->get_Source(&source)) && source) {
                    // The page's own URL as the caller spelt it, so that it recognises its page.
                    sourceUrl = isPage(source) ? pageUrl : narrow(source);
                    CoTaskMemFree(source);
                }
                client.browserMessage(message, sourceUrl);
                return S_OK;
            })),
            &messageToken);
        if (FAILED(result)) return result;
        return webView->add_ProcessFailed(
            keep(new ProcessFailedHandler([this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                int32_t kind = -1;
                // An unresponsive page may recover; a process that exited takes the page with it.
                if (SUCCEEDED(args->get_ProcessFailedKind(&kind)) &&
                    (kind == kBrowserProcessExited || kind == kRenderProcessExited))
                    fail("the editor's browser stopped: close the editor and open it again");
                return S_OK;
            })),
            &processFailedToken);
    }

    // The runtime renders a CSS pixel of zoom 1 at its rasterization scale, which follows the
    // monitor's DPI (and the user's text size) and changes when the window moves to another
    // monitor; the view's scale holds the DPI already. A runtime without the interface renders at
    // the zoom alone.
    void watchRasterizationScale() {
        if (FAILED(controller->QueryInterface(IID_ICoreWebView2Controller3, reinterpret_cast<void**>(controller3.out()))))
            controller3.reset();
        if (!controller3) return;
        rasterizationWatched = SUCCEEDED(controller3->add_RasterizationScaleChanged(
            keep(new RasterizationScaleHandler([this](ICoreWebView2Controller*, IUnknown*) {
                applyZoom();
                return S_OK;
            })),
            &rasterizationToken));
    }

    double rasterizationScale() const {
        double raster = 0.0;
        if (controller3 && SUCCEEDED(controller3->get_RasterizationScale(&raster)) && std::isfinite(raster) &&
            raster > 0.0)
            return raster;
        return 1.0;
    }

    // One CSS pixel is the view's scale in pixels: the zoom makes up what the rasterization lacks.
    void applyZoom() {
        if (controller) controller->put_ZoomFactor(scale / rasterizationScale());
    }

    bool isPage(const wchar_t* url) const {
        if (!pageDocument || pageDocument->empty()) return false;
        const std::optional<std::wstring> document = documentOf(url);
        return document && samePath(*document, *pageDocument);
    }

    void showPage() {
        // An empty title means no notice, so WM_PAINT draws nothing. The browser, hidden by an
        // earlier showNotice, is made visible again.
        SetWindowTextW(window, L"");
        if (controller) controller->put_IsVisible(TRUE);
    }

    ComApartment apartment;  // first, so that it is left last
    HWND window;
    double scale;
    BrowserClient& client;
    bool ready = false;   // the client was told so
    bool broken = false;  // a failure is showing
    std::string pageUrl;  // the one document allowed to load, as the caller gave it
    std::optional<std::wstring> pageDocument;  // and as documentOf reads it
    ComRef<ICoreWebView2Controller> controller;
    ComRef<ICoreWebView2Controller3> controller3;  // null when the runtime has none
    ComRef<ICoreWebView2> webView;
    EventRegistrationToken navigationToken, frameNavigationToken, newWindowToken, messageToken, processFailedToken,
        rasterizationToken;
    bool rasterizationWatched = false;
    // Also listed in `pending`, which holds the reference; this is just a shortcut to it.
    ScriptDoneHandler* scriptDoneHandler = nullptr;
    // Every handler given to the runtime; each is dropped when the browser ends.
    std::vector<HandlerBase*> pending;
};

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* browser = reinterpret_cast<WebView2Browser*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case WM_SIZE:
        if (browser) browser->windowResized();
        return 0;
    case WM_PAINT: {
        // The notice, when there is one; the browser covers the window otherwise.
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
        const int length = GetWindowTextW(window, text.data(), static_cast<int>(text.size()));
        if (length > 0) {
            RECT area{};
            GetClientRect(window, &area);
            InflateRect(&area, -24, -24);
            SetBkMode(dc, TRANSPARENT);
            SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
            DrawTextW(dc, text.c_str(), length, &area, DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
        }
        EndPaint(window, &paint);
        return 0;
    }
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace

WebView2Runtime findWebView2Runtime() {
    struct Place {
        HKEY root;
        const char* name;
    };
    WebView2Runtime found;
    std::wstring lastFolder;
    // The loader's order: the machine-wide install, then the user's; each in the 32-bit registry
    // view, where the Edge updater writes, then the native one (which for the user's is the same).
    for (const Place place : {Place{HKEY_LOCAL_MACHINE, "for this computer"}, Place{HKEY_CURRENT_USER, "for this user"}}) {
        for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
            const std::wstring folder = registryFolder(place.root, view);
            if (folder.empty() || samePath(folder, lastFolder)) continue;
            lastFolder = folder;
            const std::string where = std::string("the runtime installed ") + place.name + " in " + narrow(folder.c_str());
            const std::optional<RuntimeVersion> version = folderVersion(folder);
            const std::wstring dll = folder + kRuntimeDll;
            if (!version)
                found.passedOver.push_back(where + ", whose folder names no version");
            else if (*version < kMinimumRuntimeVersion)
                found.passedOver.push_back(where + ", which is older");
            else if (!isFile(dll))
                found.passedOver.push_back(where + ", which lacks " + narrow(kRuntimeDll + 1));
            else {
                found.dll = dll;
                return found;
            }
        }
    }
    return found;
}

std::string noRuntimeNotice(const WebView2Runtime& search) {
    if (search.passedOver.empty()) return kNoRuntimeNotice;
    std::string text = "the editor needs the Microsoft Edge WebView2 Runtime " + versionText(kMinimumRuntimeVersion) +
                       " or later, and found only ";
    for (size_t i = 0; i < search.passedOver.size(); ++i) text += (i == 0 ? "" : "; and ") + search.passedOver[i];
    return text;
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
    if (!parentWindow || !registerWindowClass()) return nullptr;
    HWND window = CreateWindowExW(0, kWindowClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0,
                                  options.width, options.height, parentWindow, nullptr, thisModule(), nullptr);
    if (!window) {
        std::fprintf(stderr, "BrevaneQZ: the editor's window could not be created\n");
        return nullptr;
    }
    auto browser = std::make_unique<WebView2Browser>(window, options, client);
    if (!browser->apartmentUsable()) return browser;

    const WebView2Runtime runtime = findWebView2Runtime();
    if (runtime.dll.empty()) {
        browser->fail(noRuntimeNotice(runtime));
        return browser;
    }
    // Kept loaded for the process: the runtime may still call into it after a browser ends.
    HMODULE module = LoadLibraryExW(runtime.dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        const HRESULT error = HRESULT_FROM_WIN32(GetLastError());
        browser->fail(failed("the WebView2 runtime " + narrow(runtime.dll.c_str()) + " could not be loaded", error));
        return browser;
    }
    const auto create = reinterpret_cast<CreateEnvironmentFunction>(
        reinterpret_cast<void*>(GetProcAddress(module, kCreateEnvironmentExport)));
    if (!create) {
        browser->fail("the WebView2 runtime " + narrow(runtime.dll.c_str()) + " has no " + kCreateEnvironmentExport);
        return browser;
    }
    browser->start(create, webView2UserDataFolder());
    return browser;
}

}  // namespace BrevaneQZ::Platform

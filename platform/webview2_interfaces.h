/*
 * Lets C++ code call the WebView2 runtime directly through COM vtables, with no SDK header at
 * build time. Control runs in a chain of asynchronous steps: the exported factory hands an
 * environment to a completion handler, the environment hands a controller to a second one, and the
 * controller gives the web view, which gives its settings. The handler classes are implemented on
 * the plug-in's side and called by the runtime; the others are implemented by the runtime. Events
 * are registered with an add_ method that fills in a token, and the matching remove_ method takes
 * that token back.
 */
#pragma once
// The few WebView2 COM interfaces the editor's browser uses, declared here because the SDK package
// is not available to this build. Windows only.
//
// Every interface id and every slot order below was checked, interface by interface, against the
// MIDL-generated WebView2.h of the published SDK package (Microsoft.Web.WebView2,
// build/native/include/WebView2.h: a 1.0 release that has ICoreWebView2_3 and
// ICoreWebView2Environment4, then 1.0.1462.37 and a recent release, where the controller's
// second and third interfaces and the rasterization-scale handler were checked too): its IID
// constant, its C++ declaration and its C vtable. Released COM interfaces never change, so later
// SDKs keep these. The slot number of each method follows it. An interface that extends another
// continues its slots, so a base is always declared to its real last slot. Otherwise an
// interface is declared up to the last slot this code calls; the slots before it that the code
// never calls are placeholders with their real names (prefixed `unused_`), which keep the order.
// A slot out of place calls the wrong function without any error, so never reorder, insert or
// remove one.

#include <windows.h>
#include <unknwn.h>

#include <cstdint>

namespace BrevaneQZ::Platform::WebView2 {

// Names one event registration. It crosses the COM boundary by value in the remove_ methods, so it
// must stay a plain 8-byte struct; the default initializer does not change that, because copying
// remains trivial.
struct EventRegistrationToken {
    int64_t value = 0;
};

// A slot never called: one vtable entry. The body only serves implementations of our own (tests).
#define BREVANEQZ_WV2_UNUSED(name) \
    virtual HRESULT STDMETHODCALLTYPE unused_##name() { return E_NOTIMPL; }

// The handlers below mention these types before they are defined. Pointers are all they need, so
// forward declarations are enough.
class ICoreWebView2;
class ICoreWebView2Controller;
class ICoreWebView2Environment;
class ICoreWebView2Settings;

// {4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d}
inline constexpr GUID IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler = {
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
// Receives the result of the environment factory. No virtual destructor is declared here or in the
// other interfaces: it would take vtable entries of its own and shift the methods declared after
// it. An implementation is therefore destroyed from its own Release, not by deleting it through
// this type.
class ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : public IUnknown {
public:
    // IUnknown's QueryInterface, AddRef and Release fill slots 0 to 2, so the first method of an
    // interface derived directly from it has slot 3. Check errorCode before using the pointer, and
    // call AddRef on the environment to keep it after Invoke returns.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, ICoreWebView2Environment* environment) = 0;  // 3
};

// {6c4819f3-c9b7-4260-8127-c9f5bde7f68c}
inline constexpr GUID IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler = {
    0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
// Receives the controller that CreateCoreWebView2Controller was asked for. The editor may have
// closed by the time this runs, so an implementation must not assume that its owner still exists.
class ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : public IUnknown {
public:
    // The controller is borrowed for the length of the call, by the usual COM rule for input
    // parameters: without an AddRef it may be gone after the return.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, ICoreWebView2Controller* controller) = 0;  // 3
};

// {49511172-cc67-4bca-9923-137112f4c4cc}
inline constexpr GUID IID_ICoreWebView2ExecuteScriptCompletedHandler = {
    0x49511172, 0xcc67, 0x4bca, {0x99, 0x23, 0x13, 0x71, 0x12, 0xf4, 0xc4, 0xcc}};
// Receives the outcome of one ExecuteScript call, which returns before the script has run.
class ICoreWebView2ExecuteScriptCompletedHandler : public IUnknown {
public:
    // The result is JSON text, not the bare value: a script that yields the string ok arrives as
    // "ok" with its quotes, and one that yields undefined arrives as null. The text belongs to the
    // runtime, so copy it to keep it.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, LPCWSTR resultAsJson) = 0;  // 3
};

// {b99369f3-9b11-47b5-bc6f-8e7895fcea17}
inline constexpr GUID IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler = {
    0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};
// Reports that a start-up script has been registered. Registration is asynchronous, so a
// navigation that depends on the script should wait for this call; otherwise the page may load
// without it.
class ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : public IUnknown {
public:
    // The id names the script for a later removal. That method, slot 28 of ICoreWebView2, is only
    // a placeholder here.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, LPCWSTR id) = 0;  // 3
};

// {0f99a40c-e962-4207-9e92-e3d542eff849}
inline constexpr GUID IID_ICoreWebView2WebMessageReceivedEventArgs = {
    0x0f99a40c, 0xe962, 0x4207, {0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49}};
// Carries one message posted by the page. Both strings it returns are allocated for the caller,
// who frees them with CoTaskMemFree.
class ICoreWebView2WebMessageReceivedEventArgs : public IUnknown {
public:
    // The address of the document that posted the message, which lets a handler tell which page is
    // speaking.
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;  // 3
    // A placeholder takes no parameters, unlike the real method. To start using one, replace it in
    // the same position with the real signature; merely calling it would reach the runtime's
    // method with its arguments missing.
    BREVANEQZ_WV2_UNUSED(get_WebMessageAsJson)                         // 4
    // Fails when the page posted anything but a string.
    virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* message) = 0;  // 5
};

// {57213f19-00e6-49fa-8e07-898ea01ecbd2}
inline constexpr GUID IID_ICoreWebView2WebMessageReceivedEventHandler = {
    0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
class ICoreWebView2WebMessageReceivedEventHandler : public IUnknown {
public:
    // Slot 3, as in the other handlers: Invoke is the only method added to IUnknown.
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};

// {5b495469-e119-438a-9b18-7604f25f2e49}
inline constexpr GUID IID_ICoreWebView2NavigationStartingEventArgs = {
    0x5b495469, 0xe119, 0x438a, {0x9b, 0x18, 0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49}};
// Describes a navigation that is about to begin, while it can still be stopped.
class ICoreWebView2NavigationStartingEventArgs : public IUnknown {
public:
    // The string is the caller's to free with CoTaskMemFree.
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;  // 3
    // Four placeholders fill slots 4 to 7, which puts put_Cancel at 8. The cancel flag must be set
    // before Invoke returns, since the navigation then goes ahead or stops according to it.
    BREVANEQZ_WV2_UNUSED(get_IsUserInitiated)                    // 4
    BREVANEQZ_WV2_UNUSED(get_IsRedirected)                       // 5
    BREVANEQZ_WV2_UNUSED(get_RequestHeaders)                     // 6
    BREVANEQZ_WV2_UNUSED(get_Cancel)                             // 7
    virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;  // 8
};

// {9adbe429-f36d-432b-9ddc-f8881fbd76e3}; also the type of the frame-navigation handler.
inline constexpr GUID IID_ICoreWebView2NavigationStartingEventHandler = {
    0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
class ICoreWebView2NavigationStartingEventHandler : public IUnknown {
public:
    // Runs for navigations begun by the host's own Navigate call too, so a handler that cancels by
    // address has to let the editor's own page through.
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args) = 0;
};

// {34acb11c-fc37-4418-9132-f9c21d1eafb9}
inline constexpr GUID IID_ICoreWebView2NewWindowRequestedEventArgs = {
    0x34acb11c, 0xfc37, 0x4418, {0x91, 0x32, 0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9}};
class ICoreWebView2NewWindowRequestedEventArgs : public IUnknown {
public:
    // These three slots only keep put_Handled at 6.
    BREVANEQZ_WV2_UNUSED(get_Uri)        // 3
    BREVANEQZ_WV2_UNUSED(put_NewWindow)  // 4
    BREVANEQZ_WV2_UNUSED(get_NewWindow)  // 5
    // Handled without a new window given: no window opens.
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;  // 6
};

// {d4c185fe-c81c-4989-97af-2d3fa7ab5651}
inline constexpr GUID IID_ICoreWebView2NewWindowRequestedEventHandler = {
    0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
class ICoreWebView2NewWindowRequestedEventHandler : public IUnknown {
public:
    // As with a navigation, the answer is given through args during the call: if the request is
    // not marked handled, the runtime opens a window of its own.
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};

// {8155a9a4-1474-4a86-8cae-151b0fa6b8ca}
inline constexpr GUID IID_ICoreWebView2ProcessFailedEventArgs = {
    0x8155a9a4, 0x1474, 0x4a86, {0x8c, 0xae, 0x15, 0x1b, 0x0f, 0xa6, 0xb8, 0xca}};
class ICoreWebView2ProcessFailedEventArgs : public IUnknown {
public:
    // COREWEBVIEW2_PROCESS_FAILED_KIND, an enumeration of 32 bits.
    virtual HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(int32_t* kind) = 0;  // 3
};
// The whole browser process is gone, and the controller and web view with it: they are closed and
// have to be created again, not just navigated.
inline constexpr int32_t kBrowserProcessExited = 0;
// Only the page's renderer ended. The web view itself survives and can load a page again. The
// runtime has further kinds, so a handler must expect values other than these two.
inline constexpr int32_t kRenderProcessExited = 1;

// {79e0aea4-990b-42d9-aa1d-0fcc2e5bc7f1}
inline constexpr GUID IID_ICoreWebView2ProcessFailedEventHandler = {
    0x79e0aea4, 0x990b, 0x42d9, {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1}};
class ICoreWebView2ProcessFailedEventHandler : public IUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) = 0;
};

// {e562e4f0-d7fa-43ac-8d71-c05150499f00}
inline constexpr GUID IID_ICoreWebView2Settings = {
    0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
// Switches for one web view. A change takes effect for documents loaded afterwards, so set these
// before the first Navigate.
class ICoreWebView2Settings : public IUnknown {
public:
    // Each property takes two slots, getter before setter, so the setter of property n, counted
    // from 0, is at 4 + 2n. IsZoomControlEnabled is property 7, and 4 + 14 gives 18. The setters
    // take BOOL, a 32-bit integer, not the one-byte C++ bool.
    BREVANEQZ_WV2_UNUSED(get_IsScriptEnabled)                                          // 3
    BREVANEQZ_WV2_UNUSED(put_IsScriptEnabled)                                          // 4
    BREVANEQZ_WV2_UNUSED(get_IsWebMessageEnabled)                                      // 5
    virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL enabled) = 0;       // 6
    // Script dialogs keep the runtime's default, as neither of their two methods is callable here.
    BREVANEQZ_WV2_UNUSED(get_AreDefaultScriptDialogsEnabled)                           // 7
    BREVANEQZ_WV2_UNUSED(put_AreDefaultScriptDialogsEnabled)                           // 8
    BREVANEQZ_WV2_UNUSED(get_IsStatusBarEnabled)                                       // 9
    virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL enabled) = 0;        // 10
    // Governs whether the user can open the developer tools from the context menu or the keyboard.
    BREVANEQZ_WV2_UNUSED(get_AreDevToolsEnabled)                                       // 11
    virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) = 0;        // 12
    BREVANEQZ_WV2_UNUSED(get_AreDefaultContextMenusEnabled)                            // 13
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL enabled) = 0;  // 14
    // Host objects are COM objects exposed to page scripts. They are separate from web messages,
    // so turning them off leaves messaging working.
    BREVANEQZ_WV2_UNUSED(get_AreHostObjectsAllowed)                                    // 15
    virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL allowed) = 0;     // 16
    // Covers the user's own zooming, by Ctrl with the wheel or keys. The controller's
    // put_ZoomFactor works whatever this is set to.
    BREVANEQZ_WV2_UNUSED(get_IsZoomControlEnabled)                                     // 17
    virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL enabled) = 0;      // 18
};

// {76eceacb-0462-4d94-ac83-423a6793775e}
inline constexpr GUID IID_ICoreWebView2 = {
    0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
// The page side of the browser: navigation, scripts, messages and events. The real interface
// continues after slot 45, so a later version such as ICoreWebView2_2 cannot be derived from this
// declaration until the remaining slots are added.
class ICoreWebView2 : public IUnknown {
public:
    // The pointer comes back with a reference that the caller must release, like any COM output
    // parameter.
    virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;  // 3
    // Navigate, just below, only starts a load: success means that the address was accepted, not
    // that the page arrived.
    BREVANEQZ_WV2_UNUSED(get_Source)                                                       // 4
    virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;                           // 5
    BREVANEQZ_WV2_UNUSED(NavigateToString)                                                 // 6
    virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                             EventRegistrationToken* token) = 0;  // 7
    // The token must be the one that this event's own add_ method filled in; tokens are not
    // interchangeable between events.
    virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) = 0;  // 8
    // Four event pairs fill slots 9 to 16, so the frame event starts at 17.
    BREVANEQZ_WV2_UNUSED(add_ContentLoading)                                               // 9
    BREVANEQZ_WV2_UNUSED(remove_ContentLoading)                                            // 10
    BREVANEQZ_WV2_UNUSED(add_SourceChanged)                                                // 11
    BREVANEQZ_WV2_UNUSED(remove_SourceChanged)                                             // 12
    BREVANEQZ_WV2_UNUSED(add_HistoryChanged)                                               // 13
    BREVANEQZ_WV2_UNUSED(remove_HistoryChanged)                                            // 14
    BREVANEQZ_WV2_UNUSED(add_NavigationCompleted)                                          // 15
    BREVANEQZ_WV2_UNUSED(remove_NavigationCompleted)                                       // 16
    virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                                  EventRegistrationToken* token) = 0;  // 17
    // Frame navigations are registered apart from those of the main document, even when the same
    // handler object serves both, so there are two tokens to keep and two removals to make.
    virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken token) = 0;  // 18
    // Three event pairs, slots 19 to 24, lead up to add_ProcessFailed at 25.
    BREVANEQZ_WV2_UNUSED(add_FrameNavigationCompleted)                                     // 19
    BREVANEQZ_WV2_UNUSED(remove_FrameNavigationCompleted)                                  // 20
    BREVANEQZ_WV2_UNUSED(add_ScriptDialogOpening)                                          // 21
    BREVANEQZ_WV2_UNUSED(remove_ScriptDialogOpening)                                       // 22
    BREVANEQZ_WV2_UNUSED(add_PermissionRequested)                                          // 23
    BREVANEQZ_WV2_UNUSED(remove_PermissionRequested)                                       // 24
    virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                                        EventRegistrationToken* token) = 0;  // 25
    virtual HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) = 0;  // 26
    // The script runs in each document created later, before the page's own scripts; a document
    // already loaded is not affected. Use ExecuteScript for that one.
    virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;  // 27
    BREVANEQZ_WV2_UNUSED(RemoveScriptToExecuteOnDocumentCreated)                           // 28
    virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                                    ICoreWebView2ExecuteScriptCompletedHandler* handler) = 0;  // 29
    // Four placeholders, slots 30 to 33. With both PostWebMessage methods among them,
    // ExecuteScript is the way declared here to send something to the page.
    BREVANEQZ_WV2_UNUSED(CapturePreview)                                                   // 30
    BREVANEQZ_WV2_UNUSED(Reload)                                                           // 31
    BREVANEQZ_WV2_UNUSED(PostWebMessageAsJson)                                             // 32
    BREVANEQZ_WV2_UNUSED(PostWebMessageAsString)                                           // 33
    virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                             EventRegistrationToken* token) = 0;  // 34
    virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) = 0;  // 35
    // Eight placeholders, slots 36 to 43, keep add_NewWindowRequested at 44.
    BREVANEQZ_WV2_UNUSED(CallDevToolsProtocolMethod)                                       // 36
    BREVANEQZ_WV2_UNUSED(get_BrowserProcessId)                                             // 37
    BREVANEQZ_WV2_UNUSED(get_CanGoBack)                                                    // 38
    BREVANEQZ_WV2_UNUSED(get_CanGoForward)                                                 // 39
    BREVANEQZ_WV2_UNUSED(GoBack)                                                           // 40
    BREVANEQZ_WV2_UNUSED(GoForward)                                                        // 41
    BREVANEQZ_WV2_UNUSED(GetDevToolsProtocolEventReceiver)                                 // 42
    BREVANEQZ_WV2_UNUSED(Stop)                                                             // 43
    virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                             EventRegistrationToken* token) = 0;  // 44
    virtual HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) = 0;  // 45
};

// {4d00c0d1-9434-4eb6-8078-8697a560334f}
inline constexpr GUID IID_ICoreWebView2Controller = {
    0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
// Ties a web view to its parent window and controls its place, visibility, zoom and lifetime.
class ICoreWebView2Controller : public IUnknown {
public:
    // Visibility is separate from that of the parent window: hiding or showing the parent does not
    // set it.
    BREVANEQZ_WV2_UNUSED(get_IsVisible)                                       // 3
    virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;        // 4
    // The RECT is passed by value and is relative to the parent's client area. The web view does
    // not follow the parent's size by itself, so set the bounds again after each resize.
    BREVANEQZ_WV2_UNUSED(get_Bounds)                                          // 5
    virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;            // 6
    BREVANEQZ_WV2_UNUSED(get_ZoomFactor)                                      // 7
    virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoomFactor) = 0;  // 8
    // Fifteen placeholders, slots 9 to 23, put Close at 24. Call Close explicitly: handlers that
    // hold references back to the controller could otherwise keep the browser alive after its
    // window has gone.
    BREVANEQZ_WV2_UNUSED(add_ZoomFactorChanged)                               // 9
    BREVANEQZ_WV2_UNUSED(remove_ZoomFactorChanged)                            // 10
    BREVANEQZ_WV2_UNUSED(SetBoundsAndZoomFactor)                              // 11
    BREVANEQZ_WV2_UNUSED(MoveFocus)                                           // 12
    BREVANEQZ_WV2_UNUSED(add_MoveFocusRequested)                              // 13
    BREVANEQZ_WV2_UNUSED(remove_MoveFocusRequested)                           // 14
    BREVANEQZ_WV2_UNUSED(add_GotFocus)                                        // 15
    BREVANEQZ_WV2_UNUSED(remove_GotFocus)                                     // 16
    BREVANEQZ_WV2_UNUSED(add_LostFocus)                                       // 17
    BREVANEQZ_WV2_UNUSED(remove_LostFocus)                                    // 18
    BREVANEQZ_WV2_UNUSED(add_AcceleratorKeyPressed)                           // 19
    BREVANEQZ_WV2_UNUSED(remove_AcceleratorKeyPressed)                        // 20
    BREVANEQZ_WV2_UNUSED(get_ParentWindow)                                    // 21
    BREVANEQZ_WV2_UNUSED(put_ParentWindow)                                    // 22
    BREVANEQZ_WV2_UNUSED(NotifyParentWindowPositionChanged)                   // 23
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;                            // 24
    // Returns a reference that the caller must release. Fetch it while the controller is open, as
    // it is of little use after Close.
    virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webView) = 0;  // 25
};

// {c979903e-d4ca-4228-92eb-47ee3fa96eab}
inline constexpr GUID IID_ICoreWebView2Controller2 = {
    0xc979903e, 0xd4ca, 0x4228, {0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab}};
// Exists for its place in the chain: the base ends at slot 25, these two methods take 26 and 27,
// and so ICoreWebView2Controller3 begins at 28.
class ICoreWebView2Controller2 : public ICoreWebView2Controller {
public:
    BREVANEQZ_WV2_UNUSED(get_DefaultBackgroundColor)  // 26
    BREVANEQZ_WV2_UNUSED(put_DefaultBackgroundColor)  // 27
};

// {9c98c8b1-ac53-427e-a345-3049b5524bbe}
inline constexpr GUID IID_ICoreWebView2RasterizationScaleChangedEventHandler = {
    0x9c98c8b1, 0xac53, 0x427e, {0xa3, 0x45, 0x30, 0x49, 0xb5, 0x52, 0x4b, 0xbe}};
class ICoreWebView2RasterizationScaleChangedEventHandler : public IUnknown {
public:
    // The event has no data of its own, so args carries nothing to read. The new scale has to be
    // fetched with get_RasterizationScale, which the sender's type lacks: query it for
    // ICoreWebView2Controller3 or use a pointer already held.
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Controller* sender, IUnknown* args) = 0;  // 3
};

// {f9614724-5d2b-41dc-aef7-73d62b51543b}; new in SDK 1.0.774.44: an older runtime has no such interface.
inline constexpr GUID IID_ICoreWebView2Controller3 = {
    0xf9614724, 0x5d2b, 0x41dc, {0xae, 0xf7, 0x73, 0xd6, 0x2b, 0x51, 0x54, 0x3b}};
// Obtain this through QueryInterface and handle its failure; casting a base controller would call
// past the end of an older runtime's vtable. As an example of the scale, a monitor at 150% with
// text at 125% gives 1.5 × 1.25 = 1.875, so a page 800 CSS pixels wide at zoom 1 needs 1500 window
// pixels.
class ICoreWebView2Controller3 : public ICoreWebView2Controller2 {
public:
    // The monitor's DPI scale times the user's text scale, unless set: what one zoom-1 CSS pixel
    // is in the window's pixels.
    virtual HRESULT STDMETHODCALLTYPE get_RasterizationScale(double* scale) = 0;  // 28
    // Slots 29 to 31 stay uncalled, so the runtime goes on detecting monitor scale changes, which
    // is its default.
    BREVANEQZ_WV2_UNUSED(put_RasterizationScale)                                 // 29
    BREVANEQZ_WV2_UNUSED(get_ShouldDetectMonitorScaleChanges)                    // 30
    BREVANEQZ_WV2_UNUSED(put_ShouldDetectMonitorScaleChanges)                    // 31
    virtual HRESULT STDMETHODCALLTYPE add_RasterizationScaleChanged(
        ICoreWebView2RasterizationScaleChangedEventHandler* handler, EventRegistrationToken* token) = 0;  // 32
    virtual HRESULT STDMETHODCALLTYPE remove_RasterizationScaleChanged(EventRegistrationToken token) = 0;  // 33
};

// {b96d755e-0319-4e92-a296-23436f46a1fc}
inline constexpr GUID IID_ICoreWebView2Environment = {
    0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
// The source of controllers. The runtime is bound to the thread that created it, which needs a
// message loop: completions and events are delivered there, and calls must come from there.
class ICoreWebView2Environment : public IUnknown {
public:
    // Returns before the controller exists, so check both this result and the errorCode given to
    // the handler. The parent window must still be valid while the creation is under way.
    virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;  // 3
};

#undef BREVANEQZ_WV2_UNUSED

// The environment factory that EmbeddedBrowserWebView.dll exports, as the SDK's loader calls it:
// (a flag the loader passes as true, the runtime kind, the user data folder, the options (null
// for the defaults), the completion handler).
inline constexpr char kCreateEnvironmentExport[] = "CreateWebViewEnvironmentWithOptionsInternal";
using CreateEnvironmentFunction = HRESULT(STDAPICALLTYPE*)(bool flag, int runtimeKind, LPCWSTR userDataFolder,
                                                           IUnknown* options,
                                                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
// The installed (Evergreen) runtime.
inline constexpr int kInstalledRuntime = 0;

}  // namespace BrevaneQZ::Platform::WebView2

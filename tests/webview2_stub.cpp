// Stands in for the WebView2 runtime's EmbeddedBrowserWebView.dll: exports the environment
// factory the browser looks up and hands the call to whatever the test installed.

#include "platform/webview2_interfaces.h"

using namespace BrevaneQZ::Platform::WebView2;

namespace {
CreateEnvironmentFunction installed = nullptr;
}

extern "C" __declspec(dllexport) void setFakeEnvironmentFactory(CreateEnvironmentFunction factory) {
    installed = factory;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool flag, int runtimeKind, LPCWSTR userDataFolder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    return installed ? installed(flag, runtimeKind, userDataFolder, options, handler) : E_FAIL;
}

#pragma once
// Where the Windows browser finds the WebView2 runtime and keeps its data. Windows only.

#include <string>

namespace BrevaneQZ::Platform {

// Shown in the editor's window when no runtime can be used.
inline constexpr char kNoRuntimeNotice[] =
    "the editor needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer";

// The runtime's EmbeddedBrowserWebView.dll, from the installed runtime's registry entry (the
// machine's, then the user's); empty when there is none. The file itself may still be missing.
std::wstring webView2RuntimeDll();

// "BrevaneQZ\WebView2" under the user's local application data, created; empty when that
// folder is unknown.
std::wstring webView2UserDataFolder();

}  // namespace BrevaneQZ::Platform

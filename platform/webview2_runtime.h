#pragma once
// Where the Windows browser finds the WebView2 runtime and keeps its data. Windows only.

#include <string>
#include <vector>

namespace BrevaneQZ::Platform {

// Shown in the editor's window when no runtime is registered at all.
inline constexpr char kNoRuntimeNotice[] =
    "the editor needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer";

// Where the installed runtime was looked for, as its own loader does: the runtime folder each
// registry entry names (the machine's, then the user's), passing over one whose version (the
// folder's name) is too old or which lacks EmbeddedBrowserWebView.dll.
struct WebView2Runtime {
    std::wstring dll;                     // the first usable one's library; empty when none is usable
    std::vector<std::string> passedOver;  // each entry passed over, in the notice's words
};
WebView2Runtime findWebView2Runtime();

// The notice for a search that found no usable runtime: kNoRuntimeNotice when none is
// registered, else what was found.
std::string noRuntimeNotice(const WebView2Runtime& search);

// "BrevaneQZ\WebView2" under the user's local application data, created; empty when that
// folder is unknown.
std::wstring webView2UserDataFolder();

}  // namespace BrevaneQZ::Platform

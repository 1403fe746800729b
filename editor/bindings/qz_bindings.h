#pragma once
// The editor page's general functions: the live meters, the loudness reset, the plug-in's
// version, web links in the user's browser and key strokes passed on to the host.

#include "editor/webview/bindings.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace BrevaneQZ {

class BrevaneQZController;
class Webview;

class QzBindings final : public Bindings {
public:
    explicit QzBindings(BrevaneQZController* controller) : controller(controller) {}

    // "getQzMeters", "resetLoudness", "getPluginVersion", "openExternalUrl", the size functions and
    // "forwardKeyToHost", in this order.
    void Bind(Webview* webview) override;

    // The reply of "getQzMeters"; takes the controller's meter snapshot, so each call consumes
    // the held maxima and histories.
    nlohmann::json meters();

private:
    BrevaneQZController* controller;  // the owner; not owned
};

// Binds "forwardKeyToHost" alone.
void bindHostKeyForwarding(Webview* webview);

// The longest web address the page may open; real ones are far shorter.
inline constexpr std::size_t kMaxUrlBytes = 2048;

// Opens an http:// or https:// address (the scheme in lower case) of at most kMaxUrlBytes, free
// of white space and control characters, with the desktop's opener. False for anything else or
// when the opener fails.
bool openUrlInBrowser(const std::string& url);

// A key argument as a 32-bit number: a boolean 0 or 1, an integer as it is, a floating-point
// number truncated toward zero; 0 for anything else and for a value int32 cannot hold (never a
// wrapped key code: 4294967328 is not 32).
int32_t keyArg(const nlohmann::json& arguments, std::size_t index);

}  // namespace BrevaneQZ

#pragma once
// The editor page's preset functions over the controller's preset library.

#include "editor/webview/bindings.h"

#include <nlohmann/json.hpp>

namespace BrevaneQZ {

class BrevaneQZController;
class Webview;

class PresetBindings final : public Bindings {
public:
    explicit PresetBindings(BrevaneQZController* controller) : controller(controller) {}

    // In this order: "listPresetsByCategory", "loadPresetByName", "savePresetByName",
    // "deletePresetByName", "getLoadedPreset".
    void Bind(Webview* webview) override;

private:
    nlohmann::json loadedPreset() const;

    BrevaneQZController* controller;  // the owner; not owned
};

}  // namespace BrevaneQZ

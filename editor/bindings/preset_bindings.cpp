#include "preset_bindings.h"

#include "script_arguments.h"

#include "controller/controller.h"
#include "controller/preset_library.h"

#include <string>

namespace BrevaneQZ {

using Json = nlohmann::json;

namespace {

Json presetList() {
    Json list = Json::array();
    for (const PresetCategory& category : listPresets())
        list.push_back({{"category", category.category}, {"presets", category.names}});
    return list;
}

}  // namespace

void PresetBindings::Bind(Webview* webview) {
    if (!webview) return;
    // The three functions with a name act only on a JSON string; anything else answers false.
    auto byName = [this](bool (BrevaneQZController::*operation)(const std::string&)) {
        return [this, operation](Webview*, const Json& arguments) {
            const std::string* name = stringArgument(arguments, 0);
            return Json(name && controller && (controller->*operation)(*name));
        };
    };
    bindAnswering(webview, "listPresetsByCategory", Json::array(), [](Webview*, const Json&) { return presetList(); });
    bindAnswering(webview, "loadPresetByName", false, byName(&BrevaneQZController::loadPreset));
    bindAnswering(webview, "savePresetByName", false, byName(&BrevaneQZController::savePreset));
    bindAnswering(webview, "deletePresetByName", false, byName(&BrevaneQZController::deletePreset));
    bindAnswering(webview, "getLoadedPreset", nullptr, [this](Webview*, const Json&) { return loadedPreset(); });
}

Json PresetBindings::loadedPreset() const {
    if (!controller) return nullptr;
    const LoadedPreset preset = controller->copyLoadedPreset();
    if (preset.name.empty()) return nullptr;
    Json values = Json::object();
    for (const PresetValue& value : preset.values) values[std::to_string(value.id)] = value.value;
    return {{"name", preset.name}, {"values", std::move(values)}};
}

}  // namespace BrevaneQZ

#include "controller_bindings.h"

#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstunits.h"
#include "public.sdk/source/vst/utility/stringconvert.h"
#include "public.sdk/source/vst/vsteditcontroller.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace BrevaneQZ {

using namespace Steinberg;
using namespace Steinberg::Vst;
using Json = nlohmann::json;

namespace {

constexpr char kNotifyFunction[] = "notifyParameterChange";

// A whole JSON number within [min, max]; a fractional number, text or boolean is no id.
bool readWhole(const Json& arguments, size_t index, int64_t min, int64_t max, int64_t& out) {
    if (arguments.size() <= index) return false;
    const Json& value = arguments[index];
    if (value.is_number_unsigned()) {
        const auto v = value.get<uint64_t>();
        if (v > static_cast<uint64_t>(max)) return false;
        out = static_cast<int64_t>(v);
        return out >= min;
    }
    if (!value.is_number_integer()) return false;
    const auto v = value.get<int64_t>();
    if (v < min || v > max) return false;
    out = v;
    return true;
}

bool readParamId(const Json& arguments, size_t index, ParamID& out) {
    int64_t id = 0;
    if (!readWhole(arguments, index, 0, std::numeric_limits<ParamID>::max(), id)) return false;
    out = static_cast<ParamID>(id);
    return true;
}

bool readNumber(const Json& arguments, size_t index, double& out) {
    if (arguments.size() <= index || !arguments[index].is_number()) return false;
    out = arguments[index].get<double>();
    return std::isfinite(out);
}

// Copies a page's attribute object into a message's list: whole numbers, numbers and text only.
bool copyAttributes(const Json& attributes, IAttributeList& list) {
    for (const auto& [key, value] : attributes.items()) {
        if (value.is_number_unsigned()) {
            const auto v = value.get<uint64_t>();
            if (v > static_cast<uint64_t>(std::numeric_limits<int64>::max())) return false;
            list.setInt(key.c_str(), static_cast<int64>(v));
        } else if (value.is_number_integer()) {
            list.setInt(key.c_str(), value.get<int64_t>());
        } else if (value.is_number_float()) {
            list.setFloat(key.c_str(), value.get<double>());
        } else if (value.is_string()) {
            const std::u16string text = VST3::StringConvert::convert(value.get_ref<const std::string&>());
            list.setString(key.c_str(), reinterpret_cast<const TChar*>(text.c_str()));
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

WebviewControllerBindings::WebviewControllerBindings(EditController* controller) : controller(controller) {}

Json WebviewControllerBindings::parameterObject(ParamID id) const {
    ParameterInfo info{};
    if (!controller || controller->getParameterInfoByTag(id, info) != kResultOk) return nullptr;
    const ParamValue normalized = controller->getParamNormalized(id);
    String128 text{};
    if (controller->getParamStringByValue(id, normalized, text) != kResultOk) text[0] = 0;
    return Json{{"id", info.id},
                {"title", VST3::StringConvert::convert(info.title)},
                {"shortTitle", VST3::StringConvert::convert(info.shortTitle)},
                {"units", VST3::StringConvert::convert(info.units)},
                {"stepCount", info.stepCount},
                {"defaultNormalizedValue", info.defaultNormalizedValue},
                {"unitId", info.unitId},
                {"flags", info.flags},
                {"normalizedValue", normalized},
                {"valueString", VST3::StringConvert::convert(text)}};
}

void WebviewControllerBindings::parameterChanged(ParamID id) {
    std::vector<Webview*> subscribed;
    for (const auto& [page, ids] : pages)
        if (ids.count(id)) subscribed.push_back(page);
    if (subscribed.empty()) return;
    const Json object = parameterObject(id);
    for (Webview* page : subscribed) {
        // A page may go while an earlier one is told.
        const auto it = pages.find(page);
        if (it != pages.end() && it->second.count(id)) page->CallPageFunction(kNotifyFunction, object);
    }
}

void WebviewControllerBindings::detach() { pages.clear(); }

void WebviewControllerBindings::Bind(Webview* webview) {
    if (!webview) return;
    pages.insert_or_assign(webview, std::set<ParamID>{});
    webview->whenDestroyed([this, alive = std::weak_ptr<int>(lifetime)](Webview* gone) {
        if (alive.lock()) pages.erase(gone);
    });

    EditController* c = controller;
    auto bind = [webview](const char* name, std::function<Json(Webview*, const Json&)> body) {
        webview->BindScriptFunction(name, [body = std::move(body)](Webview* view, int64_t, const std::string&,
                                                                    const Json& arguments) {
            return body(view, arguments);
        });
    };
    auto known = [c](ParamID id) { return c && c->getParameterObject(id) != nullptr; };

    bind("getParameterObject", [this](Webview*, const Json& args) -> Json {
        ParamID id = 0;
        return readParamId(args, 0, id) ? parameterObject(id) : Json(nullptr);
    });
    bind("getParameterObjects", [this, c](Webview*, const Json&) -> Json {
        Json all = Json::array();
        if (!c) return all;
        const int32 count = c->getParameterCount();
        for (int32 i = 0; i < count; ++i) {
            ParameterInfo info{};
            if (c->getParameterInfo(i, info) == kResultOk) all.push_back(parameterObject(info.id));
        }
        return all;
    });
    bind("subscribeParameter", [this, known](Webview* view, const Json& args) -> Json {
        ParamID id = 0;
        const auto page = pages.find(view);
        if (page == pages.end() || !readParamId(args, 0, id) || !known(id)) return false;
        page->second.insert(id);
        return true;
    });
    bind("setParamNormalized", [c](Webview*, const Json& args) -> Json {
        ParamID id = 0;
        double value = 0.0;
        if (!c || !readParamId(args, 0, id) || !readNumber(args, 1, value)) return false;
        return c->setParamNormalized(id, value) == kResultOk;
    });
    bind("normalizedParamToPlain", [c, known](Webview*, const Json& args) -> Json {
        ParamID id = 0;
        double value = 0.0;
        if (!readParamId(args, 0, id) || !readNumber(args, 1, value) || !known(id)) return nullptr;
        // The SDK's conversions take 0..1 only: a list's index would be cast from any number.
        return c->normalizedParamToPlain(id, std::clamp(value, 0.0, 1.0));
    });
    bind("getParamNormalized", [c, known](Webview*, const Json& args) -> Json {
        ParamID id = 0;
        if (!readParamId(args, 0, id) || !known(id)) return nullptr;
        return c->getParamNormalized(id);
    });
    bind("beginEdit", [c, known](Webview*, const Json& args) -> Json {
        ParamID id = 0;
        return readParamId(args, 0, id) && known(id) && c->beginEdit(id) == kResultOk;
    });
    bind("performEdit", [c, known](Webview*, const Json& args) -> Json {
        ParamID id = 0;
        double value = 0.0;
        if (!readParamId(args, 0, id) || !readNumber(args, 1, value) || !known(id)) return false;
        // The controller takes the value first, as for a control of its own; the host then hears
        // the value the controller keeps (clamped into 0..1).
        c->setParamNormalized(id, value);
        return c->performEdit(id, c->getParamNormalized(id)) == kResultOk;
    });
    bind("endEdit", [c, known](Webview*, const Json& args) -> Json {
        ParamID id = 0;
        return readParamId(args, 0, id) && known(id) && c->endEdit(id) == kResultOk;
    });
    bind("getParameterCount", [c](Webview*, const Json&) -> Json { return c ? c->getParameterCount() : 0; });
    bind("getSelectedUnit", [c](Webview*, const Json&) -> Json {
        FUnknownPtr<IUnitInfo> units(c ? static_cast<IEditController*>(c) : nullptr);
        return units ? Json(units->getSelectedUnit()) : Json(nullptr);
    });
    bind("selectUnit", [c](Webview*, const Json& args) -> Json {
        int64_t unit = 0;
        FUnknownPtr<IUnitInfo> units(c ? static_cast<IEditController*>(c) : nullptr);
        if (!units || !readWhole(args, 0, std::numeric_limits<UnitID>::min(), std::numeric_limits<UnitID>::max(), unit))
            return false;
        return units->selectUnit(static_cast<UnitID>(unit)) == kResultOk;
    });
    bind("sendMessage", [c](Webview*, const Json& args) -> Json {
        if (!c || args.empty() || !args[0].is_string() || args[0].get_ref<const std::string&>().empty()) return false;
        if (args.size() > 1 && !args[1].is_object()) return false;
        IPtr<IMessage> message = owned(c->allocateMessage());
        if (!message) return false;
        message->setMessageID(args[0].get_ref<const std::string&>().c_str());
        if (args.size() > 1) {
            IAttributeList* list = message->getAttributes();
            if (!list || !copyAttributes(args[1], *list)) return false;
        }
        return c->sendMessage(message) == kResultOk;
    });
}

}  // namespace BrevaneQZ

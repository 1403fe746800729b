#include "ui_size_functions.h"

#include "editor/qz_editor_view.h"
#include "uisize/ui_layout.h"
#include "uisize/ui_size_registry.h"
#include "editor/webview/webview.h"

#include <cmath>

namespace BrevaneQZ {

namespace {

using Json = nlohmann::json;

constexpr double kEpsilon = 1e-9;
// The largest size the page may ask for; anything above is no size at all.
constexpr double kMaxRequestedSize = 100000.0;

Json sizeReply(const UiSize& size, double scale, double autoScale, double fitScale, int32_t maxWidth,
               int32_t maxHeight, int32_t width, int32_t height, bool resizable) {
    Json presets = Json::array();
    for (const int percent : {75, 100, 125, 150, 175, 200}) presets.push_back(percent * 0.01);
    return Json{{"kind", "reflow"},
                {"mode", size.mode == kUiModeFixed ? "fixed" : "auto"},
                {"scale", scale},
                {"autoScale", autoScale},
                {"fitScale", fitScale},
                {"presets", presets},
                {"minWidth", kMinUiWidth},
                {"minHeight", kMinUiHeight},
                {"maxWidth", maxWidth},
                {"maxHeight", maxHeight},
                {"width", width},
                {"height", height},
                {"defaultWidth", UiSize{}.width},
                {"defaultHeight", UiSize{}.height},
                {"resizable", resizable}};
}

Json getUiSize(const BrevaneQZController* controller) {
    if (QzEditorView* view = uiSizeRegistry().viewFor(controller)) {
        view->refreshWorkArea();
        const UiSizeInfo info = view->uiSizeInfo();
        return sizeReply(info.size, info.appliedScale, info.autoScale, info.fitScale, info.maxWidth, info.maxHeight,
                         info.width, info.height, true);
    }
    const UiSize s = uiSizeRegistry().uiSizeFor(controller);
    return sizeReply(s, s.scale, s.scale, 2.0, floorAtMost(kMaxUiWidth / s.scale + kEpsilon, kMaxUiWidth),
                     floorAtMost(kMaxUiHeight / s.scale + kEpsilon, kMaxUiHeight), s.width, s.height, false);
}

Json setUiScale(const BrevaneQZController* controller, const Json& arguments) {
    if (arguments.empty()) return false;
    QzEditorView* view = uiSizeRegistry().viewFor(controller);
    if (!view) return false;
    const Json& scale = arguments[0];
    if (scale.is_string()) return scale.get_ref<const std::string&>() == "auto" && view->setAutoScale();
    if (!scale.is_number()) return false;
    const double value = scale.get<double>();
    if (!std::isfinite(value) || !(value > 0.0)) return false;
    return view->setFixedScale(value);
}

Json setWindowSize(const BrevaneQZController* controller, const Json& arguments) {
    if (arguments.size() < 2 || !arguments[0].is_number() || !arguments[1].is_number()) return false;
    const double w = arguments[0].get<double>();
    const double h = arguments[1].get<double>();
    // Checked in double before any conversion to an integer.
    for (const double v : {w, h})
        if (!std::isfinite(v) || !(v > 0.0) || v > kMaxRequestedSize) return false;
    QzEditorView* view = uiSizeRegistry().viewFor(controller);
    if (!view) return false;
    return view->setLogicalSize(static_cast<int32_t>(std::lround(w)), static_cast<int32_t>(std::lround(h)));
}

}  // namespace

void qzBindUiSizeFunctions(Webview* webview, const BrevaneQZController* controller) {
    if (!webview) return;
    webview->BindScriptFunction("getUiSize", [controller](Webview*, int64_t, const std::string&, const Json&) {
        return getUiSize(controller);
    });
    webview->BindScriptFunction("setUiScale", [controller](Webview*, int64_t, const std::string&,
                                                           const Json& arguments) {
        return setUiScale(controller, arguments);
    });
    webview->BindScriptFunction("setWindowSize", [controller](Webview*, int64_t, const std::string&,
                                                              const Json& arguments) {
        return setWindowSize(controller, arguments);
    });
}

}  // namespace BrevaneQZ

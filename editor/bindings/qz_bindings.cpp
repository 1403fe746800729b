#include "qz_bindings.h"

#include "script_arguments.h"
#include "ui_size_functions.h"

#include "controller/controller.h"
#include "engine/plugin_ids.h"
#include "platform/host_keys.h"
#include "platform/shell.h"
#include "platform/utf8_path.h"

#include <cmath>
#include <limits>

namespace BrevaneQZ {

using Json = nlohmann::json;

namespace {

constexpr std::size_t kKeyArgumentCount = 6;

// Floats are widened exactly: the page sees the value the meter block carried.
Json number(float value) { return static_cast<double>(value); }

template <std::size_t N>
Json numbers(const std::array<float, N>& values) {
    Json array = Json::array();
    for (const float v : values) array.push_back(number(v));
    return array;
}

// A code point of the C0 or C1 controls or of Unicode's white space.
bool isSpaceOrControl(char32_t c) {
    if (c <= 0x20 || (c >= 0x7F && c <= 0xA0)) return true;
    return c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// For well-formed UTF-8 only.
bool holdsSpaceOrControl(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) c = c << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        if (isSpaceOrControl(c)) return true;
        i += length;
    }
    return false;
}

Json openExternalUrl(const Json& arguments) {
    const std::string* url = stringArgument(arguments, 0);
    return url && openUrlInBrowser(*url);
}

Json forwardKeyToHost(Webview* webview, const Json& arguments) {
    void* window = webview ? webview->BrowserWindowHandle() : nullptr;
    if (!window || !arguments.is_array() || arguments.size() < kKeyArgumentCount) return false;
    const int32_t keyCode = keyArg(arguments, 1);
    if (keyCode < 1 || keyCode > 254) return false;
    Platform::HostKeyStroke key;
    key.down = keyArg(arguments, 0) != 0;
    key.keyCode = static_cast<uint32_t>(keyCode);
    key.extended = keyArg(arguments, 2) != 0;
    key.repeat = keyArg(arguments, 3) != 0;
    key.alt = keyArg(arguments, 4) != 0;
    key.ctrl = keyArg(arguments, 5) != 0;
    return Platform::forwardKeyToHostWindow(window, key);
}

}  // namespace

void QzBindings::Bind(Webview* webview) {
    if (!webview) return;
    bindAnswering(webview, "getQzMeters", Json::object(), [this](Webview*, const Json&) { return meters(); });
    bindAnswering(webview, "resetLoudness", true, [this](Webview*, const Json&) {
        if (controller) controller->resetLoudness();
        return Json(true);
    });
    bindAnswering(webview, "getPluginVersion", kPluginVersion,
                  [](Webview*, const Json&) { return Json(kPluginVersion); });
    bindAnswering(webview, "openExternalUrl", false,
                  [](Webview*, const Json& arguments) { return openExternalUrl(arguments); });
    qzBindUiSizeFunctions(webview, controller);
    bindHostKeyForwarding(webview);
}

void bindHostKeyForwarding(Webview* webview) {
    if (!webview) return;
    bindAnswering(webview, "forwardKeyToHost", false, forwardKeyToHost);
}

Json QzBindings::meters() {
    const MeterSnapshot s = controller ? controller->takeMeterSnapshot() : MeterSnapshot{};

    Json si = Json::array(), so = Json::array(), sg = Json::array();
    for (const MeterSlice& slice : s.slices) {
        si.push_back(number(slice.in));
        so.push_back(number(slice.out));
        sg.push_back(number(slice.gr));
    }
    Json cd = Json::array(), cs = Json::array(), cf = Json::array();
    for (const Codec::CodecSlice& slice : s.codecSlices) {
        cd.push_back(number(slice.decodedDb));
        cs.push_back(number(slice.sourceDb));
        cf.push_back(slice.flags);
    }

    const CodecMeterState& c = s.codec;
    Json reply = {
        {"codec",
         {{"cd", std::move(cd)},
          {"cf", std::move(cf)},
          {"clips", c.clips},
          {"cs", std::move(cs)},
          {"delayMs", number(c.delayMs)},
          {"drop", c.drop},
          {"listen", c.listen},
          {"overs", c.overs},
          {"rate", c.rate},
          {"sliceSec", number(c.sliceSec)},
          {"srcSt", number(c.srcSt)},
          {"srcWorst", number(c.srcWorst)},
          {"st", number(c.st)},
          {"state", c.state},
          {"t", number(c.t)},
          {"target", c.target},
          {"worst", number(c.worst)}}},
        {"fresh", s.fresh},
        {"fs", number(s.fs)},
        {"gr", numbers(s.gr)},
        {"in", numbers(s.in)},
        {"loud",
         {{"i", number(s.i)},
          {"lra", number(s.lra)},
          {"m", number(s.m)},
          {"s", number(s.s)},
          {"t", number(s.t)},
          {"tp", number(s.tp)}}},
        {"out", numbers(s.out)},
        {"play", !s.stopped},
        {"sg", std::move(sg)},
        {"si", std::move(si)},
        {"sliceSec", number(s.sliceSec)},
        {"so", std::move(so)},
        {"zel",
         {{"bandGr", numbers(s.bandGr)},
          {"bands", s.bands},
          {"lat", s.lat},
          {"mb", s.mb},
          {"ms", s.ms},
          {"xo", numbers(s.xo)}}},
    };
    // Asked after the snapshot was taken.
    reply["arm"] = controller ? controller->reaperRecordArm() : -1;
    return reply;
}

bool openUrlInBrowser(const std::string& url) {
    const bool web = url.starts_with("https://") || url.starts_with("http://");
    if (!web || url.size() > kMaxUrlBytes || !Platform::isValidUtf8(url) || holdsSpaceOrControl(url)) return false;
    return Platform::openUrlWithDesktop(url);
}

int32_t keyArg(const Json& arguments, std::size_t index) {
    const Json* value = argumentAt(arguments, index);
    if (!value) return 0;
    constexpr auto kMin = std::numeric_limits<int32_t>::min();
    constexpr auto kMax = std::numeric_limits<int32_t>::max();
    if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
    if (value->is_number_unsigned()) {
        const auto v = value->get<uint64_t>();
        return v <= static_cast<uint64_t>(kMax) ? static_cast<int32_t>(v) : 0;
    }
    if (value->is_number_integer()) {
        const auto v = value->get<int64_t>();
        return v >= kMin && v <= kMax ? static_cast<int32_t>(v) : 0;
    }
    if (value->is_number_float()) {
        // Compared in double before converting: converting a value int32 cannot hold is undefined.
        const double v = std::trunc(value->get<double>());
        return std::isfinite(v) && v >= kMin && v <= kMax ? static_cast<int32_t>(v) : 0;
    }
    return 0;
}

}  // namespace BrevaneQZ

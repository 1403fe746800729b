#include "zel_bindings.h"

#include "script_arguments.h"

#include "codec/codec_probe_result.h"
#include "codec/codec_targets.h"
#include "controller/controller.h"
#include "platform/shell.h"
#include "platform/user_data_folder.h"
#include "platform/utf8_path.h"
#include "reports/report_request.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace BrevaneQZ {

using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr char kExportRunning[] = "an export is still running";

// The file's name: the page never sees the folder.
std::string fileNameOf(const std::string& path) {
#ifdef _WIN32
    const std::size_t cut = path.find_last_of("\\/");
#else
    const std::size_t cut = path.find_last_of('/');
#endif
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

ReportRequest reportRequestFrom(const Json& arguments) {
    ReportRequest request{"txt", {}};
    if (const std::string* format = stringArgument(arguments, 0); format && (*format == "csv" || *format == "json"))
        request.format = *format;

    const Json* options = argumentAt(arguments, 1);
    if (!options || !options->is_object()) return request;
    const auto name = options->find("name");
    if (name == options->end() || !name->is_string()) return request;
    auto member = [&](const char* key, double fallback) {
        const auto it = options->find(key);
        return it == options->end() ? fallback : jsonNumberOr(*it, fallback);
    };
    ReportTarget& target = request.target;
    target.custom = true;
    target.name = cutUtf8(name->get_ref<const std::string&>(), kMaxReportTargetNameBytes);
    target.lufs = std::clamp(member("lufs", -14.0), -60.0, 0.0);
    target.tp = std::clamp(member("tp", -1.0), -20.0, 0.0);
    target.tolerance = std::clamp(member("tolerance", 1.0), 0.1, 6.0);
    return request;
}

}  // namespace

void ZelBindings::Bind(Webview* webview) {
    if (!webview) return;
    const Json reportFallback = {{"error", ""}, {"file", ""}, {"state", kReportStateNone}};
    bindAnswering(webview, "getLoudnessTarget", Json::object(),
                  [this](Webview*, const Json&) { return getLoudnessTarget(); });
    bindAnswering(webview, "setLoudnessTarget", false,
                  [this](Webview*, const Json& arguments) { return setLoudnessTarget(arguments); });
    bindAnswering(webview, "exportLoudnessReport", Json{{"error", ""}, {"started", false}},
                  [this](Webview*, const Json& arguments) { return exportLoudnessReport(arguments); });
    bindAnswering(webview, "getLoudnessReportResult", reportFallback,
                  [this](Webview*, const Json&) { return loudnessReportResult(); });
    bindAnswering(webview, "getCodecInfo", Json::object(),
                  [this](Webview*, const Json& arguments) { return codecInfo(arguments); });
    bindAnswering(webview, "setCodecPreview", false, [this](Webview*, const Json& arguments) {
        if (controller) controller->setCodecPreview(isTrueArgument(arguments, 0));
        return Json(true);
    });
    bindAnswering(webview, "setCodecTarget", false,
                  [this](Webview*, const Json& arguments) { return setCodecTarget(arguments); });
    bindAnswering(webview, "setCodecListen", false, [this](Webview*, const Json& arguments) {
        if (controller) controller->setCodecListen(isTrueArgument(arguments, 0));
        return Json(true);
    });
    bindAnswering(webview, "resetCodecStats", false, [this](Webview*, const Json&) {
        if (controller) controller->resetCodecStats();
        return Json(true);
    });
    bindAnswering(webview, "showLoudnessReport", false, [this](Webview*, const Json&) { return showLoudnessReport(); });
}

Json ZelBindings::exportLoudnessReport(const Json& arguments) {
    const bool started = controller && controller->requestLoudnessReport(reportRequestFrom(arguments));
    return {{"error", started ? "" : kExportRunning}, {"started", started}};
}

Json ZelBindings::loudnessReportResult() {
    const ReportStatus status = controller ? controller->loudnessReportStatus() : ReportStatus{};
    if (status.state == kReportStateDone) lastReportPath = status.file;
    return {{"error", status.error}, {"file", fileNameOf(status.file)}, {"state", status.state}};
}

Json ZelBindings::showLoudnessReport() {
    return isInReportsFolder(lastReportPath) && Platform::revealFileWithDesktop(lastReportPath);
}

Json ZelBindings::getLoudnessTarget() {
    const LoudnessTarget target = controller ? controller->getLoudnessTarget() : LoudnessTarget{};
    return {{"customLufs", target.customLufs}, {"customTruePeakDb", target.customTruePeakDb}, {"id", target.id}};
}

Json ZelBindings::setLoudnessTarget(const Json& arguments) {
    LoudnessTarget target;
    target.id.clear();
    target.customLufs = -14.0;
    target.customTruePeakDb = -1.0;
    if (const std::string* id = stringArgument(arguments, 0)) target.id = *id;
    if (const Json* lufs = argumentAt(arguments, 1)) target.customLufs = jsonNumberOr(*lufs, -14.0);
    if (const Json* tp = argumentAt(arguments, 2)) target.customTruePeakDb = jsonNumberOr(*tp, -1.0);
    if (controller) controller->setLoudnessTarget(target);
    return true;
}

Json ZelBindings::codecInfo(const Json& arguments) {
    const Json* rateArgument = argumentAt(arguments, 0);
    const double sampleRate = rateArgument ? jsonNumberOr(*rateArgument, 0.0) : 0.0;
    const bool probe = isTrueArgument(arguments, 1);

    const CodecPreviewSettings settings = controller ? controller->getCodecSettings() : CodecPreviewSettings{};
    CodecProbeResult result;
    bool probed = false;
    if (controller) probed = probe ? controller->queryCodecCapabilities(result) : controller->codecProbeResult(result);

    Json targets = Json::array();
    for (uint32_t i = 0; i < Codec::codecTargets.size(); ++i) {
        const Codec::CodecTarget& target = Codec::codecTargets[i];
        Json avail = nullptr;
        std::string reason;
        if (probed && !result.mf) {
            avail = false;
            reason = "mf";
        } else if (probed && sampleRate > 0.0) {
            if (const auto rate = Codec::codecRateForHostRate(sampleRate, target.kind)) {
                const bool can = codecProbeHasTarget(result, i, rate->rate);
                avail = can;
                if (!can) reason = "codec";
            } else {
                avail = false;
                reason = "rate";
            }
        }
        targets.push_back({{"avail", std::move(avail)}, {"name", std::string(target.name)}, {"reason", reason}});
    }
    return {{"listen", controller && controller->codecListening()},
            {"mf", probed ? result.mf != 0 : true},
            {"on", settings.on},
            {"probed", probed},
            {"target", settings.target},
            {"targets", std::move(targets)}};
}

Json ZelBindings::setCodecTarget(const Json& arguments) {
    const Json* value = argumentAt(arguments, 0);
    if (!value || !controller) return false;
    // Range-checked as 64 bits before narrowing: 4294967298 is not target 2.
    int64_t index = -1;
    if (value->is_number_unsigned())
        index = value->get<uint64_t>() < 4 ? static_cast<int64_t>(value->get<uint64_t>()) : -1;
    else if (value->is_number_integer())
        index = value->get<int64_t>();
    if (index < 0 || index > 3) return false;
    controller->setCodecTarget(static_cast<int>(index));
    return true;
}

std::string cutUtf8(const std::string& text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    std::size_t cut = maxBytes;
    // Back to the first byte of the character the cut would split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

bool isInReportsFolder(const std::string& path) {
    const std::string folder = Platform::reportsFolder();
    fs::path file, reports;
    if (path.empty() || folder.empty() || !Platform::checkedPathFromUtf8(path, file) ||
        !Platform::checkedPathFromUtf8(folder, reports))
        return false;
    std::error_code ec;
    const fs::path canonicalFile = fs::weakly_canonical(file, ec);
    if (ec) return false;
    const fs::path canonicalFolder = fs::weakly_canonical(reports, ec);
    if (ec) return false;
    return !canonicalFile.filename().empty() && canonicalFile.parent_path() == canonicalFolder;
}

bool codecProbeHasTarget(const CodecProbeResult& result, uint32_t index, int32_t codecRate) {
    if (index >= 4) return false;
    uint32_t mask = 0;
    switch (codecRate) {
        case 32000: mask = result.targetsAt32000; break;
        case 44100: mask = result.targetsAt44100; break;
        case 48000: mask = result.targetsAt48000; break;
        default: return false;
    }
    return (mask >> index & 1u) != 0;
}

}  // namespace BrevaneQZ

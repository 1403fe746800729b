#include "report_formats.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace BrevaneQZ {

namespace {

using Json = nlohmann::json;

// Adding +0 turns a negative zero positive: a value that rounds to zero is written 0.0, as in
// the text and CSV reports, never -0.0.
double roundTo(double x, int decimals) {
    const double p = std::pow(10.0, decimals);
    return std::round(x * p) / p + 0.0;
}

Json jsonLoudnessNumber(double x, int decimals) {
    return isMeasuredLoudness(x) ? Json(roundTo(x, decimals)) : Json(nullptr);
}

Json targetObject(const ReportDocument& document) {
    const ReportTarget& target = document.target;
    const TargetCheck check = checkTargetCompliance(document);
    return {
        {"integrated_delta_lu", check.hasIntegrated ? jsonLoudnessNumber(check.integratedDeltaLu, 1) : Json(nullptr)},
        {"integrated_lufs", target.lufs},
        {"max_true_peak_dbtp", target.tp},
        {"name", target.name},
        {"note", "Reference values; check the platform's current specification before delivery."},
        {"on_target", check.hasIntegrated ? Json(check.onTarget) : Json(nullptr)},
        {"tolerance_lu", target.tolerance},
        {"true_peak_ok", check.hasTruePeak ? Json(check.truePeakOk) : Json(nullptr)},
    };
}

Json timelineObject(const LoudnessReportData& data) {
    Json rows = Json::array();
    for (size_t i = 0; i < data.points.size(); ++i) {
        const LoudnessPoint& p = data.points[i];
        rows.push_back({roundTo(double(i + 1) * data.intervalS, 1), jsonLoudnessNumber(p.momentaryLufs, 1),
                        jsonLoudnessNumber(p.shortTermLufs, 1), jsonLoudnessNumber(p.maxMomentaryLufs, 1),
                        jsonLoudnessNumber(p.truePeakDbtp, 2)});
    }
    return {
        {"columns", {"time_s", "momentary_lufs", "short_term_lufs", "max_momentary_lufs", "true_peak_dbtp"}},
        {"interval_s", data.intervalS},
        {"rows", std::move(rows)},
    };
}

}  // namespace

std::string formatReportJson(const ReportDocument& document) {
    const LoudnessReportData& data = document.data;
    Json settings = Json::object();
    for (const ReportSetting& setting : document.settings) settings[setting.label] = setting.value;

    // Objects are sorted maps: the keys come out in byte order whatever the order here.
    const Json report = {
        {"created_local", document.createdLocal},
        {"format_version", 1},
        {"loudness",
         {
             {"integrated_lufs", jsonLoudnessNumber(data.integratedLufs, 1)},
             {"max_momentary_lufs", jsonLoudnessNumber(data.maxMomentaryLufs, 1)},
             {"max_short_term_lufs", jsonLoudnessNumber(data.maxShortTermLufs, 1)},
             {"max_true_peak_dbtp", jsonLoudnessNumber(data.maxTruePeakDbtp, 2)},
             {"plr_lu", jsonLoudnessNumber(peakToLoudnessRatio(data), 1)},
             {"range_lu", isMeasuredLoudness(data.integratedLufs) ? jsonLoudnessNumber(data.rangeLu, 1) : Json(nullptr)},
         }},
        {"measurement",
         {
             {"sample_rate", data.sampleRate > 0.0 ? Json(std::round(data.sampleRate)) : Json(nullptr)},
             {"seconds", roundTo(data.seconds, 1)},
             {"signal", "the limiter's output, before Unity Gain monitoring and dither"},
             {"standard", "ITU-R BS.1770-4 / EBU R128 (EBU Tech 3341, 3342 for the loudness range)"},
         }},
        {"plugin", {{"name", "BrevaneQZ"}, {"version", document.pluginVersion}}},
        {"report", "BrevaneQZ loudness report"},
        {"settings", std::move(settings)},
        {"target", document.target.custom ? targetObject(document) : Json(nullptr)},
        {"timeline", timelineObject(data)},
    };
    // A name that is not valid UTF-8 would make the serializer throw; it is written with U+FFFD
    // in place of the broken bytes instead.
    return report.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace BrevaneQZ

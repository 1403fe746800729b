#include "report_document.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace BrevaneQZ {

bool isMeasuredLoudness(double x) { return isMeasuredLevel(x); }

double peakToLoudnessRatio(const LoudnessReportData& data) {
    if (!isMeasuredLoudness(data.maxTruePeakDbtp) || !isMeasuredLoudness(data.integratedLufs)) return kNoLevelDb;
    return data.maxTruePeakDbtp - data.integratedLufs;
}

TargetCheck checkTargetCompliance(const ReportDocument& document) {
    TargetCheck check;
    const ReportTarget& target = document.target;
    if (!target.custom) return check;
    // The margins keep a value that sits exactly on the edge inside despite rounding.
    constexpr double kEdge = 1e-9;
    if (isMeasuredLoudness(document.data.integratedLufs)) {
        check.hasIntegrated = true;
        check.integratedDeltaLu = document.data.integratedLufs - target.lufs;
        check.onTarget = target.tolerance + kEdge >= std::fabs(check.integratedDeltaLu);
    }
    if (isMeasuredLoudness(document.data.maxTruePeakDbtp)) {
        check.hasTruePeak = true;
        check.truePeakDeltaDb = document.data.maxTruePeakDbtp - target.tp;
        check.truePeakOk = !(check.truePeakDeltaDb > kEdge);
    }
    return check;
}

std::string formatFixed(double x, int decimals, bool plus) {
    decimals = std::clamp(decimals, 0, 17);
    const double p = std::pow(10.0, decimals);
    double v = std::round(x * p) / p;  // std::round takes halves away from zero
    if (v == 0.0 || std::isnan(v)) v = 0.0;
    // to_chars is printf's %f in the C locale; a double has at most 309 digits before the point.
    char buffer[320 + 32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, decimals);
    std::string text(buffer, result.ec == std::errc() ? result.ptr : buffer);
    if (plus && v > 0.0) text.insert(text.begin(), '+');
    return text;
}

std::string formatMeasured(double x, int decimals, std::string_view placeholder, bool plus) {
    return isMeasuredLoudness(x) ? formatFixed(x, decimals, plus) : std::string(placeholder);
}

}  // namespace BrevaneQZ

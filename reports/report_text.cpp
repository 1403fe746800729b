#include "report_formats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace BrevaneQZ {

namespace {

constexpr char kEol[] = "\r\n";

std::string padRight(std::string text, size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

std::string padLeft(std::string text, size_t width) {
    if (text.size() < width) text.insert(0, width - text.size(), ' ');
    return text;
}

void appendLine(std::string& out, std::string_view text) {
    out += text;
    out += kEol;
}

void appendHeaderLine(std::string& out, std::string_view label, std::string_view value) {
    out += padRight(std::string(label), 13);
    appendLine(out, value);
}

void appendTextLine(std::string& out, std::string_view label, std::string_view value) {
    out += "  ";
    out += padRight(std::string(label), 26);
    appendLine(out, value);
}

// 0:10.0, 12:05.3, 1:00:00.0; truncated to tenths.
std::string formatElapsedTime(double seconds) {
    double scaled = seconds * 10.0 + 0.000001;
    if (!(seconds > 0.0)) scaled = 0.0;
    // A damaged block may carry any duration: keep the conversion to an integer defined.
    if (scaled > 9e18) scaled = 9e18;
    const long long tenths = static_cast<long long>(scaled);
    const long long s = tenths / 10, t = tenths % 10;
    char buffer[64];
    if (s < 3600)
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld.%lld", s / 60, s % 60, t);
    else
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld.%lld", s / 3600, (s / 60) % 60, s % 60, t);
    return buffer;
}

void appendTargetPart(std::string& out, const ReportDocument& document, const TargetCheck& check) {
    const ReportTarget& target = document.target;
    appendLine(out, "Target: " + target.name + " -- " + formatFixed(target.lufs, 1) +
                        " LUFS integrated, true peak at most " + formatFixed(target.tp, 1, true) + " dBTP");
    if (check.hasIntegrated) {
        std::string verdict;
        if (check.onTarget)
            verdict = "on target (within +-" + formatFixed(target.tolerance, 1) + " LU)";
        else
            verdict = check.integratedDeltaLu > 0.0 ? "louder than the target" : "quieter than the target";
        appendTextLine(out, "Integrated vs target", formatFixed(check.integratedDeltaLu, 1, true) + " LU   " + verdict);
    } else {
        appendTextLine(out, "Integrated vs target", "- (no integrated loudness measured)");
    }
    if (check.hasTruePeak)
        appendTextLine(out, "True peak vs limit",
                       formatFixed(check.truePeakDeltaDb, 2, true) + " dB   " +
                           (check.truePeakOk ? "OK" : "OVER the limit"));
    else
        appendTextLine(out, "True peak vs limit", "- (nothing measured)");
    appendLine(out, "  Reference values; check the platform's current specification before delivery.");
    appendLine(out, "");
}

// One row per whole group of points covering about ten seconds; a last, partial group gets none.
void appendLoudnessTable(std::string& out, const LoudnessReportData& data) {
    const double interval = data.intervalS;
    // Kept as a double until it is known to be at most the point count: a tiny interval from a
    // damaged block would not fit an integer.
    const double step = std::max(1.0, std::round(10.0 / interval));
    const double rowSpan = step * interval;
    appendLine(out, "Loudness every " + formatFixed(rowSpan, rowSpan < 1.0 ? 1 : 0) +
                        " s (the CSV and JSON reports list every " + formatFixed(interval, interval < 1.0 ? 1 : 0) +
                        " s)");
    appendLine(out, "  " + padRight("Time", 10) + padLeft("Short-term", 12) + padLeft("Max momentary", 15) +
                        padLeft("True peak", 11));
    const size_t count = data.points.size();
    if (step > static_cast<double>(count)) return;
    const size_t perRow = static_cast<size_t>(step);
    for (size_t k = perRow - 1; k < count; k += perRow) {
        double maxMomentary = kNoLevelDb, maxTruePeak = kNoLevelDb;
        for (size_t i = k + 1 - perRow; i <= k; ++i) {
            // A NaN fails both comparisons and is passed over.
            if (double(data.points[i].maxMomentaryLufs) > maxMomentary) maxMomentary = data.points[i].maxMomentaryLufs;
            if (double(data.points[i].truePeakDbtp) > maxTruePeak) maxTruePeak = data.points[i].truePeakDbtp;
        }
        const double shortTerm = data.points[k].shortTermLufs;
        out += "  ";
        out += padRight(formatElapsedTime(double(k + 1) * interval), 10);
        out += padLeft(formatMeasured(shortTerm, 1, "-") + " LUFS", 12);
        out += padLeft(formatMeasured(maxMomentary, 1, "-") + " LUFS", 15);
        out += padLeft(formatMeasured(maxTruePeak, 1, "-", true) + " dBTP", 11);
        out += kEol;
    }
}

}  // namespace

std::string formatReportText(const ReportDocument& document) {
    const LoudnessReportData& data = document.data;
    const TargetCheck check = checkTargetCompliance(document);
    const bool integrated = isMeasuredLoudness(data.integratedLufs);
    std::string out;

    appendLine(out, "BrevaneQZ loudness report");
    appendLine(out, std::string(25, '='));
    appendHeaderLine(out, "Created", document.createdLocal + " (local time)");
    appendHeaderLine(out, "Plugin", "BrevaneQZ " + document.pluginVersion);
    std::string measured = formatElapsedTime(data.seconds) + " since the last loudness reset";
    if (data.sampleRate > 0.0) measured += ", " + formatFixed(data.sampleRate, 0) + " Hz";
    appendHeaderLine(out, "Measured", measured);
    appendHeaderLine(out, "Signal", "the limiter's output, before Unity Gain monitoring and dither");
    appendHeaderLine(out, "Standard", "ITU-R BS.1770-4 / EBU R128 (EBU Tech 3341, 3342 for the loudness range)");
    appendLine(out, "");

    appendLine(out, "Loudness");
    appendTextLine(out, "Integrated", formatMeasured(data.integratedLufs, 1, "-") + " LUFS");
    appendTextLine(out, "Loudness range (LRA)", integrated ? formatFixed(data.rangeLu, 1) + " LU" : "- LU");
    appendTextLine(out, "Max momentary", formatMeasured(data.maxMomentaryLufs, 1, "-") + " LUFS");
    appendTextLine(out, "Max short-term", formatMeasured(data.maxShortTermLufs, 1, "-") + " LUFS");
    appendTextLine(out, "Max true peak", formatMeasured(data.maxTruePeakDbtp, 2, "-", true) + " dBTP");
    appendTextLine(out, "PLR (peak to loudness)", formatMeasured(peakToLoudnessRatio(data), 1, "-") + " LU");
    appendLine(out, "");

    if (document.target.custom) appendTargetPart(out, document, check);

    if (!document.settings.empty()) {
        appendLine(out, "Limiter settings (at export)");
        for (const ReportSetting& setting : document.settings) appendTextLine(out, setting.label, setting.value);
        appendLine(out, "");
    }

    if (!data.points.empty() && data.intervalS > 0.0) appendLoudnessTable(out, data);
    return out;
}

}  // namespace BrevaneQZ

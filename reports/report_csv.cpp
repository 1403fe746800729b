#include "report_formats.h"

namespace BrevaneQZ {

namespace {

constexpr char kEol[] = "\r\n";

void appendCsvLine(std::string& out, std::string_view label, std::string_view value) {
    out += csvQuote(label);
    out += ',';
    out += csvQuote(value);
    out += kEol;
}

const char* yesNo(bool value) { return value ? "yes" : "no"; }

}  // namespace

std::string csvQuote(std::string_view field) {
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(field);
    std::string quoted = "\"";
    for (char c : field) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string formatReportCsv(const ReportDocument& document) {
    const LoudnessReportData& data = document.data;
    const bool integrated = isMeasuredLoudness(data.integratedLufs);
    std::string out;

    appendCsvLine(out, "Report", "BrevaneQZ loudness report");
    appendCsvLine(out, "Created (local time)", document.createdLocal);
    appendCsvLine(out, "Plugin", "BrevaneQZ " + document.pluginVersion);
    appendCsvLine(out, "Sample rate (Hz)", data.sampleRate > 0.0 ? formatFixed(data.sampleRate, 0) : "");
    appendCsvLine(out, "Measured (s)", formatFixed(data.seconds, 1));
    appendCsvLine(out, "Signal", "the limiter's output, before Unity Gain monitoring and dither");
    appendCsvLine(out, "Integrated (LUFS)", formatMeasured(data.integratedLufs, 1, ""));
    appendCsvLine(out, "Loudness range (LU)", integrated ? formatFixed(data.rangeLu, 1) : "");
    appendCsvLine(out, "Max momentary (LUFS)", formatMeasured(data.maxMomentaryLufs, 1, ""));
    appendCsvLine(out, "Max short-term (LUFS)", formatMeasured(data.maxShortTermLufs, 1, ""));
    appendCsvLine(out, "Max true peak (dBTP)", formatMeasured(data.maxTruePeakDbtp, 2, ""));
    appendCsvLine(out, "PLR (LU)", formatMeasured(peakToLoudnessRatio(data), 1, ""));

    if (document.target.custom) {
        const ReportTarget& target = document.target;
        const TargetCheck check = checkTargetCompliance(document);
        appendCsvLine(out, "Target", target.name);
        appendCsvLine(out, "Target integrated (LUFS)", formatFixed(target.lufs, 1));
        appendCsvLine(out, "Target max true peak (dBTP)", formatFixed(target.tp, 1));
        appendCsvLine(out, "Target tolerance (LU)", formatFixed(target.tolerance, 1));
        appendCsvLine(out, "Integrated vs target (LU)", check.hasIntegrated ? formatFixed(check.integratedDeltaLu, 1) : "");
        appendCsvLine(out, "On target", check.hasIntegrated ? yesNo(check.onTarget) : "");
        appendCsvLine(out, "True peak within limit", check.hasTruePeak ? yesNo(check.truePeakOk) : "");
    }
    for (const ReportSetting& setting : document.settings) appendCsvLine(out, "Setting: " + setting.label, setting.value);

    out += kEol;
    out += "Time (s),Momentary (LUFS),Short-term (LUFS),Max momentary (LUFS),True peak (dBTP)";
    out += kEol;
    for (size_t i = 0; i < data.points.size(); ++i) {
        const LoudnessPoint& p = data.points[i];
        out += formatFixed(double(i + 1) * data.intervalS, 1);
        out += ',';
        out += formatMeasured(p.momentaryLufs, 1, "");
        out += ',';
        out += formatMeasured(p.shortTermLufs, 1, "");
        out += ',';
        out += formatMeasured(p.maxMomentaryLufs, 1, "");
        out += ',';
        out += formatMeasured(p.truePeakDbtp, 2, "");
        out += kEol;
    }
    return out;
}

}  // namespace BrevaneQZ

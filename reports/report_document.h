#pragma once
// Everything the three report writers read, gathered in one record, and the rules they share:
// what counts as a measured loudness, the peak-to-loudness ratio, the verdict against the target
// and the number formats.

#include "report_request.h"

#include "engine/loudness_report_data.h"

#include <string>
#include <string_view>
#include <vector>

namespace BrevaneQZ {

struct ReportDocument {
    std::string pluginVersion;
    std::string createdLocal;  // "%Y-%m-%d %H:%M:%S", local time of the export
    LoudnessReportData data;
    ReportTarget target;
    std::vector<ReportSetting> settings;  // taken when the request was accepted
};

struct TargetCheck {
    bool hasIntegrated = false;
    double integratedDeltaLu = 0.0;  // integrated minus target loudness
    bool onTarget = false;
    bool hasTruePeak = false;
    double truePeakDeltaDb = 0.0;    // maximum true peak minus the limit
    bool truePeakOk = false;
};

// False for kNoLevelDb (nothing measured) and anything at or below 1 dB above it.
bool isMeasuredLoudness(double x);

// Maximum true peak minus integrated loudness, or kNoLevelDb unless both were measured.
double peakToLoudnessRatio(const LoudnessReportData& data);

// All false and zero without a custom target. A value exactly at the edge counts as inside.
TargetCheck checkTargetCompliance(const ReportDocument& document);

// Fixed notation in the C locale, rounded half away from zero to `decimals` (0 to 17); never "-0.0", a NaN
// prints as zero, infinities as "inf" and "-inf". With `plus`, positive values get a "+".
std::string formatFixed(double x, int decimals, bool plus = false);

// formatFixed for a measured loudness, else the placeholder unchanged.
std::string formatMeasured(double x, int decimals, std::string_view placeholder, bool plus = false);

}  // namespace BrevaneQZ

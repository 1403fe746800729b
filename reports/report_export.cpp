#include "report_export.h"

#include "report_formats.h"

#include "engine/plugin_ids.h"
#include "platform/local_time.h"
#include "platform/user_profile.h"

#include <exception>

namespace BrevaneQZ {

ReportFormat reportFormatFor(std::string_view format) {
    if (format == "csv") return {"csv", formatReportCsv};
    if (format == "json") return {"json", formatReportJson};
    return {"txt", formatReportText};
}

std::string reportFileName(std::string_view stamp, int number, std::string_view extension) {
    std::string name = "BrevaneQZ-Loudness-";
    name += stamp;
    if (number >= 2) {
        name += '-';
        name += std::to_string(number);
    }
    name += '.';
    name += extension;
    return name;
}

NewFileResult storeReportFile(const std::string& folder, std::string_view stamp, std::string_view extension,
                              std::string_view text, std::string& path) {
    // Created exclusively rather than looked up first: a name taken between the look and the
    // write, or one the look could not judge, is never cut.
    for (int number = 1; number <= kMaxReportFileNumber; ++number) {
        path = folder + kPathSeparator + reportFileName(stamp, number, extension);
        const NewFileResult result = writeNewFile(path, text);
        if (result != NewFileResult::kTaken) return result;
    }
    path.clear();
    return NewFileResult::kTaken;
}

namespace {

ReportStatus exportUnguarded(const void* data, uint32_t size, const ReportRequest& request,
                             std::vector<ReportSetting> settings, std::time_t now, const std::string& reportsFolder) {
    ReportStatus outcome{kReportStateFailed, "", ""};
    ReportDocument document;
    if (!parseReportData(static_cast<const uint8_t*>(data), size, document.data)) {
        outcome.error = kReportErrorUnreadable;
        return outcome;
    }
    document.pluginVersion = kPluginVersion;
    document.target = request.target;
    document.settings = std::move(settings);

    const std::tm local = localCalendarTime(now);
    document.createdLocal = formatCalendarTime(local, "%Y-%m-%d %H:%M:%S");
    const std::string stamp = formatCalendarTime(local, "%Y%m%d-%H%M%S");

    const ReportFormat format = reportFormatFor(request.format);
    const std::string text = format.write(document);
    if (reportsFolder.empty()) {
        outcome.error = kReportErrorNoDocuments;
        return outcome;
    }
    // A folder that cannot be made shows as a file that cannot be written.
    createFolders(reportsFolder);
    std::string path;
    if (storeReportFile(reportsFolder, stamp, format.extension, text, path) != NewFileResult::kWritten) {
        outcome.error = kReportErrorNotWritten;
        return outcome;
    }
    return {kReportStateDone, std::move(path), ""};
}

}  // namespace

ReportStatus exportLoudnessReport(const void* data, uint32_t size, const ReportRequest& request,
                                  std::vector<ReportSetting> settings, std::time_t now,
                                  const std::string& reportsFolder) {
    // This runs inside the host's message call, which must not see an exception (only an
    // exhausted memory could throw here).
    try {
        return exportUnguarded(data, size, request, std::move(settings), now, reportsFolder);
    } catch (const std::exception&) {
        return {kReportStateFailed, "", kReportErrorNotWritten};
    }
}

}  // namespace BrevaneQZ

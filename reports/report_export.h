#pragma once
// One report file from the processor's answer: the block parsed into a document, the document
// formatted, and the file written under a name of its own in the reports folder.

#include "report_document.h"

#include "platform/new_file.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace BrevaneQZ {

// The writer of a request's format: "csv" and "json" exactly, anything else text.
struct ReportFormat {
    const char* extension;
    std::string (*write)(const ReportDocument&);
};
ReportFormat reportFormatFor(std::string_view format);

inline constexpr int kMaxReportFileNumber = 99;

// "BrevaneQZ-Loudness-<stamp>.<extension>", from number 2 on "...-<stamp>-<number>.<extension>".
std::string reportFileName(std::string_view stamp, int number, std::string_view extension);

// Writes text into folder under the first free name, numbers 2 to 99 after the plain one. Never
// replaces an existing entry: with every name taken the result is `taken`. `path` is the full path
// of the written file.
Platform::NewFileResult storeReportFile(const std::string& folder, std::string_view stamp, std::string_view extension,
                                        std::string_view text, std::string& path);

// The whole export for an answered request: "done" with the file's full path, or "failed" with
// its sentence. data may be null with size 0; reportsFolder is empty when there is no user
// folder; now is the wall-clock time of the export.
ReportStatus exportLoudnessReport(const void* data, uint32_t size, const ReportRequest& request,
                                  std::vector<ReportSetting> settings, std::time_t now,
                                  const std::string& reportsFolder);

}  // namespace BrevaneQZ

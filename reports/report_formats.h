#pragma once
// The three report files, each built whole in memory from a document: the text report (CR LF),
// the CSV report (CR LF) and the JSON report (LF, two-space indent). None has a byte-order mark.

#include "report_document.h"

#include <string>
#include <string_view>

namespace BrevaneQZ {

std::string formatReportText(const ReportDocument& document);
std::string formatReportCsv(const ReportDocument& document);
std::string formatReportJson(const ReportDocument& document);

// A field holding a comma, a double quote, a CR or an LF inside double quotes, inner quotes
// doubled; any other field unchanged.
std::string csvQuote(std::string_view field);

}  // namespace BrevaneQZ

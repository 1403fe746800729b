#pragma once
// One loudness report export as the page asks for it, one line of the settings summary, and the
// progress of the last export as the page polls it.

#include <string>

namespace BrevaneQZ {

// The delivery target a report is measured against; only a custom one is printed.
struct ReportTarget {
    bool custom = false;
    std::string name;         // UTF-8, at most 64 bytes
    double lufs = 0.0;        // target integrated loudness
    double tp = 0.0;          // highest allowed true peak, dBTP
    double tolerance = 1.0;   // allowed distance of the integrated loudness, LU
};

struct ReportRequest {
    std::string format;  // "csv" or "json"; anything else is written as text
    ReportTarget target;
};

struct ReportSetting {
    std::string label;
    std::string value;
};

inline constexpr char kReportStateNone[] = "none";
inline constexpr char kReportStatePending[] = "pending";
inline constexpr char kReportStateDone[] = "done";
inline constexpr char kReportStateFailed[] = "failed";

// The only failure texts the page ever sees.
inline constexpr char kReportErrorNoAnswer[] = "the audio engine didn't answer";
inline constexpr char kReportErrorUnreadable[] = "the loudness data could not be read";
inline constexpr char kReportErrorNoDocuments[] = "the Documents folder could not be found";
// The folder named as the platform writes paths.
#if defined(_WIN32)
inline constexpr char kReportErrorNotWritten[] =
    "the file could not be written (is Documents\\BrevaneQZ\\reports writable?)";
#else
inline constexpr char kReportErrorNotWritten[] = "the file could not be written (is Documents/BrevaneQZ/reports writable?)";
#endif

struct ReportStatus {
    std::string state = kReportStateNone;
    std::string file;   // full path while "done"
    std::string error;  // one of the texts above while "failed"
};

}  // namespace BrevaneQZ

#include "controller.h"

#include "engine/message_ids.h"
#include "platform/user_data_folder.h"
#include "reports/report_export.h"
#include "reports/settings_summary.h"

namespace BrevaneQZ {

using namespace Steinberg;

bool BrevaneQZController::requestLoudnessReport(const ReportRequest& request) {
    {
        std::lock_guard lock(reportMutex);
        if (reportPending && services.steadyNow() - reportRequestTime < kReportTimeout) return false;
        reportPending = true;
        reportRequest = request;
        // Taken now, so that the report shows the settings of the moment the page asked.
        reportSettings = describeLimiterSettings();
        reportRequestTime = services.steadyNow();
        reportStatus = ReportStatus{};
        reportStatus.state = kReportStatePending;
    }
    // Without a message or a processor the request stays pending until a poll times it out.
    sendToProcessor(kMsgReportRequest, {});
    return true;
}

ReportStatus BrevaneQZController::loudnessReportStatus() {
    std::lock_guard lock(reportMutex);
    if (reportPending && services.steadyNow() - reportRequestTime > kReportTimeout) {
        reportPending = false;
        reportStatus.state = kReportStateFailed;
        reportStatus.error = kReportErrorNoAnswer;
    }
    return reportStatus;
}

void BrevaneQZController::writeLoudnessReport(const void* data, uint32 size) {
    ReportRequest request;
    std::vector<ReportSetting> settings;
    {
        std::lock_guard lock(reportMutex);
        // Nobody waits for this answer: never asked, already answered or timed out.
        if (!reportPending) return;
        reportPending = false;
        request = reportRequest;
        settings = reportSettings;
    }
    // No lock while formatting and writing: a status poll never waits for the disk.
    ReportStatus outcome = exportLoudnessReport(data, size, request, std::move(settings),
                                                std::chrono::system_clock::to_time_t(services.wallNow()),
                                                Platform::reportsFolder());
    std::lock_guard lock(reportMutex);
    reportStatus = std::move(outcome);
}

std::vector<ReportSetting> BrevaneQZController::describeLimiterSettings() {
    return BrevaneQZ::describeLimiterSettings([this](ParamId id) { return getParamNormalized(id); });
}

}  // namespace BrevaneQZ

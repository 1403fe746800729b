#pragma once
// The process-wide update checker. The first controller's configuration counts; when the user's
// settings have checking on, the checker takes a cached reply younger than a day or asks the
// update host once, on a detached thread that keeps the library loaded while it runs. The page
// polls result() and passes on the user's choices: checking on or off, remind later, skip a
// version. Nothing is downloaded or installed.

#include "update_check_config.h"
#include "update_files.h"
#include "update_reply.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace BrevaneQZ {

// One poll's answer.
struct UpdateCheckResult {
    bool enabled = true;           // checking is on
    bool checked = false;          // a result is in place
    bool updateAvailable = false;  // the update host offers a version newer than the running one
    bool show = false;             // the page should show the notice now
    std::string latestVersion;     // the offered version, download URL and notes, as validated
    std::string downloadUrl;
    std::string notes;
};

inline constexpr int64_t kSecondsPerDay = 86400;
inline constexpr int64_t kCacheFutureToleranceSeconds = 3600;  // a clock set back a little keeps the cache
inline constexpr int64_t kMaxReminderSeconds = 90000;  // a reminder further ahead is void
inline constexpr char kUpdateRequestPath[] = "/api/version?product=";

// Whole seconds since 1970-01-01 00:00 UTC by the wall clock.
int64_t wallClockSeconds();

// A cache fetched at `fetched` still answers at `now`: not from before 1970, at most an hour
// ahead of the clock, and less than a day old.
bool isCacheFresh(int64_t fetched, int64_t now);

// What the cache keeps of a fetched reply, or nothing for a status that is not cached. The body is
// kept only when it validated (`validated` is updateInfoFromReply of the reply): the cache file
// holds it on one line, with CR and LF as spaces, and a refused body in that form could pass. A
// valid one reads back the same, since JSON allows raw CR and LF only where a space means the same.
std::optional<UpdateCacheRecord> updateCacheRecordOf(const HttpResult& response, const UpdateInfo& validated,
                                                     int64_t fetched);

UpdateCheckResult computeUpdateCheckResult(const UpdateSettings& settings, bool done, const UpdateInfo& info,
                                           std::string_view currentVersion, int64_t now);

// What the checker reaches outside itself; tests replace each.
struct UpdateCheckEnvironment {
    std::function<HttpResult(const std::string& path)> fetch;
    std::function<int64_t()> now = wallClockSeconds;
    // Runs routine(argument) on a thread that nothing waits for; false when none could be started.
    std::function<bool(void (*routine)(void*), void* argument)> startWorker;
};

// The production environment: httpsGet to the build's update host, a module-pinned thread.
UpdateCheckEnvironment processUpdateCheckEnvironment();

class UpdateChecker final : public UpdateCheckService {
public:
    // The process's checker, made on the first call and never destroyed: a worker may still be
    // publishing into it when the last controller has gone.
    static UpdateChecker& instance();

    explicit UpdateChecker(UpdateCheckEnvironment environment);
    UpdateChecker(const UpdateChecker&) = delete;
    UpdateChecker& operator=(const UpdateChecker&) = delete;

    // Called by every controller's initialize; only the first call has an effect.
    void initialize(const UpdateCheckConfig& config) override;

    UpdateCheckResult result();

    // The user's choices, each written to the settings file at once.
    void setEnabled(bool enabled);
    void remindLater();
    // An invalid version text changes and writes nothing.
    void skipVersion(std::string_view text);

private:
    void start();  // with the mutex held
    void saveSettings();  // with the mutex held
    void runCheck();  // on the worker thread
    void publish(UpdateInfo fetched);
    static void updateCheckThreadProc(void* checker);

    const UpdateCheckEnvironment environment;

    // Every field below is guarded by mutex; it is held while the settings and cache files are
    // read and written on the UI thread, never during the request.
    std::mutex mutex;
    UpdateCheckConfig config;
    bool initialised = false;
    bool started = false;  // never reset: the host is asked at most once per process
    bool done = false;     // a result is in place; never reset
    UpdateSettings settings;
    UpdateInfo info;
};

}  // namespace BrevaneQZ

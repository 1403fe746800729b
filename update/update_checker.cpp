#include "update_checker.h"

#include "update_fetch.h"

#include "platform/module_thread.h"

#include <chrono>

namespace BrevaneQZ {

int64_t wallClockSeconds() {
    using namespace std::chrono;
    return floor<seconds>(system_clock::now()).time_since_epoch().count();
}

bool isCacheFresh(int64_t fetched, int64_t now) {
    return fetched >= 1 && fetched <= now + kCacheFutureToleranceSeconds && now - fetched < kSecondsPerDay;
}

std::optional<UpdateCacheRecord> updateCacheRecordOf(const HttpResult& response, const UpdateInfo& validated,
                                                     int64_t fetched) {
    if (!isCacheableStatus(response.status)) return std::nullopt;
    UpdateCacheRecord record;
    record.fetched = fetched;
    record.status = response.status;
    if (response.ok && validated.ok) record.body = response.body;
    return record;
}

UpdateCheckResult computeUpdateCheckResult(const UpdateSettings& settings, bool done, const UpdateInfo& info,
                                           std::string_view currentVersion, int64_t now) {
    const bool newer = info.ok && isNewerVersion(info.version, currentVersion);
    const bool skipped = isValidVersion(settings.skip) && !isNewerVersion(info.version, settings.skip);
    const bool reminderRuns =
        settings.remindUntil > now && settings.remindUntil - now <= kMaxReminderSeconds;

    UpdateCheckResult result;
    result.enabled = settings.check;
    result.checked = done;
    result.updateAvailable = done && newer;
    result.show = result.updateAvailable && settings.check && !skipped && !reminderRuns;
    result.latestVersion = info.version;
    result.downloadUrl = info.url;
    result.notes = info.notes;
    return result;
}

UpdateCheckEnvironment processUpdateCheckEnvironment() {
    UpdateCheckEnvironment environment;
    environment.fetch = httpsGet;
    environment.startWorker = Platform::startModuleThread;
    return environment;
}

UpdateChecker& UpdateChecker::instance() {
    static UpdateChecker* const checker = new UpdateChecker(processUpdateCheckEnvironment());
    return *checker;
}

UpdateChecker::UpdateChecker(UpdateCheckEnvironment environment) : environment(std::move(environment)) {}

void UpdateChecker::initialize(const UpdateCheckConfig& configuration) {
    const std::lock_guard lock(mutex);
    if (initialised) return;
    initialised = true;
    config = configuration;
    settings = parseUpdateSettings(readTextFile(config.settingsPath, kMaxUpdateSettingsFileBytes));
    if (settings.check) start();
}

void UpdateChecker::start() {
    if (started) return;
    started = true;

    UpdateCacheRecord record;
    if (parseUpdateCache(readTextFile(config.cachePath, kMaxUpdateCacheFileBytes), record) &&
        isCacheFresh(record.fetched, environment.now())) {
        // A cached 404 counts as an answer without an update while it stays fresh.
        info = updateInfoFromReply(record.status, record.body);
        done = true;
        return;
    }
    if (!environment.startWorker(&UpdateChecker::updateCheckThreadProc, this)) done = true;
}

void UpdateChecker::updateCheckThreadProc(void* checker) {
    auto& self = *static_cast<UpdateChecker*>(checker);
    try {
        self.runCheck();
    } catch (...) {
        // Out of memory on the way: the check ends without a result instead of taking the host down.
        self.publish({});
    }
}

void UpdateChecker::runCheck() {
    UpdateCheckConfig copy;
    {
        const std::lock_guard lock(mutex);
        copy = config;
    }
    // Without the mutex: a poll must never wait for the network or the disk.
    const HttpResult response = environment.fetch(kUpdateRequestPath + copy.product);
    UpdateInfo validated = updateInfoFromReply(response.status, response.body);
    if (const auto record = updateCacheRecordOf(response, validated, environment.now()))
        writeTextFile(copy.cachePath, formatUpdateCache(*record));
    publish(std::move(validated));
}

void UpdateChecker::publish(UpdateInfo fetched) {
    const std::lock_guard lock(mutex);
    info = std::move(fetched);
    done = true;
}

UpdateCheckResult UpdateChecker::result() {
    const std::lock_guard lock(mutex);
    return computeUpdateCheckResult(settings, done, info, config.currentVersion, environment.now());
}

void UpdateChecker::saveSettings() { writeTextFile(config.settingsPath, formatUpdateSettings(settings)); }

void UpdateChecker::setEnabled(bool enabled) {
    const std::lock_guard lock(mutex);
    settings.check = enabled;
    saveSettings();
    // Turning checking off stops nothing and forgets no result; on again after the first start
    // asks nothing more.
    if (enabled && initialised) start();
}

void UpdateChecker::remindLater() {
    const std::lock_guard lock(mutex);
    settings.remindUntil = environment.now() + kSecondsPerDay;
    saveSettings();
}

void UpdateChecker::skipVersion(std::string_view text) {
    if (!isValidVersion(text)) return;
    const std::lock_guard lock(mutex);
    settings.skip = trimAscii(text);
    saveSettings();
}

}  // namespace BrevaneQZ

#pragma once
// A fake update host and worker threads the test joins, for tests of the update checker and of
// what is built on it.

#include "update/update_checker.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace BrevaneQZ::Testing {

inline constexpr int64_t kNow = 1700000000;
inline const std::string kNewerReply = R"({"version":"1.3.0","url":"https://example.org/get","notes":"Faster."})";

// A folder named after the running test, removed first; nothing is created in it yet.
inline std::filesystem::path freshTestFolder(const std::string& prefix) {
    const auto* unit = ::testing::UnitTest::GetInstance();
    const auto folder = std::filesystem::temp_directory_path() /
                        (prefix + std::to_string(unit->random_seed()) + "-" + unit->current_test_info()->name());
    std::filesystem::remove_all(folder);
    return folder;
}

// The running version 1.2.0.0 with the settings and cache files in dir.
inline UpdateCheckConfig updateConfigIn(const std::filesystem::path& dir) {
    return {"brevaneqz", "1.2.0.0", (dir / "update-settings.txt").string(), (dir / "update-cache.txt").string()};
}

// The update host: answers every GET with `reply`, after `open` while it is held closed.
class FakeUpdateHost {
public:
    HttpResult get(const std::string& path) {
        std::unique_lock lock(mutex);
        paths.push_back(path);
        opened.wait(lock, [&] { return open; });
        return reply;
    }
    void hold() {
        const std::lock_guard lock(mutex);
        open = false;
    }
    void release() {
        {
            const std::lock_guard lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
    void answer(int32_t status, std::string body) {
        const std::lock_guard lock(mutex);
        reply = {status >= 200 && status <= 299, status, std::move(body)};
    }
    std::vector<std::string> requests() {
        const std::lock_guard lock(mutex);
        return paths;
    }

private:
    std::mutex mutex;
    std::condition_variable opened;
    bool open = true;
    HttpResult reply{true, 200, kNewerReply};
    std::vector<std::string> paths;
};

// The checker's worker threads, started for real and joined by the test.
class JoinedWorkers {
public:
    ~JoinedWorkers() { joinAll(); }
    bool start(void (*routine)(void*), void* argument) {
        if (refuse) return false;
        const std::lock_guard lock(mutex);
        threads.emplace_back(routine, argument);
        return true;
    }
    void joinAll() {
        std::vector<std::thread> running;
        {
            const std::lock_guard lock(mutex);
            running.swap(threads);
        }
        for (std::thread& worker : running) worker.join();
    }
    int count() {
        const std::lock_guard lock(mutex);
        return static_cast<int>(threads.size());
    }
    bool refuse = false;  // no thread can be started

private:
    std::mutex mutex;
    std::vector<std::thread> threads;
};

}  // namespace BrevaneQZ::Testing

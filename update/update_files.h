#pragma once
// The update check's two small files in the user folder: "update-settings.txt" with the user's
// choices and "update-cache.txt" with the last reply of the update host. Plain bytes with LF line
// ends and no byte-order mark; each write replaces the whole file. The readers never fail: a
// malformed line is passed over by itself, a missing or damaged file gives the defaults (settings)
// or no cache.

#include "update_reply.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace BrevaneQZ {

struct UpdateSettings {
    bool check = true;        // whether the update check runs
    std::string skip;         // a version the user chose to skip; only a valid version is taken
    int64_t remindUntil = 0;  // seconds since 1970 UTC before which the notice waits; 0: none
};

struct UpdateCacheRecord {
    int64_t fetched = 0;  // seconds since 1970 UTC when the reply arrived
    int32_t status = 0;   // the reply's HTTP status
    std::string body;     // the reply's body; empty for a 404 reply
};

inline constexpr std::string_view kUpdateSettingsHeader = "brevaneqz-update-settings 1";
inline constexpr std::string_view kUpdateCacheHeader = "brevaneqz-update-cache 1";
inline constexpr std::size_t kMaxInt64TextBytes = 18;  // no value of this length can overflow
inline constexpr std::size_t kMaxUpdateSettingsFileBytes = 65536;
// The longest cache file that formatUpdateCache writes and parseUpdateCache takes back: the
// longest fetch time and status it accepts around a reply of the largest size the checker
// accepts, so that every reply the checker takes is read back from the cache.
inline constexpr std::size_t kMaxUpdateCacheFileBytes = kUpdateCacheHeader.size() + std::string_view("\nfetched=").size() +
                                                        kMaxInt64TextBytes + std::string_view("\nstatus=").size() + 3 +
                                                        std::string_view("\nbody=").size() + kMaxUpdateReplyBytes + 1;

// The whole file, or empty when the path is empty or the file is missing, not a regular file,
// unreadable or larger than maxBytes.
std::string readTextFile(const std::string& path, std::size_t maxBytes);
// Replaces the file, creating its missing folders first; an empty path does nothing. A failure is
// not reported and leaves the previous file as it was.
void writeTextFile(const std::string& path, std::string_view text);

// LF ends a line and every CR is dropped; the bytes after the last LF form a line when there are any.
std::vector<std::string> splitLines(std::string_view text);
// A decimal integer of 1 to 18 bytes after trimming, with one optional sign; out is set only on success.
bool parseInt64(std::string_view text, int64_t& out);
std::string int64Text(int64_t value);

UpdateSettings parseUpdateSettings(std::string_view text);
std::string formatUpdateSettings(const UpdateSettings& settings);

// True and the record filled when the text is a cache with an acceptable fetch time, a cacheable
// status and a body the checker could have accepted (at most kMaxUpdateReplyBytes); otherwise
// false and the record untouched.
bool parseUpdateCache(std::string_view text, UpdateCacheRecord& record);
std::string formatUpdateCache(const UpdateCacheRecord& record);

// 200 to 299 and 404: the replies that are cached, and accepted from the cache.
bool isCacheableStatus(int32_t status);

}  // namespace BrevaneQZ

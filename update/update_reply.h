#pragma once
// The update host's reply, fresh or cached, and the text rules of the update check: blanks, the
// version grammar (1 to 4 dot-separated components of 1 to 9 digits, one leading "v" or "V"
// allowed) and the version order.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace BrevaneQZ {

// The outcome of one GET of the update host.
struct HttpResult {
    bool ok = false;     // a complete reply with a status from 200 to 299
    int32_t status = 0;  // the status of a complete reply; 0 when the request failed or was abandoned
    std::string body;    // the body as received, at most kMaxUpdateReplyBytes; empty when status is 0
};

// The validated reply. Every text is valid UTF-8, as the JSON parser checked it and the notes are
// cut only between characters.
struct UpdateInfo {
    bool ok = false;      // the reply carried a valid version
    std::string version;  // trimmed, otherwise as sent ("V2.0" stays "V2.0")
    std::string url;      // an acceptable download URL, else empty
    std::string notes;    // the release notes with blanks collapsed, at most kMaxReleaseNotesBytes
};

inline constexpr std::size_t kMaxUpdateReplyBytes = 65536;
inline constexpr std::size_t kMaxDownloadUrlBytes = 2048;
inline constexpr std::size_t kMaxReleaseNotesBytes = 500;

// A status outside 200 to 299 gives the empty info without looking at the body.
UpdateInfo updateInfoFromReply(int32_t status, std::string_view body);
// The body must be exactly one JSON object (white space around it allowed) with a string member
// "version" holding a valid version; "url" and "notes" are optional strings.
UpdateInfo parseUpdateReply(std::string_view body);

// The text of value[key] when value is an object and that member a string, else empty.
std::string jsonStringOr(const nlohmann::json& value, const char* key);

// Without the spaces, TABs, LFs and CRs at either end; no other byte counts as blank.
std::string trimAscii(std::string_view text);

bool parseVersion(std::string_view text, std::vector<uint32_t>& components);
bool isValidVersion(std::string_view text);
// True when both are valid versions and candidate is the greater; missing components count as 0.
bool isNewerVersion(std::string_view candidate, std::string_view reference);

// Whether a URL from the network may be offered for opening: 1 to 2048 bytes, none of them a
// blank, control byte or DEL, and "https://" (any letter case) followed by at least one byte.
bool isAcceptableDownloadUrl(std::string_view url);

// Runs of bytes 0x00 to 0x20 and 0x7F become one space, none at either end; the result is cut to
// at most 500 bytes, never inside a UTF-8 character.
std::string sanitizeReleaseNotes(std::string_view text);

}  // namespace BrevaneQZ

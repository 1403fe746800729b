#include "update_files.h"

#include "platform/c_locale.h"
#include "platform/files.h"

#include <charconv>

namespace BrevaneQZ {

namespace {

struct KeyValue {
    std::string key;    // trimmed
    std::string_view value;  // everything after the first "=", untrimmed
};

// False for a line without "=".
bool splitKeyValue(std::string_view line, KeyValue& out) {
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return false;
    out.key = trimAscii(line.substr(0, equals));
    out.value = line.substr(equals + 1);
    return true;
}

}  // namespace

std::string readTextFile(const std::string& path, std::size_t maxBytes) {
    if (path.empty()) return {};
    std::string text;
    std::string error;
    if (!Platform::readRegularFile(path, maxBytes, text, error)) return {};
    return text;
}

void writeTextFile(const std::string& path, std::string_view text) {
    if (path.empty()) return;
    // A failed write keeps the previous file; the choice then holds in memory only.
    std::string error;
    Platform::replaceFileCreatingFolders(path, text, error);
}

std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::string line;
    bool open = false;  // bytes have come since the last LF
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(std::move(line));
            line.clear();
            open = false;
        } else {
            if (c != '\r') line += c;
            open = true;
        }
    }
    if (open) lines.push_back(std::move(line));
    return lines;
}

bool parseInt64(std::string_view text, int64_t& out) {
    const std::string t = trimAscii(text);
    if (t.empty() || t.size() > kMaxInt64TextBytes) return false;
    char* end = nullptr;
    const int64_t value = Platform::strtoi64C(t.c_str(), &end);
    if (end != t.c_str() + t.size()) return false;
    out = value;
    return true;
}

std::string int64Text(int64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

UpdateSettings parseUpdateSettings(std::string_view text) {
    UpdateSettings settings;
    KeyValue line;
    // The header line has no "=" and is passed over like any other such line.
    for (const std::string& raw : splitLines(text)) {
        if (!splitKeyValue(raw, line)) continue;
        const std::string value = trimAscii(line.value);
        int64_t number = 0;
        if (line.key == "check") {
            if (value == "1") settings.check = true;
            if (value == "0") settings.check = false;
        } else if (line.key == "skip") {
            if (isValidVersion(value)) settings.skip = value;
        } else if (line.key == "remind_until") {
            if (parseInt64(value, number) && number > 0) settings.remindUntil = number;
        }
    }
    return settings;
}

std::string formatUpdateSettings(const UpdateSettings& settings) {
    std::string text(kUpdateSettingsHeader);
    text += "\ncheck=";
    text += settings.check ? "1" : "0";
    text += "\nskip=";
    if (isValidVersion(settings.skip)) text += trimAscii(settings.skip);
    text += "\nremind_until=";
    text += settings.remindUntil > 0 ? int64Text(settings.remindUntil) : "0";
    text += '\n';
    return text;
}

bool parseUpdateCache(std::string_view text, UpdateCacheRecord& record) {
    const std::vector<std::string> lines = splitLines(text);
    if (lines.empty() || trimAscii(lines[0]) != kUpdateCacheHeader) return false;

    bool haveFetched = false;
    bool haveStatus = false;
    UpdateCacheRecord read;
    KeyValue line;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (!splitKeyValue(lines[i], line)) continue;
        int64_t number = 0;
        if (line.key == "fetched") {
            if (parseInt64(line.value, number) && number > 0) {
                read.fetched = number;
                haveFetched = true;
            }
        } else if (line.key == "status") {
            if (parseInt64(line.value, number) && number >= 100 && number <= 599) {
                read.status = static_cast<int32_t>(number);
                haveStatus = true;
            }
        } else if (line.key == "body") {
            // Untrimmed: the body may begin or end with blanks and may itself hold "=".
            read.body = std::string(line.value);
        }
    }
    if (!haveFetched || !haveStatus || !isCacheableStatus(read.status) || read.body.size() > kMaxUpdateReplyBytes)
        return false;
    record = std::move(read);
    return true;
}

std::string formatUpdateCache(const UpdateCacheRecord& record) {
    std::string text(kUpdateCacheHeader);
    text += "\nfetched=";
    text += int64Text(record.fetched);
    text += "\nstatus=";
    text += int64Text(record.status);
    text += "\nbody=";
    // One line: the reader splits at LF and drops CR. In valid JSON both can stand only between
    // tokens, where a space means the same; an invalid body could turn valid, so none is cached.
    for (char c : record.body) text += (c == '\r' || c == '\n') ? ' ' : c;
    text += '\n';
    return text;
}

bool isCacheableStatus(int32_t status) { return (status >= 200 && status <= 299) || status == 404; }

}  // namespace BrevaneQZ

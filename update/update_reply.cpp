#include "update_reply.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace BrevaneQZ {

namespace {

constexpr std::size_t kMaxVersionComponents = 4;
constexpr std::size_t kMaxComponentDigits = 9;  // so that a component fits in 32 bits

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isSeparatorByte(unsigned char byte) { return byte <= 0x20 || byte == 0x7F; }

bool isUtf8Continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

std::string trimAscii(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
}

bool parseVersion(std::string_view text, std::vector<uint32_t>& components) {
    const std::string trimmed = trimAscii(text);
    std::string_view s = trimmed;
    if (!s.empty() && (s[0] == 'v' || s[0] == 'V')) s.remove_prefix(1);

    components.clear();
    std::size_t i = 0;
    for (;;) {
        uint32_t value = 0;
        std::size_t digits = 0;
        while (i < s.size() && isDigit(s[i])) {
            if (++digits > kMaxComponentDigits) return false;
            value = value * 10 + static_cast<uint32_t>(s[i] - '0');
            ++i;
        }
        if (digits == 0) return false;
        components.push_back(value);
        if (i == s.size()) return true;
        if (s[i] != '.' || components.size() == kMaxVersionComponents) return false;
        ++i;
    }
}

bool isValidVersion(std::string_view text) {
    std::vector<uint32_t> components;
    return parseVersion(text, components);
}

bool isNewerVersion(std::string_view candidate, std::string_view reference) {
    std::vector<uint32_t> a;
    std::vector<uint32_t> b;
    if (!parseVersion(candidate, a) || !parseVersion(reference, b)) return false;
    const std::size_t length = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < length; ++i) {
        const uint32_t x = i < a.size() ? a[i] : 0;
        const uint32_t y = i < b.size() ? b[i] : 0;
        if (x != y) return x > y;
    }
    return false;
}

bool isAcceptableDownloadUrl(std::string_view url) {
    if (url.empty() || url.size() > kMaxDownloadUrlBytes) return false;
    for (char c : url)
        if (isSeparatorByte(static_cast<unsigned char>(c))) return false;
    // The page hands the URL to the system to open: any other scheme could start a program or
    // open a local file.
    constexpr std::string_view kScheme = "https://";
    return url.size() > kScheme.size() && startsWithNoCase(url, kScheme);
}

std::string sanitizeReleaseNotes(std::string_view text) {
    std::string out;
    out.reserve(std::min(text.size(), kMaxReleaseNotesBytes + 1));
    bool separatorPending = false;
    for (char c : text) {
        if (isSeparatorByte(static_cast<unsigned char>(c))) {
            separatorPending = true;
            continue;
        }
        if (separatorPending && !out.empty()) out += ' ';
        separatorPending = false;
        out += c;
        // One byte past the limit is enough to decide where the cut goes.
        if (out.size() > kMaxReleaseNotesBytes) break;
    }
    if (out.size() <= kMaxReleaseNotesBytes) return out;

    std::size_t cut = kMaxReleaseNotesBytes;
    while (cut > 0 && isUtf8Continuation(static_cast<unsigned char>(out[cut]))) --cut;
    out.resize(cut);
    return trimAscii(out);
}

std::string jsonStringOr(const nlohmann::json& value, const char* key) {
    if (!value.is_object()) return {};
    const auto member = value.find(key);
    if (member == value.end() || !member->is_string()) return {};
    return member->get<std::string>();
}

UpdateInfo parseUpdateReply(std::string_view body) {
    // Strict: nothing but white space after the value, no comments; a parse error gives a
    // discarded value instead of an exception.
    const nlohmann::json value = nlohmann::json::parse(body, nullptr, false, false);
    if (!value.is_object()) return {};
    std::string version = trimAscii(jsonStringOr(value, "version"));
    if (!isValidVersion(version)) return {};

    UpdateInfo info;
    info.ok = true;
    info.version = std::move(version);
    std::string url = trimAscii(jsonStringOr(value, "url"));
    if (isAcceptableDownloadUrl(url)) info.url = std::move(url);
    info.notes = sanitizeReleaseNotes(jsonStringOr(value, "notes"));
    return info;
}

UpdateInfo updateInfoFromReply(int32_t status, std::string_view body) {
    if (status < 200 || status > 299) return {};
    return parseUpdateReply(body);
}

}  // namespace BrevaneQZ

/*
 * Converts between UTF-8 bytes and std::filesystem::path in two layers: toPath and fromPath do the
 * platform's work, and the public functions add the checks around them. The plain pair turns a
 * failed conversion into an empty result and lets exceptions through; the checked pair reports
 * both as false. No state is kept between calls.
 */
#include "utf8_path.h"

#if defined(_WIN32)
#include <windows.h>

#include <limits>
#endif

namespace BrevaneQZ::Platform {

namespace fs = std::filesystem;

namespace {

// The system would end the name at the NUL and open another file than the one named.
bool holdsNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The two conversions every function below goes through. toPath fails on what the system's
// encoding cannot take; fromPath, when strict, on what UTF-8 cannot carry.
#if defined(_WIN32)
constexpr std::size_t kMaxConverted = static_cast<std::size_t>(std::numeric_limits<int>::max());

bool toPath(std::string_view utf8, fs::path& out) {
    // The Win32 calls take lengths as int, so a larger size would not survive the cast below.
    if (utf8.size() > kMaxConverted) return false;
    std::wstring wide;
    if (!utf8.empty()) {
        const int size = static_cast<int>(utf8.size());
        // The first call measures and the second fills. With an explicit size no terminator is
        // counted: the bytes C3 A9 give a length of 1.
        const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
        if (length <= 0) return false;
        wide.resize(static_cast<std::size_t>(length));
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), length);
    }
    out = fs::path(std::move(wide));
    return true;
}

bool fromPath(const fs::path& path, bool strict, std::string& out) {
    const std::wstring& wide = path.native();
    if (wide.size() > kMaxConverted) return false;
    std::string utf8;
    if (!wide.empty()) {
        const int size = static_cast<int>(wide.size());
        const DWORD flags = strict ? WC_ERR_INVALID_CHARS : 0;
        const int bytes = WideCharToMultiByte(CP_UTF8, flags, wide.data(), size, nullptr, 0, nullptr, nullptr);
        if (bytes <= 0) return false;
        utf8.resize(static_cast<std::size_t>(bytes));
        WideCharToMultiByte(CP_UTF8, flags, wide.data(), size, utf8.data(), bytes, nullptr, nullptr);
    }
    out = std::move(utf8);
    return true;
}
#else
bool toPath(std::string_view utf8, fs::path& out) {
    out = fs::path(utf8);
    return true;
}

bool fromPath(const fs::path& path, bool strict, std::string& out) {
    // Here native() is a byte string in no promised encoding, so strictness is a check before an
    // unchanged copy.
    if (strict && !isValidUtf8(path.native())) return false;
    out = path.native();
    return true;
}
#endif

}  // namespace

fs::path pathFromUtf8(std::string_view utf8) {
    fs::path path;
    if (holdsNul(utf8) || !toPath(utf8, path)) return {};
    return path;
}

std::string utf8FromPath(const fs::path& path) {
    std::string utf8;
    // The result can be ignored: fromPath writes its output only on success, so a failure leaves
    // utf8 empty.
    fromPath(path, false, utf8);
    return utf8;
}

bool checkedPathFromUtf8(std::string_view text, fs::path& out) {
    // Both tests are needed: a plain zero byte is valid UTF-8, so isValidUtf8 lets it pass.
    if (!isValidUtf8(text) || holdsNul(text)) return false;
    try {
        return toPath(text, out);
    } catch (...) {
        return false;
    }
}

bool checkedUtf8FromPath(const fs::path& path, std::string& out) {
    try {
        return fromPath(path, true, out);
    } catch (...) {
        return false;
    }
}

bool isValidUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int length = 0;
        unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
        // C0 and C1 could only begin overlong forms of ASCII, so they fall through to the final
        // else, as do stray continuation bytes.
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) low = 0xA0;   // overlong
            if (c == 0xED) high = 0x9F;  // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) low = 0x90;   // overlong
            if (c == 0xF4) high = 0x8F;  // past U+10FFFF
        } else {
            return false;
        }
        // The length test comes first so that p[1] is never read past the end: E2 82 alone has 2
        // bytes left of 3 and fails, while E2 82 AC passes and moves p by 3.
        if (end - p < length || p[1] < low || p[1] > high) return false;
        for (int k = 2; k < length; ++k)
            if ((p[k] & 0xC0) != 0x80) return false;
        p += length;
    }
    return true;
}

}  // namespace BrevaneQZ::Platform

#include "utf8_path.h"

namespace BrevaneQZ::Platform {

namespace fs = std::filesystem;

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
        if (end - p < length || p[1] < low || p[1] > high) return false;
        for (int k = 2; k < length; ++k)
            if ((p[k] & 0xC0) != 0x80) return false;
        p += length;
    }
    return true;
}

bool checkedPathFromUtf8(std::string_view text, fs::path& out) {
    if (!isValidUtf8(text)) return false;
    try {
        out = fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
        return true;
    } catch (...) {
        return false;
    }
}

bool checkedUtf8FromPath(const fs::path& path, std::string& out) {
    try {
        const std::u8string text = path.u8string();
        std::string bytes(reinterpret_cast<const char*>(text.data()), text.size());
        if (!isValidUtf8(bytes)) return false;
        out = std::move(bytes);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace BrevaneQZ::Platform

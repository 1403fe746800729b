#include "file_url.h"

#include <string_view>

namespace BrevaneQZ::Platform {

namespace {

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

std::string percentEncoded(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : path) {
        if (isUnreserved(c) || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace

std::string fileUrl(const std::string& path) {
#ifdef _WIN32
    std::string slashed = path;
    for (char& c : slashed)
        if (c == '\\') c = '/';
    // "\\server\share\..." becomes file://server/share/...; "C:\..." becomes file:///C:/...
    if (slashed.size() >= 2 && slashed[0] == '/' && slashed[1] == '/') return "file:" + percentEncoded(slashed);
    if (slashed.size() >= 2 && slashed[1] == ':')
        return "file:///" + slashed.substr(0, 2) + percentEncoded(std::string_view(slashed).substr(2));
    return "file:///" + percentEncoded(slashed);
#else
    return "file://" + percentEncoded(path);
#endif
}

}  // namespace BrevaneQZ::Platform

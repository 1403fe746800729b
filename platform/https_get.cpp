/*
 * Gatekeeper in front of the platform's HTTPS implementation: a request goes on to
 * fetchCheckedHttps only after its host, path and both timeouts pass the checks here, so the
 * implementations can build on those limits. Exceptions end here as a result value.
 */
#include "https_get_backend.h"

namespace BrevaneQZ::Platform {

namespace {

bool isAsciiAlphanumeric(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Labels of letters, digits and "-" joined by single dots. Keeps anything that would change the
// URL's meaning (user info, a port, a path, blanks) out of the host part.
bool isPlainHostName(const std::string& host) {
    // At most 253 characters in all and 63 in a label; label counts the characters since the last
    // dot, so "a..b", ".a" and "a." are refused.
    if (host.empty() || host.size() > 253) return false;
    std::size_t label = 0;
    for (char c : host) {
        if (c == '.') {
            if (label == 0) return false;
            label = 0;
        } else if (isAsciiAlphanumeric(c) || c == '-') {
            if (++label > 63) return false;
        } else {
            return false;
        }
    }
    return label > 0;
}

// Blanks, control characters and bytes from 0x7F up are refused, so the path stays one token of
// plain ASCII.
bool isPlainRequestPath(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    for (char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F) return false;
    }
    return true;
}

// Zero and negative values are refused; the upper bound lets implementations narrow the count to a
// 32-bit signed integer without loss.
bool isPlainTimeout(std::chrono::milliseconds timeout) { return timeout.count() > 0 && timeout.count() <= 0x7FFFFFFF; }

}  // namespace

const char* httpsErrorText(HttpsError error) noexcept {
    switch (error) {
        case HttpsError::kNone: return "none";
        case HttpsError::kInvalidRequest: return "invalid request";
        case HttpsError::kUnavailable: return "unavailable";
        case HttpsError::kConnectFailed: return "connect failed";
        case HttpsError::kTlsFailed: return "TLS failed";
        case HttpsError::kTimedOut: return "timed out";
        case HttpsError::kRedirectRefused: return "redirect refused";
        case HttpsError::kTooLarge: return "too large";
        case HttpsError::kTransferFailed: return "transfer failed";
    }
    return "unknown";
}

HttpsResponse fetchHttps(const HttpsRequest& request) noexcept {
    if (!isPlainHostName(request.host) || !isPlainRequestPath(request.path) || !isPlainTimeout(request.timeout) ||
        !isPlainTimeout(request.totalTimeout))
        return httpsFailure(HttpsError::kInvalidRequest);
    // An exception leaving a noexcept function would end the process.
    try {
        return fetchCheckedHttps(request);
    } catch (...) {
        return httpsFailure(HttpsError::kUnavailable);
    }
}

}  // namespace BrevaneQZ::Platform

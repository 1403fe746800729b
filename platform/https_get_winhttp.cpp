/*
 * Performs one checked GET through WinHTTP's blocking calls: session, connection and request are
 * opened in turn, the reply's headers are awaited, then the body is gathered piece by piece under
 * a size cap and a deadline. Each handle depends on the one before it and is closed automatically
 * on every return. System error codes are folded into the shared HttpsError values.
 */
#include "https_get_backend.h"

#include <windows.h>
#include <winhttp.h>

#include <memory>
#include <type_traits>

namespace BrevaneQZ::Platform {

namespace {

struct InternetClose {
    void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<std::remove_pointer_t<HINTERNET>, InternetClose>;

// The texts are checked ASCII: one UTF-16 unit per byte.
std::wstring widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Codes without a case of their own, including those for a broken connection, count as a failed
// transfer.
HttpsError errorOf(DWORD code) {
    switch (code) {
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        case ERROR_WINHTTP_CANNOT_CONNECT: return HttpsError::kConnectFailed;
        case ERROR_WINHTTP_TIMEOUT: return HttpsError::kTimedOut;
        case ERROR_WINHTTP_SECURE_FAILURE:
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        case ERROR_WINHTTP_SECURE_INVALID_CA:
        case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
        case ERROR_WINHTTP_SECURE_CERT_REVOKED:
        case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
        case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED: return HttpsError::kTlsFailed;
        case ERROR_WINHTTP_REDIRECT_FAILED: return HttpsError::kRedirectRefused;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return HttpsError::kUnavailable;
        default: return HttpsError::kTransferFailed;
    }
}

// Call it directly after the failing function, since another system call may overwrite the
// thread's last error. In a return statement it runs before the handles are closed.
HttpsResponse lastError() { return httpsFailure(errorOf(GetLastError())); }

// The cast loses nothing, as fetchHttps admits only 1 to 0x7FFFFFFF milliseconds.
int timeoutOf(std::chrono::milliseconds duration) { return static_cast<int>(duration.count()); }

}  // namespace

// WinHTTP's defaults stand for the rest: the system's proxy settings, its certificate checks and
// its redirect policy, which follows redirects but never from https to http.
HttpsResponse fetchCheckedHttps(const HttpsRequest& request) {
    if (!request.trustedCertificatesFile.empty()) return httpsFailure(HttpsError::kInvalidRequest);
    // Taken before the session is opened, so the time spent connecting and waiting for headers
    // counts towards the total.
    const auto deadline = std::chrono::steady_clock::now() + request.totalTimeout;

    const Internet session(WinHttpOpen(widen(request.userAgent).c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return httpsFailure(HttpsError::kUnavailable);
    const int timeout = timeoutOf(request.timeout);
    // The four values limit resolving, connecting, sending and receiving, in that order.
    WinHttpSetTimeouts(session.get(), timeout, timeout, timeout, timeout);

    // Declared after the session so that they close first: request, connection, session.
    const Internet connection(WinHttpConnect(session.get(), widen(request.host).c_str(), request.port, 0));
    if (!connection) return lastError();
    const Internet get(WinHttpOpenRequest(connection.get(), L"GET", widen(request.path).c_str(), nullptr,
                                          WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
    if (!get) return lastError();
    // The headers can be queried only after WinHttpReceiveResponse has succeeded.
    if (!WinHttpSendRequest(get.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(get.get(), nullptr))
        return lastError();

    DWORD status = 0;
    DWORD statusSize = sizeof status;
    // The number flag makes WinHTTP store the status as a DWORD instead of text.
    if (!WinHttpQueryHeaders(get.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &statusSize, WINHTTP_NO_HEADER_INDEX))
        return lastError();

    // Each call below waits at most `timeout`; the deadline bounds a reply that trickles in.
    std::string body;
    for (;;) {
        if (std::chrono::steady_clock::now() > deadline) return httpsFailure(HttpsError::kTimedOut);
        DWORD waiting = 0;
        // Waits until some bytes can be read; zero means the body is complete.
        if (!WinHttpQueryDataAvailable(get.get(), &waiting)) return lastError();
        if (waiting == 0) break;
        // The body never exceeds the cap, so the subtraction cannot wrap. With a cap of 65536 and
        // 60000 bytes held, 5536 more are allowed and a piece of 8192 is refused before any memory
        // is set aside for it.
        if (waiting > request.maxBodyBytes - body.size()) return httpsFailure(HttpsError::kTooLarge);
        const std::size_t start = body.size();
        body.resize(start + waiting);
        DWORD read = 0;
        if (!WinHttpReadData(get.get(), body.data() + start, waiting, &read)) return lastError();
        // Cuts the body back to what actually arrived, which may be less than was announced.
        body.resize(start + read);
    }
    // Any three-digit status is a result, so a 404 reaches the caller with error kNone.
    if (status < 100 || status > 999) return httpsFailure(HttpsError::kTransferFailed);
    return {HttpsError::kNone, static_cast<int32_t>(status), std::move(body)};
}

}  // namespace BrevaneQZ::Platform

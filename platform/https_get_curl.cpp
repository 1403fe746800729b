#include "https_get_backend.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <new>

namespace BrevaneQZ {

namespace {

struct EasyCleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

using Clock = std::chrono::steady_clock;

// One request's progress. libcurl has no receive timeout of its own: a reply counts as stalled
// once nothing has come for the phase timeout since the TLS connection was up or since the last
// bytes arrived.
struct Transfer {
    CURL* curl = nullptr;
    std::string body;
    std::size_t maxBytes = 0;
    Clock::time_point start = Clock::now();
    Clock::time_point lastData = start;
    std::chrono::milliseconds stallLimit{0};
    bool overflowed = false;
    bool outOfMemory = false;
    bool stalled = false;
};

size_t noteHeader(char*, size_t size, size_t count, void* user) {
    static_cast<Transfer*>(user)->lastData = Clock::now();
    return size * count;
}

// A reply that would grow past the cap stops the transfer.
size_t appendBody(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    transfer.lastData = Clock::now();
    const size_t bytes = size * count;
    if (bytes > transfer.maxBytes - transfer.body.size()) {
        transfer.overflowed = true;
        return 0;
    }
    try {
        transfer.body.append(data, bytes);
    } catch (const std::bad_alloc&) {
        transfer.outOfMemory = true;
        return 0;
    }
    return bytes;
}

int checkStall(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(user);
    // Until the TLS connection is up, the connect timeout applies.
    curl_off_t connected = 0;  // microseconds from the start
    if (curl_easy_getinfo(transfer.curl, CURLINFO_APPCONNECT_TIME_T, &connected) != CURLE_OK || connected == 0)
        return 0;
    const Clock::time_point since = std::max(transfer.lastData, transfer.start + std::chrono::microseconds(connected));
    if (Clock::now() - since <= transfer.stallLimit) return 0;
    transfer.stalled = true;
    return 1;
}

HttpsError errorOf(CURLcode code, const Transfer& transfer) {
    switch (code) {
        case CURLE_OK: return HttpsError::kNone;
        case CURLE_ABORTED_BY_CALLBACK: return transfer.stalled ? HttpsError::kTimedOut : HttpsError::kTransferFailed;
        case CURLE_WRITE_ERROR:
            if (transfer.overflowed) return HttpsError::kTooLarge;
            return transfer.outOfMemory ? HttpsError::kUnavailable : HttpsError::kTransferFailed;
        case CURLE_FILESIZE_EXCEEDED: return HttpsError::kTooLarge;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT: return HttpsError::kConnectFailed;
        case CURLE_OPERATION_TIMEDOUT: return HttpsError::kTimedOut;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_USE_SSL_FAILED: return HttpsError::kTlsFailed;
        // Protocols are limited to https, so an unsupported one can only come from a redirect.
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_TOO_MANY_REDIRECTS: return HttpsError::kRedirectRefused;
        case CURLE_OUT_OF_MEMORY:
        case CURLE_FAILED_INIT:
        case CURLE_NOT_BUILT_IN: return HttpsError::kUnavailable;
        default: return HttpsError::kTransferFailed;
    }
}

// libcurl's one-time set-up; curl_easy_init would do it too, but not safely on two threads at once.
bool curlReady() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

long milliseconds(std::chrono::milliseconds duration) { return static_cast<long>(duration.count()); }

}  // namespace

HttpsResponse fetchCheckedHttps(const HttpsRequest& request) {
    if (!curlReady()) return httpsFailure(HttpsError::kUnavailable);
    std::unique_ptr<CURL, EasyCleanup> curl(curl_easy_init());
    if (!curl) return httpsFailure(HttpsError::kUnavailable);

    const std::string url = "https://" + request.host + ":" + std::to_string(request.port) + request.path;
    CURL* c = curl.get();
    Transfer transfer;
    transfer.curl = c;
    transfer.maxBytes = request.maxBodyBytes;
    transfer.stallLimit = request.timeout;

    bool set = curl_easy_setopt(c, CURLOPT_URL, url.c_str()) == CURLE_OK &&
               curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
               curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
               curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
               curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L) == CURLE_OK &&
               curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
               curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
               // Signals are the host's: name resolution must not time out through SIGALRM.
               curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
               curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(request.timeout)) == CURLE_OK &&
               curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, milliseconds(request.totalTimeout)) == CURLE_OK &&
               curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
               curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, checkStall) == CURLE_OK &&
               curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer) == CURLE_OK &&
               curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, noteHeader) == CURLE_OK &&
               curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer) == CURLE_OK &&
               curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE,
                                static_cast<curl_off_t>(request.maxBodyBytes)) == CURLE_OK &&
               curl_easy_setopt(c, CURLOPT_USERAGENT, request.userAgent.c_str()) == CURLE_OK &&
               curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, appendBody) == CURLE_OK &&
               curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
    if (set && !request.trustedCertificatesFile.empty())
        set = curl_easy_setopt(c, CURLOPT_CAINFO, request.trustedCertificatesFile.c_str()) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_CAPATH, nullptr) == CURLE_OK;
    if (!set) return httpsFailure(HttpsError::kUnavailable);

    const HttpsError error = errorOf(curl_easy_perform(c), transfer);
    if (error != HttpsError::kNone) return httpsFailure(error);
    long status = 0;
    if (curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status < 100 || status > 999)
        return httpsFailure(HttpsError::kTransferFailed);
    return {HttpsError::kNone, static_cast<int32_t>(status), std::move(transfer.body)};
}


}  // namespace BrevaneQZ

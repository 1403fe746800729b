// libcurl behind the HTTPS seam, opened by soname on the first request (on the update worker)
// with its functions bound once into one table; without it every request is unavailable.
#include "https_get_backend.h"

#include "runtime_library.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <new>

namespace BrevaneQZ::Platform {

namespace {

// The functions the backend calls. Not under their C names: curl's headers define two of them as
// type-checking macros, which would swallow a call through the table.
struct Curl {
    decltype(&::curl_global_init) globalInit = nullptr;
    decltype(&::curl_easy_init) easyInit = nullptr;
    decltype(&::curl_easy_cleanup) easyCleanup = nullptr;
    decltype(&::curl_easy_setopt) easySetopt = nullptr;
    decltype(&::curl_easy_getinfo) easyGetinfo = nullptr;
    decltype(&::curl_easy_perform) easyPerform = nullptr;
    bool ready = false;  // every function bound and curl_global_init succeeded

    // sonames: libcurl's.
    explicit Curl(const std::vector<std::string>& sonames) {
        if (sonames.size() != 1) return;
        const RuntimeLibrary library(sonames[0]);
        // The one-time set-up runs here, once: curl_easy_init would do it too, but not safely on
        // two threads at once.
        ready = library.bind(globalInit, "curl_global_init") && library.bind(easyInit, "curl_easy_init") &&
                library.bind(easyCleanup, "curl_easy_cleanup") && library.bind(easySetopt, "curl_easy_setopt") &&
                library.bind(easyGetinfo, "curl_easy_getinfo") && library.bind(easyPerform, "curl_easy_perform") &&
                globalInit(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    }
};

RuntimeLibraries<Curl>& curlLibraries() {
    // Never destroyed: the detached update worker may still be in a request at exit.
    static auto* libraries = new RuntimeLibraries<Curl>({BREVANEQZ_CURL_SONAME});
    return *libraries;
}

const Curl& curl() { return curlLibraries().table(); }

struct EasyCleanup {
    void operator()(CURL* handle) const { curl().easyCleanup(handle); }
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
    if (curl().easyGetinfo(transfer.curl, CURLINFO_APPCONNECT_TIME_T, &connected) != CURLE_OK || connected == 0)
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

long milliseconds(std::chrono::milliseconds duration) { return static_cast<long>(duration.count()); }

}  // namespace

HttpsResponse fetchCheckedHttps(const HttpsRequest& request) {
    const Curl& api = curl();
    if (!api.ready) return httpsFailure(HttpsError::kUnavailable);
    std::unique_ptr<CURL, EasyCleanup> handle(api.easyInit());
    if (!handle) return httpsFailure(HttpsError::kUnavailable);

    const std::string url = "https://" + request.host + ":" + std::to_string(request.port) + request.path;
    CURL* c = handle.get();
    Transfer transfer;
    transfer.curl = c;
    transfer.maxBytes = request.maxBodyBytes;
    transfer.stallLimit = request.timeout;

    bool set = api.easySetopt(c, CURLOPT_URL, url.c_str()) == CURLE_OK &&
               api.easySetopt(c, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
               api.easySetopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
               api.easySetopt(c, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
               api.easySetopt(c, CURLOPT_MAXREDIRS, 10L) == CURLE_OK &&
               api.easySetopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
               api.easySetopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
               // Signals are the host's: name resolution must not time out through SIGALRM.
               api.easySetopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
               api.easySetopt(c, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(request.timeout)) == CURLE_OK &&
               api.easySetopt(c, CURLOPT_TIMEOUT_MS, milliseconds(request.totalTimeout)) == CURLE_OK &&
               api.easySetopt(c, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
               api.easySetopt(c, CURLOPT_XFERINFOFUNCTION, checkStall) == CURLE_OK &&
               api.easySetopt(c, CURLOPT_XFERINFODATA, &transfer) == CURLE_OK &&
               api.easySetopt(c, CURLOPT_HEADERFUNCTION, noteHeader) == CURLE_OK &&
               api.easySetopt(c, CURLOPT_HEADERDATA, &transfer) == CURLE_OK &&
               api.easySetopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBodyBytes)) == CURLE_OK &&
               api.easySetopt(c, CURLOPT_USERAGENT, request.userAgent.c_str()) == CURLE_OK &&
               api.easySetopt(c, CURLOPT_WRITEFUNCTION, appendBody) == CURLE_OK &&
               api.easySetopt(c, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
    if (set && !request.trustedCertificatesFile.empty())
        set = api.easySetopt(c, CURLOPT_CAINFO, request.trustedCertificatesFile.c_str()) == CURLE_OK &&
              api.easySetopt(c, CURLOPT_CAPATH, nullptr) == CURLE_OK;
    if (!set) return httpsFailure(HttpsError::kUnavailable);

    const HttpsError error = errorOf(api.easyPerform(c), transfer);
    if (error != HttpsError::kNone) return httpsFailure(error);
    long status = 0;
    if (api.easyGetinfo(c, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status < 100 || status > 999)
        return httpsFailure(HttpsError::kTransferFailed);
    return {HttpsError::kNone, static_cast<int32_t>(status), std::move(transfer.body)};
}

bool replaceHttpsLibraryNames(std::vector<std::string> sonames) {
    return curlLibraries().replaceNames(std::move(sonames));
}

}  // namespace BrevaneQZ::Platform

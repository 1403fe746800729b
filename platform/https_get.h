#pragma once
// One HTTPS GET with bounded time and size: WinHTTP on Windows, libcurl (opened at the first
// request) elsewhere. The server's certificate and name are always verified by the system's TLS
// stack, a redirect is followed only to another https URL, nothing is logged and nothing is
// thrown: every outcome is one of the results below.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace BrevaneQZ::Platform {

enum class HttpsError {
    kNone,             // a complete reply was read; status and body hold it, whatever the status
    kInvalidRequest,   // the host is not a plain name or IPv4 address, the path is not "/" followed by
                       // printable ASCII, or the request asks for what this platform cannot do
    kUnavailable,      // out of memory, or the HTTPS library could not be set up
    kConnectFailed,    // the name did not resolve or no connection could be made
    kTlsFailed,        // the TLS handshake failed or the certificate is not trusted for the host
    kTimedOut,         // a phase took longer than `timeout`, or the whole request than `totalTimeout`
    kRedirectRefused,  // redirected to a scheme other than https, or redirected too often
    kTooLarge,         // the body grew past `maxBodyBytes`
    kTransferFailed,   // the connection broke or the reply was not understood
};

struct HttpsRequest {
    std::string host;           // a DNS name or dotted IPv4 address, no scheme, port or path
    uint16_t port = 443;
    std::string path = "/";     // sent as it is: the caller percent-encodes what needs it
    std::string userAgent;
    std::chrono::milliseconds timeout{5000};        // each of resolving, connecting, sending, receiving
    std::chrono::milliseconds totalTimeout{30000};  // the whole request, so a trickling reply ends too
    std::size_t maxBodyBytes = 65536;
    // For tests against a server of their own, libcurl only: a PEM file of the certificates to trust
    // in place of the system's. WinHTTP trusts the system store alone and refuses the request.
    std::string trustedCertificatesFile;
};

struct HttpsResponse {
    HttpsError error = HttpsError::kNone;
    int32_t status = 0;  // the final reply's HTTP status; 0 unless error is kNone
    std::string body;    // the whole body as received; empty unless error is kNone
};

HttpsResponse fetchHttps(const HttpsRequest& request) noexcept;

#ifndef _WIN32
// The soname of libcurl, opened at the first request: the build's own unless replaced before
// then, as tests do to stand for a system without it. False once the library was loaded.
bool replaceHttpsLibraryNames(std::vector<std::string> sonames);
#endif

// A fixed English word for the error ("connect failed"), for tests and diagnostics.
const char* httpsErrorText(HttpsError error) noexcept;

}  // namespace BrevaneQZ::Platform

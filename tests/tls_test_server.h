#pragma once
// A small HTTPS server on 127.0.0.1 for the HTTPS client's tests (Linux, OpenSSL). It makes its own
// self-signed certificate for the given names, writes it as a PEM file for the client to trust,
// and serves one connection at a time on its own thread until it is destroyed:
//   /status/<n>        status n with a short body
//   /size/<n>          200 with n bytes, Content-Length given
//   /chunked/<n>       200 with n bytes in chunks, no length given
//   /redirect/<url>    302 to the URL that follows
//   /stall             headers and part of the body, then silence
//   /trickle           a byte every 100 ms
// Every connection's waits are bounded, and the server stops by itself after a minute.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace BrevaneQZ::Testing {

class TlsTestServer {
public:
    // certificateNames: subjectAltName entries such as "DNS:localhost" or "IP:127.0.0.1".
    TlsTestServer(const std::string& folder, const std::vector<std::string>& certificateNames);
    ~TlsTestServer();
    TlsTestServer(const TlsTestServer&) = delete;
    TlsTestServer& operator=(const TlsTestServer&) = delete;

    uint16_t port() const { return listenPort; }
    const std::string& certificateFile() const { return certificatePath; }
    // The request heads (request line and headers) received so far.
    std::vector<std::string> requests();

private:
    void serve();
    void answer(void* ssl, const std::string& head);

    std::string certificatePath;
    void* context = nullptr;  // SSL_CTX
    int listener = -1;
    uint16_t listenPort = 0;
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::vector<std::string> heads;
    std::thread thread;
};

}  // namespace BrevaneQZ::Testing

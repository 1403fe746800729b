#include "tls_test_server.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace BrevaneQZ::Testing {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kLifetime = std::chrono::seconds(60);

[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string("TlsTestServer: ") + what); }

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
};

void addExtension(X509* certificate, int nid, const std::string& value) {
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &v3, nid, value.c_str());
    if (!extension) fail("bad certificate extension");
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// Writes to the socket however many calls it takes; false once the peer has gone.
bool sendAll(SSL* ssl, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const int n = SSL_write(ssl, bytes.data() + sent, static_cast<int>(bytes.size() - sent));
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

std::string reply(int status, const std::string& headers, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " Test\r\nConnection: close\r\n" + headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

TlsTestServer::TlsTestServer(const std::string& folder, const std::vector<std::string>& certificateNames) {
    // A client that hangs up mid-reply must not end the test process.
    signal(SIGPIPE, SIG_IGN);
    std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_EC_gen("P-256"));
    std::unique_ptr<X509, CertificateFree> certificate(X509_new());
    if (!key || !certificate) fail("no key or certificate");
    X509* x = certificate.get();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    X509_set_pubkey(x, key.get());
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("BrevaneQZ test"), -1,
                               -1, 0);
    X509_set_issuer_name(x, name);
    std::string names;
    for (const std::string& n : certificateNames) names += (names.empty() ? "" : ",") + n;
    addExtension(x, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(x, NID_subject_key_identifier, "hash");
    addExtension(x, NID_subject_alt_name, names);
    if (!X509_sign(x, key.get(), EVP_sha256())) fail("cannot sign");

    certificatePath = folder + "/test-ca.pem";
    std::FILE* file = std::fopen(certificatePath.c_str(), "wb");
    if (!file) fail("cannot write the certificate");
    PEM_write_X509(file, x);
    std::fclose(file);

    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) fail("no TLS context");
    context = ctx;
    if (SSL_CTX_use_certificate(ctx, x) != 1 || SSL_CTX_use_PrivateKey(ctx, key.get()) != 1)
        fail("cannot use the certificate");

    listener = socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0) fail("no socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 8) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        fail("cannot listen on 127.0.0.1");
    listenPort = ntohs(address.sin_port);
    thread = std::thread([this] { serve(); });
}

TlsTestServer::~TlsTestServer() {
    stopping = true;
    if (thread.joinable()) thread.join();
    if (listener >= 0) close(listener);
    SSL_CTX_free(static_cast<SSL_CTX*>(context));
}

std::vector<std::string> TlsTestServer::requests() {
    const std::lock_guard lock(mutex);
    return heads;
}

void TlsTestServer::serve() {
    const auto end = Clock::now() + kLifetime;
    while (!stopping && Clock::now() < end) {
        pollfd waiting{listener, POLLIN, 0};
        if (poll(&waiting, 1, 50) <= 0) continue;
        const int connection = accept(listener, nullptr, nullptr);
        if (connection < 0) continue;
        // A client that goes quiet cannot hold the server.
        timeval limit{2, 0};
        setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context));
        SSL_set_fd(ssl, connection);
        if (SSL_accept(ssl) == 1) {
            std::string head;
            char buffer[1024];
            while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
                const int n = SSL_read(ssl, buffer, sizeof buffer);
                if (n <= 0) break;
                head.append(buffer, static_cast<std::size_t>(n));
            }
            {
                const std::lock_guard lock(mutex);
                heads.push_back(head);
            }
            answer(ssl, head);
            SSL_shutdown(ssl);
        }
        ERR_clear_error();
        SSL_free(ssl);
        close(connection);
    }
}

void TlsTestServer::answer(void* connection, const std::string& head) {
    auto* ssl = static_cast<SSL*>(connection);
    const std::size_t start = head.find(' ') + 1;
    const std::string path = head.substr(start, head.find(' ', start) - start);
    auto number = [&](const char* prefix) { return std::stoul(path.substr(std::string(prefix).size())); };
    // Sleeps in short steps so that the server can stop meanwhile.
    auto pause = [&](std::chrono::milliseconds duration) {
        const auto until = Clock::now() + duration;
        while (!stopping && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return !stopping;
    };

    if (path.rfind("/status/", 0) == 0) {
        sendAll(ssl, reply(static_cast<int>(number("/status/")), "", "status body"));
    } else if (path.rfind("/size/", 0) == 0) {
        sendAll(ssl, reply(200, "", std::string(number("/size/"), 'x')));
    } else if (path.rfind("/chunked/", 0) == 0) {
        std::size_t left = number("/chunked/");
        if (!sendAll(ssl, "HTTP/1.1 200 Test\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n")) return;
        while (left > 0) {
            const std::size_t n = std::min<std::size_t>(left, 1000);
            char size[16];
            std::snprintf(size, sizeof size, "%zx\r\n", n);
            if (!sendAll(ssl, size + std::string(n, 'c') + "\r\n")) return;
            left -= n;
        }
        sendAll(ssl, "0\r\n\r\n");
    } else if (path.rfind("/redirect/", 0) == 0) {
        sendAll(ssl, reply(302, "Location: " + path.substr(10) + "\r\n", ""));
    } else if (path == "/stall") {
        if (sendAll(ssl, "HTTP/1.1 200 Test\r\nConnection: close\r\nContent-Length: 100\r\n\r\n0123456789"))
            pause(std::chrono::seconds(5));
    } else if (path == "/trickle") {
        if (!sendAll(ssl, "HTTP/1.1 200 Test\r\nConnection: close\r\nContent-Length: 100\r\n\r\n")) return;
        for (int i = 0; i < 100 && pause(std::chrono::milliseconds(100)); ++i)
            if (!sendAll(ssl, "t")) return;
    } else {
        sendAll(ssl, reply(404, "", "not here"));
    }
}

}  // namespace BrevaneQZ::Testing

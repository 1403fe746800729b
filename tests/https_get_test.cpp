// The HTTPS client: requests it refuses before any network use, a refused connection on
// 127.0.0.1, and (with libcurl) replies, certificate checks, redirects, size and time limits
// against a server of the test's own on 127.0.0.1. Nothing leaves this machine.

#include "platform/https_get.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tls_test_server.h"
#endif

namespace BrevaneQZ::Platform {
namespace {

using std::chrono::milliseconds;

TEST(HttpsGet, RefusesMalformedRequestsBeforeConnecting) {
    const struct {
        const char* name;
        std::string host;
        std::string path;
    } cases[] = {
        {"empty host", "", "/"},
        {"host with scheme", "https://example.org", "/"},
        {"host with port", "example.org:443", "/"},
        {"host with user", "user@example.org", "/"},
        {"host with path", "example.org/x", "/"},
        {"host with blank", "example .org", "/"},
        {"empty label", "example..org", "/"},
        {"trailing dot", "example.org.", "/"},
        {"IPv6 literal", "[::1]", "/"},
        {"label too long", std::string(64, 'a') + ".org", "/"},
        {"empty path", "localhost", ""},
        {"relative path", "localhost", "api/version"},
        {"path with blank", "localhost", "/api version"},
        {"path with line end", "localhost", "/api\r\nHost: other"},
        {"path with high byte", "localhost", "/caf\xC3\xA9"},
    };
    for (const auto& c : cases) {
        HttpsRequest request;
        request.host = c.host;
        request.path = c.path;
        const HttpsResponse response = fetchHttps(request);
        EXPECT_EQ(response.error, HttpsError::kInvalidRequest) << c.name << ": " << httpsErrorText(response.error);
        EXPECT_EQ(response.status, 0) << c.name;
    }
    HttpsRequest noTime;
    noTime.host = "localhost";
    noTime.timeout = milliseconds(0);
    EXPECT_EQ(fetchHttps(noTime).error, HttpsError::kInvalidRequest);
}

// A port on 127.0.0.1 that is bound but not listening: connections to it are refused, and
// nothing else can take it while the test runs.
class RefusingPort {
public:
    RefusingPort() {
#ifdef _WIN32
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
#endif
        socketHandle = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(socketHandle, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(socketHandle, reinterpret_cast<sockaddr*>(&address), &length);
        number = ntohs(address.sin_port);
    }
    ~RefusingPort() {
#ifdef _WIN32
        closesocket(socketHandle);
        WSACleanup();
#else
        close(socketHandle);
#endif
    }
    uint16_t port() const { return number; }

private:
#ifdef _WIN32
    SOCKET socketHandle;
#else
    int socketHandle;
#endif
    uint16_t number = 0;
};

TEST(HttpsGet, ARefusedConnectionIsAConnectFailure) {
    RefusingPort refusing;
    ASSERT_NE(refusing.port(), 0);
    HttpsRequest request;
    request.host = "127.0.0.1";
    request.port = refusing.port();
    request.timeout = milliseconds(2000);
    const HttpsResponse response = fetchHttps(request);
    EXPECT_EQ(response.error, HttpsError::kConnectFailed) << httpsErrorText(response.error);
    EXPECT_EQ(response.status, 0);
    EXPECT_EQ(response.body, "");
}

#ifndef _WIN32

// Without libcurl, or with a library in its place that lacks its functions, every well-formed
// request is unavailable and a malformed one is still refused as such. Each case runs in a
// process of its own, since the library is opened once per process.
TEST(HttpsGetWithoutLibcurlDeathTest, EveryRequestIsUnavailable) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* name;
        std::vector<std::string> sonames;
    } cases[] = {
        {"no libcurl", {"libcurl.so.0-missing"}},
        {"functions missing", {"libm.so.6"}},
        {"no names", {}},
    };
    const auto unavailableAnswers = [](const std::vector<std::string>& sonames) {
        if (!replaceHttpsLibraryNames(sonames)) return 1;
        RefusingPort refusing;
        HttpsRequest request;
        request.host = "127.0.0.1";
        request.port = refusing.port();
        HttpsRequest malformed = request;
        malformed.path = "no slash";
        const HttpsResponse response = fetchHttps(request);
        if (response.error != HttpsError::kUnavailable || response.status != 0) return 2;
        if (fetchHttps(malformed).error != HttpsError::kInvalidRequest) return 3;
        if (fetchHttps(request).error != HttpsError::kUnavailable) return 4;
        return replaceHttpsLibraryNames({"libcurl.so.4"}) ? 5 : 0;
    };
    for (const auto& c : cases)
        EXPECT_EXIT(std::exit(unavailableAnswers(c.sonames)), testing::ExitedWithCode(0), "") << c.name;
}

class HttpsGetLocal : public ::testing::Test {
protected:
    void SetUp() override {
        // A proxy from the environment must not carry the requests off this machine.
        setenv("no_proxy", "127.0.0.1,localhost", 1);
        folder = std::filesystem::temp_directory_path() /
                 ("brevaneqz-https-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        server = std::make_unique<Testing::TlsTestServer>(folder.string(), std::vector<std::string>{"DNS:localhost"});
    }
    void TearDown() override {
        server.reset();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    HttpsRequest request(const std::string& path) const {
        HttpsRequest r;
        r.host = "localhost";
        r.port = server->port();
        r.path = path;
        r.userAgent = "BrevaneQZ-Test/1.0";
        r.timeout = milliseconds(1000);
        r.trustedCertificatesFile = server->certificateFile();
        return r;
    }
    std::string url(const std::string& path) const {
        return "localhost:" + std::to_string(server->port()) + path;
    }

    std::filesystem::path folder;
    std::unique_ptr<Testing::TlsTestServer> server;
};

TEST_F(HttpsGetLocal, ReadsTheStatusAndTheWholeBody) {
    for (const char* path : {"/size/0", "/size/5", "/chunked/3000"}) {
        const HttpsResponse response = fetchHttps(request(path));
        EXPECT_EQ(response.error, HttpsError::kNone) << path << ": " << httpsErrorText(response.error);
        EXPECT_EQ(response.status, 200) << path;
    }
    EXPECT_EQ(fetchHttps(request("/size/5")).body, "xxxxx");
    EXPECT_EQ(fetchHttps(request("/chunked/3000")).body, std::string(3000, 'c'));
}

TEST_F(HttpsGetLocal, SendsThePathAndUserAgentAsGiven) {
    fetchHttps(request("/status/200?product=brevaneqz"));
    const auto heads = server->requests();
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(heads[0].rfind("GET /status/200?product=brevaneqz HTTP/1.1\r\n", 0), 0u) << heads[0];
    EXPECT_NE(heads[0].find("\r\nUser-Agent: BrevaneQZ-Test/1.0\r\n"), std::string::npos) << heads[0];
}

TEST_F(HttpsGetLocal, ReportsEveryCompleteReplyWithItsStatus) {
    for (int status : {201, 204, 299, 300, 404, 500}) {
        const HttpsResponse response = fetchHttps(request("/status/" + std::to_string(status)));
        EXPECT_EQ(response.error, HttpsError::kNone) << status;
        EXPECT_EQ(response.status, status);
        EXPECT_EQ(response.body, status == 204 ? "" : "status body") << status;
    }
}

TEST_F(HttpsGetLocal, CapsTheBodyAtTheLimit) {
    for (const char* prefix : {"/size/", "/chunked/"}) {
        const HttpsResponse full = fetchHttps(request(prefix + std::to_string(65536)));
        EXPECT_EQ(full.error, HttpsError::kNone) << prefix;
        EXPECT_EQ(full.body.size(), 65536u) << prefix;
        const HttpsResponse over = fetchHttps(request(prefix + std::to_string(65537)));
        EXPECT_EQ(over.error, HttpsError::kTooLarge) << prefix << ": " << httpsErrorText(over.error);
        EXPECT_EQ(over.status, 0);
        EXPECT_EQ(over.body, "");
    }
}

TEST_F(HttpsGetLocal, TrustsOnlyAVerifiedCertificateForTheHostName) {
    // The system's certificates do not include the test's own.
    HttpsRequest untrusted = request("/size/1");
    untrusted.trustedCertificatesFile.clear();
    EXPECT_EQ(fetchHttps(untrusted).error, HttpsError::kTlsFailed);
    // The certificate names localhost only.
    HttpsRequest otherName = request("/size/1");
    otherName.host = "127.0.0.1";
    EXPECT_EQ(fetchHttps(otherName).error, HttpsError::kTlsFailed);
}

TEST_F(HttpsGetLocal, FollowsRedirectsOnlyToHttps) {
    const HttpsResponse https = fetchHttps(request("/redirect/https://" + url("/size/7")));
    EXPECT_EQ(https.error, HttpsError::kNone) << httpsErrorText(https.error);
    EXPECT_EQ(https.body, std::string(7, 'x'));

    for (const std::string& target : {"http://" + url("/size/7"), std::string("file:///etc/passwd"), "ftp://" + url("/")}) {
        const HttpsResponse refused = fetchHttps(request("/redirect/" + target));
        EXPECT_EQ(refused.error, HttpsError::kRedirectRefused) << target << ": " << httpsErrorText(refused.error);
        EXPECT_EQ(refused.status, 0);
    }
    EXPECT_EQ(server->requests().size(), 5u);  // no request went to the refused targets
}

TEST_F(HttpsGetLocal, AStalledReplyTimesOut) {
    // Unless the client gave up, the server's closing after 5 s would show as a broken transfer.
    const HttpsResponse response = fetchHttps(request("/stall"));
    EXPECT_EQ(response.error, HttpsError::kTimedOut) << httpsErrorText(response.error);
    EXPECT_EQ(response.body, "");
}

TEST_F(HttpsGetLocal, ATricklingReplyEndsAtTheTotalLimit) {
    HttpsRequest r = request("/trickle");
    r.totalTimeout = milliseconds(500);
    // Each byte comes well within the phase timeout; only the total limit can end the request.
    const HttpsResponse response = fetchHttps(r);
    EXPECT_EQ(response.error, HttpsError::kTimedOut) << httpsErrorText(response.error);
}

#endif

}  // namespace
}  // namespace BrevaneQZ::Platform

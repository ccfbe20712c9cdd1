/*
 * Starts a real nginx through NginxFixture and fetches one file from it over plain HTTP and over
 * TLS, using raw sockets instead of an HTTP library. Get() does one exchange per connection, and
 * the test compares status line, length and body with what it wrote. The fixture lives in an inner
 * scope, so that its destructor runs before the last check.
 */
#include <gtest/gtest.h>

#include <memory>

#include "tests/support/NginxFixture.h"
#include "tests/support/TestSocket.h"

namespace OrvexTest {
namespace {

constexpr int kWaitMs = 10000;
constexpr int kShortMs = 1000;
using Result = TestSocket::Result;

// One GET with Connection: close; the whole reply, head and body.
std::string Get(const NginxFixture& nginx, bool https, const std::string& target) {
    // Failures come back as text in place of a reply, so the caller's status comparison fails and
    // prints the reason.
    std::string error;
    auto socket = TestSocket::Connect(nginx.address(), https ? nginx.HttpsPort() : nginx.HttpPort(),
                                      kWaitMs, &error);
    if (!socket) return "connect: " + error;
    if (https && !socket->StartTlsClient(TestCa::Get().CaDir(), nginx.address(), kWaitMs))
        return "TLS: " + socket->LastError();
    socket->Send(
        "GET " + target + " HTTP/1.1\r\nHost: " + nginx.address() + "\r\nConnection: close\r\n\r\n",
        kWaitMs);
    std::string reply;
    socket->ReadToEof(&reply, kWaitMs);
    return reply;
}

TEST(NginxFixtureTest, ServesFilesOverHttpAndHttpsAndStops) {
    // Declared outside the inner scope because the address is needed once the fixture is gone.
    std::string address;
    {
        NginxFixture nginx;
        if (!nginx.IsRunning()) GTEST_SKIP() << "nginx not available: " << nginx.Error();
        address = nginx.address();
        EXPECT_NE(address, "127.0.0.1");
        std::string bytes(100000, '\0');
        // As 7 is odd, the pattern passes through all 256 byte values, zero and line breaks
        // included, before it repeats; index 37 gives 259, stored as 3.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
        nginx.WriteFile("db/file.bin", bytes);
        EXPECT_EQ(nginx.Url("db/file.bin"), "http://" + address + "/db/file.bin");
        EXPECT_EQ(nginx.Url("db/file.bin", true), "https://" + address + "/db/file.bin");

        for (bool https : {false, true}) {
            SCOPED_TRACE(https ? "https" : "http");
            std::string reply = Get(nginx, https, "/db/file.bin");
            ASSERT_EQ(reply.compare(0, 15, "HTTP/1.1 200 OK"), 0) << reply.substr(0, 200);
            EXPECT_NE(reply.find("\r\nContent-Length: 100000\r\n"), std::string::npos);
            // Keeps the subtraction below from wrapping when the reply is too short. The body is
            // the last 100000 bytes, whatever headers precede it.
            ASSERT_GE(reply.size(), bytes.size());
            EXPECT_EQ(reply.substr(reply.size() - bytes.size()), bytes);
            EXPECT_EQ(Get(nginx, https, "/missing").compare(0, 22, "HTTP/1.1 404 Not Found"), 0);
        }
        EXPECT_NE(nginx.AccessLog().find("GET /db/file.bin"), std::string::npos);
    }
    EXPECT_FALSE(TestSocket::Connect(address, 80, kShortMs));  // nginx is gone
}

}  // namespace
}  // namespace OrvexTest

/*
 * Sends CONNECT requests through a real tinyproxy to a ScriptedPeer and checks how the proxy
 * treats right, wrong and absent credentials. The peer is created first because its port has to be
 * in the proxy's options. Only the accepted tunnel carries data, and the peer's connection count
 * then shows that refused requests stopped at the proxy.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>

#include "tests/support/ScriptedPeer.h"
#include "tests/support/TestSocket.h"
#include "tests/support/TinyproxyFixture.h"

namespace OrvexTest {
namespace {

constexpr int kWaitMs = 10000;
constexpr int kShortMs = 1000;
using Result = TestSocket::Result;

std::string Base64(const std::string& text) {
    // Four characters for each started group of three bytes, plus one for the terminating NUL that
    // EVP_EncodeBlock writes. Four bytes of text give 4 * 2 + 1 = 9, and the returned count of 8
    // then cuts the NUL off.
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                            reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

TEST(TinyproxyFixtureTest, TunnelsWithTheRightPasswordAndRefusesAWrongOne) {
    ScriptedPeer target(ScriptedPeer::Script().Expect("ping").Send("pong"));
    TinyproxyFixture::Options options;
    options.connectPorts = {target.port()};
    TinyproxyFixture proxy(options);
    if (!proxy.IsRunning()) GTEST_SKIP() << "tinyproxy not available: " << proxy.Error();

    struct Case {
        const char* name;
        std::string password;
        const char* status;
    };
    // tinyproxy 1.11 answers 407 to a CONNECT without credentials but 401 to wrong ones.
    const Case cases[] = {
        {"right password", proxy.password(), "HTTP/1.0 200 Connection established\r\n"},
        {"wrong password", "wrong", "HTTP/1.0 401 "},
        {"no credentials", "", "HTTP/1.0 407 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        auto socket = TestSocket::Connect(proxy.address(), proxy.port(), kWaitMs, &error);
        ASSERT_TRUE(socket) << error;
        std::string where = target.address() + ":" + std::to_string(target.port());
        std::string credentials =
            c.password.empty()
                ? ""
                : "Proxy-Authorization: Basic " + Base64(proxy.user() + ":" + c.password) + "\r\n";
        socket->Send(
            "CONNECT " + where + " HTTP/1.1\r\nHost: " + where + "\r\n" + credentials + "\r\n",
            kWaitMs);
        std::string head;
        ASSERT_EQ(socket->ReadUntil("\r\n\r\n", &head, kWaitMs), Result::Ok) << head;
        EXPECT_EQ(head.compare(0, strlen(c.status), c.status), 0) << head;
        // A refused connection has no tunnel, so only the right password goes on to the exchange
        // with the target.
        if (c.password != proxy.password()) continue;
        socket->Send("ping", kWaitMs);
        std::string got;
        // The peer closes after "pong", and the proxy has to pass that end on for this read to
        // finish.
        EXPECT_EQ(socket->ReadToEof(&got, kWaitMs), Result::Ok);
        EXPECT_EQ(got, "pong");
    }
    EXPECT_EQ(target.Connections(), 1);  // the refused CONNECT never reached it
    EXPECT_TRUE(target.Errors().empty());

    proxy.Stop();
    EXPECT_FALSE(TestSocket::Connect(proxy.address(), proxy.port(), kShortMs));
}

}  // namespace
}  // namespace OrvexTest

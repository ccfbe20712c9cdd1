#include <errno.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "core/Configuration.h"
#include "net/SslIO.h"
#include "net/TCPConnection.h"
#include "tests/net/NetFixture.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCa.h"

using Orvex::TCPConnection;
using OrvexTest::CapturedLog;
using OrvexTest::kWaitMs;
using OrvexTest::ScriptedPeer;
using OrvexTest::TestCa;
using Script = OrvexTest::ScriptedPeer::Script;

namespace {

class SslIOTest : public OrvexTest::NetTest {
  protected:
    bool UsesTls() const override { return true; }
    static ScriptedPeer::Options Tls(TestCa::CertSet set = TestCa::CertSet::Localhost) {
        ScriptedPeer::Options options;
        options.tls = true;
        options.certSet = set;
        return options;
    }
};

TEST_F(SslIOTest, HandshakeAtFirstWriteOnlyAndVerifiedByNameOrAddress) {
    for (const char* host : {"localhost", "127.0.0.1"}) {
        SCOPED_TRACE(host);
        ScriptedPeer peer(Script().Expect("one").Expect("two").Send("ok").ShutdownWrite(), Tls());
        TCPConnection connection(true);
        ASSERT_TRUE(connection.Open(host, peer.port(), false));
        // A second handshake on the open connection would reach the peer as bytes it does not
        // expect.
        ASSERT_EQ(connection.Write("one", 3), 3);
        ASSERT_EQ(connection.Write("two", 3), 3);
        char reply[2];
        ASSERT_EQ(connection.ReadN(reply, 2), 2);
        EXPECT_EQ(std::string(reply, 2), "ok");
        EXPECT_EQ(connection.Read(reply, 1), 0) << "a clean TLS close is the end of stream";
        EXPECT_FALSE(connection.IsOpen());
        ASSERT_TRUE(peer.WaitForScriptRuns(1, kWaitMs));
        EXPECT_TRUE(peer.Errors().empty()) << peer.Errors()[0];
        EXPECT_EQ(peer.Connections(), 1);
    }
    EXPECT_EQ(TCPConnection::GetErrorCount(false), 0u);
}

struct BadCertificateCase {
    const char* name;
    TestCa::CertSet set;
    const char* words;  // the verification error as the TLS library puts it
};

class BadCertificateTest : public SslIOTest,
                           public ::testing::WithParamInterface<BadCertificateCase> {};

TEST_P(BadCertificateTest, FailsTheWriteAndClosesOnce) {
    CapturedLog log;
    ScriptedPeer peer(Script().ReadToEof(), Tls(GetParam().set));
    TCPConnection connection(true);
    ASSERT_TRUE(connection.Open("localhost", peer.port(), false));
    // A stale errno must not make the connection retry (EINTR) or keep going (EAGAIN).
    errno = EINTR;
    EXPECT_EQ(connection.Write("secret", 6), -1);
    // One line names the failure in words, and stays the last: the failed send adds none.
    EXPECT_EQ(log.Count(std::string("SSL certificate verification failed for localhost: ") +
                        GetParam().words),
              1u)
        << log.Text();
    EXPECT_EQ(log.Count("ERROR"), 1u) << log.Text();
    EXPECT_EQ(connection.GetError(), EPROTO);
    EXPECT_FALSE(connection.IsOpen());
    EXPECT_EQ(TCPConnection::GetErrorCount(false), 1u);
    connection.Close();
    ASSERT_TRUE(peer.WaitForScriptRuns(1, kWaitMs));
    EXPECT_EQ(peer.Received(0), "") << "nothing is sent to an unverified server";
    EXPECT_EQ(peer.Connections(), 1);
    // Refused by the TLS library inside the handshake: the server hears why (an alert) instead
    // of a finished handshake and a dropped connection.
    ASSERT_FALSE(peer.Errors().empty());
    EXPECT_NE(peer.Errors()[0].find("TLS handshake: "), std::string::npos) << peer.Errors()[0];
    EXPECT_NE(peer.Errors()[0].find("alert"), std::string::npos) << peer.Errors()[0];
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, BadCertificateTest,
    ::testing::Values(BadCertificateCase{"OtherHost", TestCa::CertSet::OtherHost,
                                         "hostname mismatch"},
                      BadCertificateCase{"UntrustedCa", TestCa::CertSet::UntrustedLocalhost,
                                         "unable to get local issuer certificate"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SslIOTest, ReconnectMakesANewHandshake) {
    ScriptedPeer peer(Script().Expect("a").Close().AcceptNext().Expect("b").Send("B"), Tls());
    TCPConnection connection(true);
    ASSERT_TRUE(connection.Open("localhost", peer.port(), false));
    ASSERT_EQ(connection.Write("a", 1), 1);
    char byte;
    // The peer drops the connection without a closing alert: read as a failure, closed all the
    // same.
    EXPECT_LE(connection.Read(&byte, 1), 0);
    EXPECT_FALSE(connection.IsOpen());
    ASSERT_EQ(connection.Write("b", 1), 1);
    ASSERT_EQ(connection.Read(&byte, 1), 1);
    EXPECT_EQ(byte, 'B');
    ASSERT_TRUE(peer.WaitForScriptRuns(1, kWaitMs));
    EXPECT_TRUE(peer.Errors().empty()) << peer.Errors()[0];
}

TEST_F(SslIOTest, UnloadableCaDirectoryFailsEveryAttempt) {
    Orvex::ConfigData data = OrvexTest::NetConfig(true);
    data.CACertPath = "/nonexistent/ca-dir";
    Orvex::Configuration::Instance().SetConfigParams(data);
    CapturedLog log;
    ScriptedPeer peer(Script().ReadToEof().AcceptNext().ReadToEof(), Tls());
    TCPConnection connection(true);
    ASSERT_TRUE(connection.Open("localhost", peer.port(), false));
    EXPECT_EQ(connection.Write("x", 1), -1);
    EXPECT_EQ(connection.Write("x", 1), -1);
    EXPECT_EQ(log.Count("Error loading CA certificate dir /nonexistent/ca-dir: "), 2u);
}

// The shared context trusts the directory it was made with: another "CACertPath", set between a
// Shutdown and the next Initialize, takes effect (here, the test CA stops being trusted).
TEST_F(SslIOTest, AnotherCaDirectoryReplacesTheContextsTrustAnchors) {
    {
        ScriptedPeer peer(Script().Expect("a"), Tls());
        TCPConnection connection(true);
        ASSERT_TRUE(connection.Open("localhost", peer.port(), false));
        ASSERT_EQ(connection.Write("a", 1), 1);
        ASSERT_TRUE(peer.WaitForScriptRuns(1, kWaitMs));
    }
    Orvex::ConfigData data = OrvexTest::NetConfig(true);
    data.CACertPath = "/nonexistent/ca-dir";
    Orvex::Configuration::Instance().SetConfigParams(data);
    CapturedLog log;
    ScriptedPeer peer(Script().ReadToEof(), Tls());
    TCPConnection connection(true);
    ASSERT_TRUE(connection.Open("localhost", peer.port(), false));
    EXPECT_EQ(connection.Write("x", 1), -1);
    EXPECT_EQ(log.Count("Error loading CA certificate dir /nonexistent/ca-dir: "), 1u);
    // And back: the test CA is trusted again.
    Orvex::Configuration::Instance().SetConfigParams(OrvexTest::NetConfig(true));
    ScriptedPeer again(Script().Expect("b"), Tls());
    TCPConnection second(true);
    ASSERT_TRUE(second.Open("localhost", again.port(), false));
    EXPECT_EQ(second.Write("b", 1), 1);
}

// A session keeps working when a changed "CACertPath" replaced the context it was made from (here
// a link to the same directory: another path, the same anchors).
TEST_F(SslIOTest, AnOpenSessionOutlivesTheContextItWasMadeFrom) {
    OrvexTest::TempDir dir;
    const std::string link = dir.File("ca");
    ASSERT_EQ(symlink(TestCa::Get().CaDir().c_str(), link.c_str()), 0);
    ScriptedPeer first(Script().Expect("a").Send("1").Expect("c").Send("3"), Tls());
    TCPConnection old(true);
    ASSERT_TRUE(old.Open("localhost", first.port(), false));
    char reply[1];
    ASSERT_EQ(old.Write("a", 1), 1);
    ASSERT_EQ(old.ReadN(reply, 1), 1);

    Orvex::ConfigData data = OrvexTest::NetConfig(true);
    data.CACertPath = link;
    Orvex::Configuration::Instance().SetConfigParams(data);
    ScriptedPeer second(Script().Expect("b").Send("2"), Tls());
    TCPConnection fresh(true);
    ASSERT_TRUE(fresh.Open("localhost", second.port(), false));
    EXPECT_EQ(fresh.Write("b", 1), 1);
    EXPECT_EQ(fresh.ReadN(reply, 1), 1);

    EXPECT_EQ(old.Write("c", 1), 1);
    ASSERT_EQ(old.ReadN(reply, 1), 1);
    EXPECT_EQ(reply[0], '3');
    EXPECT_TRUE(first.Errors().empty()) << first.Errors()[0];
    EXPECT_TRUE(second.Errors().empty()) << second.Errors()[0];
}

TEST_F(SslIOTest, ThreadedFirstConnectionsShareOneContext) {
    constexpr int kThreads = 8;
    // The peer serves one connection at a time, so the last client waits for seven handshakes:
    // under emulation that takes far longer than the short failure-path time-out.
    Orvex::ConfigData data = OrvexTest::NetConfig(true);
    data.RcvTimeout = 60;
    data.SndTimeout = 60;
    Orvex::Configuration::Instance().SetConfigParams(data);
    Script script;
    for (int i = 0; i < kThreads; ++i) script.Expect("hello").Send("ok").AcceptNext();
    ScriptedPeer peer(script, Tls());
    std::vector<int> results(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            TCPConnection connection(true);
            if (!connection.Open("localhost", peer.port(), false)) return;
            char reply[2];
            if (connection.Write("hello", 5) == 5 && connection.ReadN(reply, 2) == 2 &&
                std::string(reply, 2) == "ok")
                results[i] = 1;
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(results, std::vector<int>(kThreads, 1));
    EXPECT_TRUE(peer.Errors().empty()) << peer.Errors()[0];
}

TEST_F(SslIOTest, ReadWithoutSessionFailsWithErrno) {
    Orvex::SslIO io;
    char byte;
    errno = 0;
    EXPECT_EQ(io.Read(0, &byte, 1), -1);
    EXPECT_NE(errno, 0);
}

}  // namespace

namespace {

TEST_F(SslIOTest, SilentServerTimesTheHandshakeOut) {
    UseShortTimeouts();
    CapturedLog log;
    // A plain peer that never answers the client's hello.
    ScriptedPeer peer(Script().Pause(3000));
    TCPConnection connection(true);
    ASSERT_TRUE(connection.Open("localhost", peer.port(), false));
    EXPECT_EQ(connection.Write("x", 1), -1);
    EXPECT_EQ(connection.GetError(), ETIMEDOUT);
    // The one line says what timed out and when; no second line hides it.
    EXPECT_EQ(log.Count("SSL error: handshake with localhost: timed out after "), 1u) << log.Text();
    EXPECT_EQ(log.Count("ERROR"), 1u) << log.Text();
    EXPECT_FALSE(connection.IsOpen());
}

}  // namespace

// The server is checked in every handshake the TLS library makes, not once after the first: the
// verification is part of the handshake itself, and a server's request for another handshake
// (which could present another certificate) is refused.
namespace {

struct CertificateCase {
    const char* name;
    TestCa::CertSet set;
};

void PrintTo(const CertificateCase& c, std::ostream* out) {
    *out << c.name;
}

const CertificateCase kCertificates[] = {
    {"SameCertificate", TestCa::CertSet::Localhost},
    {"OtherHost", TestCa::CertSet::OtherHost},
    {"UntrustedCa", TestCa::CertSet::UntrustedLocalhost},
};

std::string CaseName(const ::testing::TestParamInfo<CertificateCase>& info) {
    return info.param.name;
}

class RenegotiationTest : public SslIOTest,
                          public ::testing::WithParamInterface<CertificateCase> {};

// Whatever certificate the server would present in the new handshake, the session ends instead
// of carrying on with a server it has not checked.
TEST_P(RenegotiationTest, IsRefusedAndNothingMoreIsRead) {
    CapturedLog log(2);
    ScriptedPeer peer(Script().Expect("a").Renegotiate(GetParam().set).Send("b"), Tls());
    TCPConnection connection(true);
    ASSERT_TRUE(connection.Open("localhost", peer.port(), false));
    ASSERT_EQ(connection.Write("a", 1), 1);
    char byte = 0;
    EXPECT_LE(connection.Read(&byte, 1), 0);
    EXPECT_NE(byte, 'b');
    EXPECT_FALSE(connection.IsOpen());
    ASSERT_TRUE(peer.WaitForScriptRuns(1, kWaitMs));
    ASSERT_FALSE(peer.Errors().empty());
    EXPECT_NE(peer.Errors()[0].find("renegotiat"), std::string::npos) << peer.Errors()[0];
}

INSTANTIATE_TEST_SUITE_P(Certificates, RenegotiationTest, ::testing::ValuesIn(kCertificates),
                         CaseName);

}  // namespace

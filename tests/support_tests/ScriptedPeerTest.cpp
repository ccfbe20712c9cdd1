/*
 * Checks ScriptedPeer, a server that plays a fixed list of steps, by acting as its client through
 * TestSocket. The tests cover step order over several connections, recorded errors, TLS from the
 * start or midway, and destruction while a step is blocked. A script run may span connections,
 * divided by AcceptNext, and the peer keeps the received bytes per connection and counts finished
 * runs. Clients wait on those counters before reading the results, since the peer works
 * concurrently.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "tests/support/ScriptedPeer.h"
#include "tests/support/TestSocket.h"

namespace OrvexTest {
namespace {

constexpr int kWaitMs = 10000;
constexpr int kShortMs = 1000;
using Result = TestSocket::Result;

// A failed connect is reported here but still returns null, so callers assert on the result before
// using it.
std::unique_ptr<TestSocket> ConnectTo(const ScriptedPeer& peer) {
    std::string error;
    auto socket = TestSocket::Connect(peer.address(), peer.port(), kWaitMs, &error);
    EXPECT_TRUE(socket) << error;
    return socket;
}

TEST(ScriptedPeerTest, StepsRunInOrderAcrossReconnects) {
    // One run covers two connections: the steps before AcceptNext belong to the first, those after
    // it to the second.
    ScriptedPeer peer(ScriptedPeer::Script()
                          .Expect("hello")
                          .Send("world")
                          .ReadUntil("\r\n\r\n")
                          .Pause(50)
                          .Send("bye")
                          .ShutdownWrite()
                          .ReadToEof()
                          .AcceptNext()
                          .Read(3)
                          .Send("ok")
                          .Close());
    auto first = ConnectTo(peer);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->Send("hello", kWaitMs), Result::Ok);
    std::string got;
    ASSERT_EQ(first->ReadExactly(5, &got, kWaitMs), Result::Ok);
    EXPECT_EQ(got, "world");
    // Sent in one piece, so the peer may receive "tail" together with the head. ReadUntil must not
    // lose it, and Received(0) below shows that it was kept.
    ASSERT_EQ(first->Send("head\r\n\r\ntail", kWaitMs), Result::Ok);
    got.clear();
    // The peer's half-close ends our read while our own side stays open for "tail" to be read.
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(first->ReadToEof(&got, kWaitMs), Result::Ok);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_EQ(got, "bye");
    ASSERT_EQ(first->Send("more", kWaitMs), Result::Ok);
    // Ends the peer's ReadToEof step. Without it the script would stay on this connection and
    // never reach AcceptNext.
    first->ShutdownWrite();
    ASSERT_TRUE(peer.WaitForConnections(1, kWaitMs));
    // A run counts only after its last step, and the second connection's steps are still to come.
    EXPECT_EQ(peer.ScriptRuns(), 0);

    auto second = ConnectTo(peer);
    ASSERT_TRUE(second);
    ASSERT_EQ(second->Send("abc", kWaitMs), Result::Ok);
    got.clear();
    ASSERT_EQ(second->ReadToEof(&got, kWaitMs), Result::Ok);
    EXPECT_EQ(got, "ok");
    ASSERT_TRUE(peer.WaitForScriptRuns(1, kWaitMs));
    EXPECT_EQ(peer.Connections(), 2);
    // The bytes of one connection are joined regardless of which step read them: "hello", then
    // "head", the blank line and "tail", then "more".
    EXPECT_EQ(peer.Received(0), "hellohead\r\n\r\ntailmore");
    EXPECT_EQ(peer.Received(1), "abc");
    // The streamed part is evaluated only when the check fails, so Errors()[0] is not reached on
    // an empty list.
    EXPECT_TRUE(peer.Errors().empty()) << peer.Errors()[0];
}

TEST(ScriptedPeerTest, RecordsMismatchAndShortReadThenRunsAgain) {
    // Steps are numbered from 0 over the whole script: Expect is 0, Send 1, AcceptNext 2 and Read
    // 3. That is why the second error names step 3 although it is the first step of its
    // connection.
    ScriptedPeer peer(ScriptedPeer::Script().Expect("abc").Send("x").AcceptNext().Read(10));
    auto first = ConnectTo(peer);
    ASSERT_TRUE(first);
    // Same length as the expected text, so the peer gets its three bytes and fails on content, not
    // on a short read.
    first->Send("abd", kWaitMs);
    std::string got;
    EXPECT_EQ(first->ReadToEof(&got, kWaitMs), Result::Ok);
    EXPECT_EQ(got, "");  // the mismatch skipped the send
    // A mismatch ends only the current connection's steps; the script goes on at AcceptNext, so
    // this client meets Read(10).
    auto second = ConnectTo(peer);
    ASSERT_TRUE(second);
    second->Send("short", kWaitMs);
    // Closing after 5 of the 10 bytes turns the pending read into an end of stream. The run still
    // counts as finished despite its errors.
    second->Close();
    ASSERT_TRUE(peer.WaitForScriptRuns(1, kWaitMs));
    std::vector<std::string> errors = peer.Errors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "connection 0, step 0: expected \"abc\" got \"abd\"");
    EXPECT_EQ(errors[1], "connection 1, step 3: read: end of stream after \"short\"");
    // Each new connection outside a run starts the script again.
    auto third = ConnectTo(peer);
    ASSERT_TRUE(third);
    third->Send("abc", kWaitMs);
    got.clear();
    EXPECT_EQ(third->ReadExactly(1, &got, kWaitMs), Result::Ok);
    EXPECT_EQ(got, "x");
}

TEST(ScriptedPeerTest, TlsFromTheStartAndAfterPlainBytes) {
    ScriptedPeer::Options options;
    options.tls = true;
    options.address = "127.0.0.2";
    // No step closes the connection; reaching the end of the script does, which lets the client's
    // ReadToEof return.
    ScriptedPeer tlsPeer(ScriptedPeer::Script().Expect("ping").Send("pong"), options);
    auto client = ConnectTo(tlsPeer);
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->StartTlsClient(TestCa::Get().CaDir(), "127.0.0.2", kWaitMs))
        << client->LastError();
    client->Send("ping", kWaitMs);
    std::string got;
    EXPECT_EQ(client->ReadToEof(&got, kWaitMs), Result::Ok);  // close_notify: a clean end
    EXPECT_EQ(got, "pong");
    ASSERT_TRUE(tlsPeer.WaitForScriptRuns(1, kWaitMs));
    EXPECT_EQ(tlsPeer.Received(0), "ping");
    EXPECT_TRUE(tlsPeer.Errors().empty());

    // A proxy's answer in plain text, then TLS inside the same connection.
    ScriptedPeer proxy(ScriptedPeer::Script()
                           .ReadUntil()
                           .Send("HTTP/1.0 200 OK\r\n\r\n")
                           .StartTls()
                           .Expect("inner")
                           .Send("done"));
    auto tunnel = ConnectTo(proxy);
    ASSERT_TRUE(tunnel);
    tunnel->Send("CONNECT localhost:443 HTTP/1.0\r\n\r\n", kWaitMs);
    got.clear();
    // The client must take the plain reply up to its blank line before starting TLS, or those
    // bytes would be read as part of the handshake.
    ASSERT_EQ(tunnel->ReadUntil("\r\n\r\n", &got, kWaitMs), Result::Ok);
    ASSERT_TRUE(tunnel->StartTlsClient(TestCa::Get().CaDir(), "localhost", kWaitMs))
        << tunnel->LastError();
    tunnel->Send("inner", kWaitMs);
    got.clear();
    EXPECT_EQ(tunnel->ReadToEof(&got, kWaitMs), Result::Ok);
    EXPECT_EQ(got, "done");
    ASSERT_TRUE(proxy.WaitForScriptRuns(1, kWaitMs));
    // Received holds the plain bytes and the decrypted ones in one string, with no trace of the
    // handshake between them.
    EXPECT_EQ(proxy.Received(0), "CONNECT localhost:443 HTTP/1.0\r\n\r\ninner");
    EXPECT_TRUE(proxy.Errors().empty());
}

TEST(ScriptedPeerTest, DestructorEndsBlockedAcceptReadAndPause) {
    struct Case {
        const char* name;
        ScriptedPeer::Script script;
        bool connect;
    };
    const Case cases[] = {
        {"accept", ScriptedPeer::Script().Read(1), false},
        {"read", ScriptedPeer::Script().ReadUntil("never"), true},
        {"pause", ScriptedPeer::Script().Pause(60000), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto start = std::chrono::steady_clock::now();
        // Outlives the peer on purpose: a client closed first would end the peer's read by itself,
        // and the destructor would not be tested.
        std::unique_ptr<TestSocket> client;
        {
            ScriptedPeer peer(c.script);
            if (c.connect) {
                client = ConnectTo(peer);
                // Makes sure the connection was accepted, so the destructor has to interrupt the
                // connection's step and not the accept.
                ASSERT_TRUE(peer.WaitForConnections(1, kWaitMs));
            }
        }
        // The pause case alone would last 60000 ms if the destructor waited for it, far above the
        // 1000 ms allowed.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kShortMs));
        if (client) {
            std::string got;
            EXPECT_EQ(client->ReadToEof(&got, kShortMs), Result::Ok);  // the peer closed it
        }
    }
}

}  // namespace
}  // namespace OrvexTest

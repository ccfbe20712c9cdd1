// Shared set-up of the transport tests: short socket time-outs, the test CA as trust anchor, no
// poller and no proxy; plus a handler that records what a connection made it do.
#ifndef ORVEX_TESTS_NET_NETFIXTURE_H
#define ORVEX_TESTS_NET_NETFIXTURE_H

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Configuration.h"
#include "net/iEventHandler.h"
#include "net/OrvexProtocol.h"
#include "net/TCPConnection.h"
#include "orvex/ConfigData.h"
#include "orvex/Poll.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/FakeCloudService.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/TestCa.h"

namespace OrvexTest {

// Socket time-outs of tests whose subject is a time-out.
constexpr uint16_t kShortTimeoutSeconds = 1;
// Socket time-outs of every other test: generous, so that a loaded machine never fails one.
constexpr uint16_t kPatientTimeoutSeconds = 10;
// Generous bound on waiting for a peer to see something.
constexpr int kWaitMs = 10000;

// With tls, the test CA is the trust anchor (made on first use, which takes a moment).
inline Orvex::ConfigData NetConfig(bool tls = false,
                                   uint16_t timeoutSeconds = kPatientTimeoutSeconds) {
    Orvex::ConfigData data;
    data.RcvTimeout = timeoutSeconds;
    data.SndTimeout = timeoutSeconds;
    if (tls) data.CACertPath = TestCa::Get().CaDir();
    data.LogLevel = 2;
    data.EnableProxy = 0;
    return data;
}

class NetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Orvex::Configuration::Instance().SetConfigParams(NetConfig(UsesTls()));
        Orvex::TCPConnection::SetPoll(nullptr);
        Orvex::TCPConnection::GetErrorCount(true);
    }
    void TearDown() override {
        Orvex::TCPConnection::SetPoll(nullptr);
        Orvex::Configuration::Instance().SetConfigParams(Orvex::ConfigData());
    }
    virtual bool UsesTls() const { return false; }
    // For a test about a time-out: 1-second socket time-outs from now on.
    void UseShortTimeouts() {
        Orvex::Configuration::Instance().SetConfigParams(
            NetConfig(UsesTls(), kShortTimeoutSeconds));
    }
    static uint32_t Failures() { return Orvex::TCPConnection::GetErrorCount(false); }
};

// Records the calls a connection makes on its handler; each may run a step of the test.
class RecordingHandler : public Orvex::iEventHandler {
  public:
    bool OnWrite() override {
        calls.push_back("OnWrite");
        return onWrite ? onWrite() : true;
    }
    bool OnRead() override {
        calls.push_back("OnRead");
        return onRead ? onRead() : true;
    }
    void OnError() override {
        calls.push_back("OnError");
        if (onError) onError();
    }

    std::vector<std::string> calls;
    std::function<bool()> onWrite;
    std::function<bool()> onRead;
    std::function<void()> onError;
};

// The fake service on ephemeral ports of its own loopback address, answering "1.0/url"
// "getinfo" with kServiceReply; HTTP and HTTPS need no root that way.
constexpr char kServiceReply[] = "{\"status\":200,\"results\":[]}";

inline std::unique_ptr<FakeCloudService> StartService(
    TestCa::CertSet certSet = TestCa::CertSet::Localhost) {
    FakeCloudService::Options options;
    options.httpPort = 0;
    options.httpsPort = 0;
    options.certSet = certSet;
    std::unique_ptr<FakeCloudService> service(new FakeCloudService(options));
    EXPECT_TRUE(service->HasHttp()) << service->HttpError();
    service->On("1.0/url", "getinfo", [](const FakeCloudService::Request&) {
        return FakeCloudService::Reply(kServiceReply);
    });
    return service;
}

// What one request and reply through a protocol driven by a real SelectPoll came to.
struct PolledExchange {
    int sent = -1;
    int received = -1;
    std::vector<char> reply;
    std::vector<std::string> calls;  // the handler's calls, in order
};

// Opens protocol to address:port under a SelectPoll, sends request from OnWrite and reads the
// reply in OnRead, with a guard timer so a lost event cannot hang the test.
inline PolledExchange ExchangeUnderPoller(Orvex::OrvexProtocol& protocol,
                                          const std::string& address, uint16_t port,
                                          const char* request) {
    PolledExchange result;
    Orvex::SelectPoll loop;
    Orvex::TCPConnection::SetPoll(&loop);
    RecordingHandler handler;
    handler.onWrite = [&] {
        result.sent = protocol.Send("1.0/url", request);
        return result.sent == 0 && protocol.WaitForRead();
    };
    handler.onRead = [&] {
        result.received = protocol.Receive(result.reply);
        loop.Exit();
        return result.received == 0;
    };
    handler.onError = [&] { loop.Exit(); };
    protocol.SetEventHandler(&handler);
    int guard = loop.CreateTimer(
        kWaitMs, [](void* arg, int) { static_cast<Orvex::SelectPoll*>(arg)->Exit(); }, &loop, true);
    bool opened = protocol.Open(address, port, true) && protocol.WaitForWrite();
    EXPECT_TRUE(opened) << "open " << address << ":" << port;
    if (opened) loop.EventLoop();
    loop.DestroyTimer(guard);
    Orvex::TCPConnection::SetPoll(nullptr);
    protocol.SetEventHandler(nullptr);
    result.calls = handler.calls;
    return result;
}

// One reply a scripted service gives to one request, and what the carrier must make of it.
struct ReplyCase {
    const char* name;
    ScriptedPeer::Script reply;  // what the peer does, from reading the request on
    int result;
    std::string text;    // the reply text on success
    const char* logged;  // a line part that must be logged, or null
    bool staysOpen;
};

inline void PrintTo(const ReplyCase& c, std::ostream* out) {
    *out << c.name;
}

// Plays the case against a protocol of the given type: one request, one reply.
template <typename Protocol>
void RunReplyCase(const ReplyCase& c, const char* path, const char* request) {
    CapturedLog log;
    ScriptedPeer peer(c.reply);
    Protocol protocol(false);
    ASSERT_TRUE(protocol.Open("127.0.0.1", peer.port(), true));
    std::vector<char> reply(3, 'z');
    // Send and Receive rather than Lookup, so that the framed carrier's retry stays out.
    ASSERT_EQ(protocol.Send(path, request), Orvex::OrvexProtocol::kResultOk);
    EXPECT_EQ(protocol.Receive(reply), c.result);
    if (c.result == Orvex::OrvexProtocol::kResultOk) {
        ASSERT_EQ(reply.size(), c.text.size() + 1);
        EXPECT_EQ(std::string(reply.data(), c.text.size()), c.text);
        EXPECT_EQ(reply.back(), '\0');
    } else {
        EXPECT_TRUE(reply.empty()) << "a failed exchange leaves no reply behind";
    }
    if (c.logged) {
        EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
    }
    EXPECT_EQ(protocol.GetConnection().IsOpen(), c.staysOpen);
}

}  // namespace OrvexTest

#endif

// Shared set-up of the transport tests: short socket time-outs, the test CA as trust anchor, no
// poller and no proxy; plus a handler that records what a connection made it do.
#ifndef ORVEX_TESTS_NET_NETFIXTURE_H
#define ORVEX_TESTS_NET_NETFIXTURE_H

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/Configuration.h"
#include "engine/iEventHandler.h"
#include "net/TCPConnection.h"
#include "orvex/ConfigData.h"
#include "tests/support/TestCa.h"

namespace OrvexTest {

// Failure paths wait at most this long in the socket calls.
constexpr uint16_t kShortTimeoutSeconds = 1;
// Generous bound on waiting for a peer to see something.
constexpr int kWaitMs = 10000;

// With tls, the test CA is the trust anchor (made on first use, which takes a moment).
inline Orvex::ConfigData NetConfig(bool tls = false) {
    Orvex::ConfigData data;
    data.RcvTimeout = kShortTimeoutSeconds;
    data.SndTimeout = kShortTimeoutSeconds;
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

}  // namespace OrvexTest

#endif

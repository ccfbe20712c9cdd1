// Shared by the proxy-tunnel tests: proxy settings on top of the transport tests' configuration,
// the exact CONNECT request, and one ping/pong exchange through a connection, blocking or driven
// by the real loop.
#ifndef ORVEX_TESTS_NET_PROXYTESTSUPPORT_H
#define ORVEX_TESTS_NET_PROXYTESTSUPPORT_H

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/Configuration.h"
#include "net/TCPConnection.h"
#include "orvex/ConfigData.h"
#include "orvex/Log.h"
#include "orvex/Poll.h"
#include "tests/net/NetFixture.h"

namespace OrvexTest {

struct ProxySettings {
    std::string host = "127.0.0.1";
    uint16_t port = 0;
    std::string user;
    std::string password;
    bool enabled = true;
};

// Keeps the logger's destination and level, so a CapturedLog made before still sees everything.
inline void UseProxy(const ProxySettings& proxy, Orvex::ConfigData data = NetConfig(true)) {
    data.LogFile.clear();
    data.LogLevel = static_cast<uint16_t>(Orvex::LogLevel());
    data.EnableProxy = proxy.enabled ? 1 : 0;
    data.ProxyHost = proxy.host;
    data.ProxyPort = proxy.port;
    data.ProxyUsername = proxy.user;
    data.ProxyPassword = proxy.password;
    Orvex::Configuration::Instance().SetConfigParams(data);
}

// Standard base64 with padding, by OpenSSL rather than the library's encoder.
inline std::string Base64(const std::string& text) {
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                 reinterpret_cast<const unsigned char*>(text.data()),
                                 static_cast<int>(text.size()));
    out.resize(static_cast<size_t>(length));
    return out;
}

// The tunnel request for host:port; `authorization` is the whole header line or empty.
inline std::string ConnectRequest(const std::string& host, uint16_t port,
                                  const std::string& authorization = "") {
    std::string where = host + ":" + std::to_string(port);
    return "CONNECT " + where + " HTTP/1.1\r\nHost: " + where +
           "\r\nProxy-Connection: keep-alive\r\n" + authorization + "\r\n";
}

enum class Mode { Blocking, Poller };

inline const char* ModeName(Mode mode) {
    return mode == Mode::Blocking ? "Blocking" : "Poller";
}

struct ExchangeResult {
    bool opened = false;             // Open's result
    std::vector<std::string> calls;  // what the connection made its handler do
    std::string reply;               // the four bytes that came back for "ping"
};

// Opens the connection not deferred; once it is writable the handler sends "ping" and reads four
// bytes. In poller mode a SelectPoll drives it until the handler ran (bounded by kWaitMs).
inline ExchangeResult PingThrough(Orvex::TCPConnection& connection, const std::string& host,
                                  uint16_t port, Mode mode) {
    ExchangeResult result;
    Orvex::SelectPoll loop;
    RecordingHandler handler;
    handler.onWrite = [&] {
        char bytes[4];
        if (connection.Write("ping", 4) == 4 && connection.ReadN(bytes, 4) == 4)
            result.reply.assign(bytes, 4);
        loop.Exit();
        return result.reply.size() == 4;
    };
    handler.onError = [&] { loop.Exit(); };
    connection.SetEventHandler(&handler);
    if (mode == Mode::Poller) Orvex::TCPConnection::SetPoll(&loop);
    result.opened = connection.Open(host, port, false);
    if (mode == Mode::Poller && result.opened && handler.calls.empty()) {
        int guard = loop.CreateTimer(
            kWaitMs, [](void* arg, int) { static_cast<Orvex::SelectPoll*>(arg)->Exit(); }, &loop,
            true);
        loop.EventLoop();
        loop.DestroyTimer(guard);
    }
    connection.Close();
    Orvex::TCPConnection::SetPoll(nullptr);
    connection.SetEventHandler(nullptr);
    result.calls = handler.calls;
    return result;
}

}  // namespace OrvexTest

#endif

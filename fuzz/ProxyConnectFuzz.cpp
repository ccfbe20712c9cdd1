// The proxy's reply to CONNECT, on the bytes a loopback peer playing the proxy sends in pieces.
#include "core/Configuration.h"
#include "fuzz/FuzzSupport.h"
#include "net/TCPConnection.h"
#include "orvex/ConfigData.h"
#include "orvex/Frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static OrvexFuzz::PiecePeer* peer = [] {
        auto* created = new OrvexFuzz::PiecePeer;
        Orvex::ConfigData data;
        data.LogLevel = 0;
        data.LogFile = "/dev/null";
        data.SndTimeout = 1;
        data.RcvTimeout = 1;
        data.EnableProxy = 1;
        data.ProxyHost = "127.0.0.1";
        data.ProxyPort = created->port();
        data.ProxyUsername = "fuzz-user";
        data.ProxyPassword = "fuzz-password";
        Orvex::SetConfigurationData(&data);
        return created;
    }();
    OrvexFuzz::Input input(bytes, size);
    peer->Serve(input.data, input.size, input.options);
    Orvex::TCPConnection connection;
    connection.Open("192.0.2.1", 2316, false);
    connection.Close();
    peer->Finish();
    return 0;
}

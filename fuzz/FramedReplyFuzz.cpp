// The framed stream's reply reader, on the bytes a loopback peer sends in pieces.
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "net/OrvexStream.h"
#include "orvex/Log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static OrvexFuzz::PiecePeer* peer = [] {
        OrvexFuzz::StartLibrary();
        return new OrvexFuzz::PiecePeer;
    }();
    OrvexFuzz::Input input(bytes, size);
    peer->Serve(input.data, input.size, input.options);
    Orvex::OrvexStream stream;
    std::vector<char> reply;
    if (stream.Open("127.0.0.1", peer->port(), false)) {
        stream.Lookup("1.0/url", "{\"queries\":[\"getinfo\"]}", reply);
    }
    stream.Close();
    peer->Finish();
    return 0;
}

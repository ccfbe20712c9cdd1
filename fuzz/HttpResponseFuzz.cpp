// The HTTP response reader (status line, headers, chunked and Content-Length bodies), on the
// bytes a loopback peer sends in pieces: as the reply to a POST to the service and to a GET.
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "net/Http.h"
#include "net/OrvexHttp.h"
#include "net/TCPConnection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static OrvexFuzz::PiecePeer* peer = [] {
        OrvexFuzz::StartLibrary();
        return new OrvexFuzz::PiecePeer;
    }();
    OrvexFuzz::Input input(bytes, size);
    // Bit 7 chooses the request; the rest seeds the piece sizes.
    const bool post = (input.options & 0x80) == 0;
    peer->Serve(input.data, input.size, input.options & 0x7f);
    std::vector<char> reply;
    if (post) {
        Orvex::OrvexHttp http(false);
        if (http.Open("127.0.0.1", peer->port(), false)) {
            http.Lookup("1.0/url", "{\"queries\":[\"getinfo\"]}", reply);
        }
        http.Close();
    } else {
        Orvex::TCPConnection connection;
        if (connection.Open("127.0.0.1", peer->port(), false)) {
            Orvex::Http client(&connection);
            client.Get("/db/file.db", reply, false);
        }
        connection.Close();
    }
    peer->Finish();
    return 0;
}

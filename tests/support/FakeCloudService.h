// The fake cloud service: framed stream, HTTP and HTTPS on loopback, test-installed handlers per
// path and query, a record of every request, scripted faults. Owned by the test; one accept thread
// and one per connection, joined by the destructor. Public methods are safe from any thread.
#ifndef ORVEX_TESTS_SUPPORT_FAKECLOUDSERVICE_H
#define ORVEX_TESTS_SUPPORT_FAKECLOUDSERVICE_H

#include <cjson/cJSON.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/LoopbackListener.h"
#include "tests/support/StopEvent.h"
#include "tests/support/TestCa.h"

struct ssl_ctx_st;

namespace OrvexTest {

class TestSocket;

class FakeCloudService {
  public:
    enum class Carrier { Framed, Http, Https };

    struct Request {
        Carrier carrier = Carrier::Framed;
        int connection = 0;    // the carrier's connections are numbered from 0 in accept order
        int sequence = 0;      // requests on one connection are numbered from 0 (keep-alive)
        std::string path;      // the service path, "1.0/url"
        std::string query;     // the first element of "queries", empty when there is none
        std::string body;      // the JSON text exactly as received
        std::string raw;       // every byte of the request: the whole frame, or HTTP head and body
        std::string httpHead;  // HTTP only: request line and headers with the blank line
        std::shared_ptr<cJSON> json;  // the parsed body; null when it is not JSON

        // A member of the request object (names without regard to case), null when missing.
        const cJSON* Member(const char* name) const;
        // A string member's text, empty when missing or not a string.
        std::string StringMember(const char* name) const;
    };

    // How a reply goes wrong. The reply's body and declared length are used where they apply.
    enum class Fault {
        None,
        CloseBeforeReply,   // close without sending anything
        ResetBeforeReply,   // close with a reset (RST)
        CloseInsideLength,  // framed: 2 of the 4 length bytes; HTTP: half the head; then close
        TruncatedPayload,   // the full length, then half the body, then close
        OversizedLength,    // framed: length 20 MiB + 1; HTTP: Content-Length 1 GiB + 1; close
        Raw,                // the body bytes as they are, no frame and no HTTP head
        Trickle,            // the whole reply, one byte every trickleMs
        PartialHeadThenSilence,    // framed: 2 of the 4 length bytes; HTTP: half the head; then
                                   // nothing, the connection held open
        DeclaredLengthThenSilence, // the head with its length, then nothing, held open
    };

    struct Reply {
        Reply() = default;
        Reply(std::string text) : body(std::move(text)) {}  // NOLINT: handlers return text
        Reply(const char* text) : body(text) {}             // NOLINT
        // Takes ownership of the object and sends it printed without white space.
        Reply(cJSON* json);  // NOLINT

        std::string body;
        Fault fault = Fault::None;
        int delayMs = 0;  // pause before the reply goes out
        int trickleMs = 100;  // Trickle: the pause between two bytes
        // The length sent in the frame or in Content-Length instead of the body's size.
        std::optional<uint64_t> declaredLength;
        int httpStatus = 200;
        std::string httpReason = "OK";
        // Set: the reply's "Connection:" says keep-alive (true) or close (false) whatever the
        // request asked, and the connection is kept or closed accordingly.
        std::optional<bool> httpKeepAlive;
        bool closeAfter = false;  // close the connection once this reply is sent
    };

    using Handler = std::function<Reply(const Request&)>;

    struct Options {
        // Empty: the first of 127.0.0.20 to 127.0.0.39 where ports 80 and 443 are free (test
        // processes run in parallel), or 127.0.0.20 without HTTP when none is.
        std::string address;
        bool http = true;  // also serve HTTP and HTTPS; needs root for the default ports
        uint16_t httpPort = 80;
        uint16_t httpsPort = 443;
        TestCa::CertSet certSet = TestCa::CertSet::Localhost;
    };

    // Starts serving; throws std::runtime_error when even the framed port cannot be bound.
    FakeCloudService();
    explicit FakeCloudService(Options options);
    ~FakeCloudService();
    FakeCloudService(const FakeCloudService&) = delete;
    FakeCloudService& operator=(const FakeCloudService&) = delete;

    const std::string& address() const { return m_address; }
    uint16_t FramedPort() const { return m_framed.port(); }
    uint16_t HttpPort() const { return m_http.port(); }
    uint16_t HttpsPort() const { return m_https.port(); }
    uint16_t Port(Carrier carrier) const;
    // Configuration-file lines that point the library at this service over `carrier`:
    // "OrvexServer", "OrvexPort" and, for HTTPS, "CACertPath" (the TestCa directory).
    std::string ConfigLines(Carrier carrier) const;
    // HTTP and HTTPS are served; otherwise HttpError() says why not ("cannot bind ...: ...").
    bool HasHttp() const { return m_http.IsListening() && m_https.IsListening(); }
    const std::string& HttpError() const { return m_httpError; }

    // Handlers: by path and query name, by path for any query (query ""), or for everything.
    // A later one for the same key replaces the earlier. Without a handler the reply is status
    // 400 with a "statusdescription" naming path and query.
    void On(const std::string& path, const std::string& query, Handler handler);
    void OnAny(Handler handler);
    // A handler for path and query that answers every request with the same text.
    void AnswerAlways(const std::string& path, const std::string& query, std::string reply);
    // A fault for the next request, whatever its route; queued faults are used in order.
    void QueueFault(Fault fault);

    std::vector<Request> Requests() const;
    size_t RequestCount() const;
    bool WaitForRequests(size_t count, int timeoutMs) const;
    int Connections(Carrier carrier) const;
    // Requests that broke the protocol (bad frame, bad HTTP head), failed TLS handshakes and
    // handlers that threw, one line each.
    std::vector<std::string> Errors() const;

    // {"status": status, "results": results (ownership passes; an empty array when null)}.
    static cJSON* StatusReply(int status, cJSON* results = nullptr);
    static const char* CarrierName(Carrier carrier);

  private:
    void Start();
    void AcceptLoop();
    void Serve(Carrier carrier, int fd, int connection);
    void ServeFramed(TestSocket& socket, int connection);
    void ServeHttp(TestSocket& socket, Carrier carrier, int connection);
    // Records the request and makes its reply (handler, then a queued fault).
    Reply Dispatch(Request request);
    // Sends a reply in the carrier's form; false when the connection is to close.
    bool SendReply(TestSocket& socket, Carrier carrier, const Reply& reply, bool keepAlive);
    void AddError(const std::string& text);

    Options m_options;
    std::string m_address;
    std::string m_httpError;
    LoopbackListener m_framed;
    LoopbackListener m_http;
    LoopbackListener m_https;
    ssl_ctx_st* m_tls = nullptr;
    StopEvent m_stop;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::map<std::pair<std::string, std::string>, Handler> m_handlers;  // REQUIRES: m_mutex held
    Handler m_anyHandler;                                               // REQUIRES: m_mutex held
    std::deque<Fault> m_faults;                                         // REQUIRES: m_mutex held
    std::vector<Request> m_requests;                                    // REQUIRES: m_mutex held
    std::vector<std::string> m_errors;                                  // REQUIRES: m_mutex held
    int m_connections[3] = {0, 0, 0};                                   // REQUIRES: m_mutex held

    struct Worker {
        std::thread thread;
        std::shared_ptr<bool> done;  // REQUIRES: m_mutex held
    };
    std::list<Worker> m_workers;  // touched by the accept thread and, after it ends, the destructor
    std::thread m_acceptThread;
};

}  // namespace OrvexTest

#endif

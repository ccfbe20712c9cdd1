/*
 * Serves scripted replies on loopback over three carriers: a length-prefixed frame, HTTP and
 * HTTPS. One thread accepts connections and gives each its own worker thread, which reads requests
 * in a loop, passes them to Dispatch and writes the result with SendReply. Dispatch picks the
 * handler, applies a queued fault and records the request. Handlers, faults, requests, errors and
 * connection counts are shared between the workers and the test under m_mutex, and m_changed wakes
 * waiting tests. Handlers run without that mutex. The stop signal must be raised before the
 * threads are joined.
 */
#include "tests/support/FakeCloudService.h"

#include <openssl/ssl.h>
#include <poll.h>
#include <strings.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "tests/support/TestSocket.h"

namespace OrvexTest {

namespace {

using Result = TestSocket::Result;

// Applies to a single read or write call, not to the whole exchange.
constexpr int kIoTimeoutMs = 10000;             // within one request or reply
constexpr int kIdleTimeoutMs = 10 * 60 * 1000;  // a kept-alive connection waiting for a request
constexpr uint32_t kFrameWordLength = 7;
constexpr char kFrameWord[] = "process";
constexpr uint32_t kMaxRequestBytes = 64u << 20;  // a frame claiming more is broken, not big
constexpr size_t kMaxHttpHeadBytes = 64 * 1024;
// One byte over 20 MiB, and below one byte over 1 GiB. SendReply only announces these lengths; no
// body follows them.
constexpr uint32_t kOversizedFrameLength = 20971520u + 1;
constexpr uint64_t kOversizedHttpLength = 1073741824ull + 1;
constexpr int kFirstAutoAddress = 20;
constexpr int kLastAutoAddress = 39;

// Needs at least four bytes. Reading them as unsigned char keeps values from 0x80 up from turning
// negative, and widening before the shift keeps the top byte out of the sign bit.
uint32_t BigEndian32(const std::string& bytes) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes.data());
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

std::string BigEndianBytes(uint32_t value) {
    std::string out(4, '\0');
    // The highest byte goes first: 258 is 0x102 and becomes 00 00 01 02.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (24 - 8 * i)) & 0xff);
    return out;
}

std::string Trim(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t");
    size_t end = text.find_last_not_of(" \t\r\n");
    return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

// The value of a header by name without regard to case; nullopt when the head has no such line.
std::optional<std::string> HeaderValue(const std::string& head, const char* name) {
    // Starting at the first CR LF skips the request line. The head still ends with its empty line,
    // so the last header has a CR LF to be found too. Of repeated headers the first one wins.
    size_t lineStart = head.find("\r\n");
    while (lineStart != std::string::npos && lineStart + 2 < head.size()) {
        lineStart += 2;
        size_t lineEnd = head.find("\r\n", lineStart);
        if (lineEnd == std::string::npos) break;
        std::string line = head.substr(lineStart, lineEnd - lineStart);
        size_t colon = line.find(':');
        // Splits at the first colon only, so a value may itself contain colons.
        if (colon != std::string::npos &&
            strcasecmp(Trim(line.substr(0, colon)).c_str(), name) == 0)
            return Trim(line.substr(colon + 1));
        lineStart = lineEnd;
    }
    return std::nullopt;
}

// A body that is not JSON, or has no string first in "queries", leaves the query empty. Dispatch
// then looks for a handler registered for the path with an empty query.
void FillFromJson(FakeCloudService::Request* request) {
    cJSON* json = cJSON_ParseWithLength(request->body.data(), request->body.size());
    if (!json) return;
    // The shared pointer takes over the tree with cJSON's own deleter, so copies of the request
    // share one tree and the last one frees it.
    request->json.reset(json, cJSON_Delete);
    cJSON* queries = cJSON_GetObjectItemCaseSensitive(json, "queries");
    cJSON* first = cJSON_IsArray(queries) ? cJSON_GetArrayItem(queries, 0) : nullptr;
    if (cJSON_IsString(first)) request->query = first->valuestring;
}

}  // namespace

const cJSON* FakeCloudService::Request::Member(const char* name) const {
    // This lookup ignores the case of the name, unlike the one for "queries" above. The item
    // belongs to the request's tree, so it must not be deleted or used after the last copy of the
    // request is gone.
    return json ? cJSON_GetObjectItem(json.get(), name) : nullptr;
}

std::string FakeCloudService::Request::StringMember(const char* name) const {
    const cJSON* item = Member(name);
    // A missing member, one of another type and an empty string all give the same empty result;
    // use Member to tell them apart.
    return cJSON_IsString(item) ? item->valuestring : "";
}

// Takes ownership of the tree and deletes it once it is printed, so the caller must not touch it
// afterwards. A null tree leaves the body as it was initialised.
FakeCloudService::Reply::Reply(cJSON* json) {
    char* text = json ? cJSON_PrintUnformatted(json) : nullptr;
    if (text) body = text;
    cJSON_free(text);
    cJSON_Delete(json);
}

// Takes ownership of results; null stands for an empty array. The caller owns the returned tree
// and normally gives it to Reply, which frees it.
cJSON* FakeCloudService::StatusReply(int status, cJSON* results) {
    cJSON* reply = cJSON_CreateObject();
    cJSON_AddNumberToObject(reply, "status", status);
    cJSON_AddItemToObject(reply, "results", results ? results : cJSON_CreateArray());
    return reply;
}

const char* FakeCloudService::CarrierName(Carrier carrier) {
    switch (carrier) {
        case Carrier::Framed:
            return "framed";
        case Carrier::Http:
            return "http";
        case Carrier::Https:
            return "https";
    }
    return "?";
}

FakeCloudService::FakeCloudService() : FakeCloudService(Options()) {}

FakeCloudService::FakeCloudService(Options options) : m_options(std::move(options)) {
    Start();
}

void FakeCloudService::Start() {
    std::vector<std::string> candidates = LoopbackListener::CandidateAddresses(
        m_options.address, kFirstAutoAddress, kLastAutoAddress);
    // The fallback when HTTP is not wanted or no candidate works: the framed carrier then listens
    // on the first address.
    m_address = candidates.front();
    if (m_options.http) {
        for (const std::string& candidate : candidates) {
            std::string error;
            // Both ports must be free on the same address, as one address serves all carriers. If
            // the first candidate has only one of them free, both listeners are closed and the
            // next candidate is tried.
            if (m_http.Listen(candidate, m_options.httpPort, &error) &&
                m_https.Listen(candidate, m_options.httpsPort, &error)) {
                m_address = candidate;
                m_httpError.clear();
                break;
            }
            bool denied = m_http.LastErrno() == EACCES || m_https.LastErrno() == EACCES;
            m_http.Close();
            m_https.Close();
            // Keeps the first candidate's error; a later success clears it.
            if (m_httpError.empty()) m_httpError = error;
            // Without the right to bind low ports no other address will do better.
            if (denied) break;
        }
        if (HasHttp()) m_tls = TestCa::Get().NewServerContext(m_options.certSet);
    } else {
        m_httpError = "HTTP not asked for";
    }
    std::string error;
    // Port 0 lets the system choose a free port. A failure here throws, whereas a failure of the
    // HTTP ports is only noted in m_httpError.
    if (!m_framed.Listen(m_address, 0, &error))
        throw std::runtime_error("FakeCloudService: " + error);
    // Started last, because the accept loop and its workers read the listeners and the TLS context
    // without a lock.
    m_acceptThread = std::thread(&FakeCloudService::AcceptLoop, this);
}

FakeCloudService::~FakeCloudService() {
    // The signal wakes the accept loop and the workers' sockets. The accept thread is joined next
    // because it alone adds and removes workers. The workers are joined without holding m_mutex,
    // since each locks it to mark itself done and would otherwise never finish. The TLS context
    // goes last, after its final user.
    m_stop.Signal();
    m_acceptThread.join();
    for (Worker& worker : m_workers) worker.thread.join();
    if (m_tls) SSL_CTX_free(m_tls);
}

uint16_t FakeCloudService::Port(Carrier carrier) const {
    switch (carrier) {
        case Carrier::Framed:
            return FramedPort();
        case Carrier::Http:
            return HttpPort();
        case Carrier::Https:
            return HttpsPort();
    }
    return 0;
}

std::string FakeCloudService::ConfigLines(Carrier carrier) const {
    std::string lines =
        "OrvexServer=" + m_address + "\nOrvexPort=" + std::to_string(Port(carrier)) + "\n";
    // The client needs the test authority's directory to verify the service's certificate; the
    // other carriers have no certificate.
    if (carrier == Carrier::Https) lines += "CACertPath=" + TestCa::Get().CaDir() + "\n";
    return lines;
}

void FakeCloudService::AcceptLoop() {
    LoopbackListener* listeners[3] = {&m_framed, &m_http, &m_https};
    const Carrier carriers[3] = {Carrier::Framed, Carrier::Http, Carrier::Https};
    for (;;) {
        struct pollfd p[4];
        for (int i = 0; i < 3; ++i) p[i] = {listeners[i]->fd(), POLLIN, 0};
        p[3] = {m_stop.fd(), POLLIN, 0};
        // Waits without a time limit, so the stop descriptor in the last slot is what ends the
        // loop in normal use.
        int rc = poll(p, 4, -1);
        if (rc < 0 && errno == EINTR) continue;
        // Checked ahead of the listeners, so a connection still pending at the stop is not
        // accepted.
        if (rc < 0 || p[3].revents) return;
        for (int i = 0; i < 3; ++i) {
            if (!(p[i].revents & POLLIN)) continue;
            int fd = listeners[i]->Accept(m_stop, 0);
            // A client may be gone again between poll and accept; that is neither counted nor an
            // error.
            if (fd < 0) continue;
            std::lock_guard<std::mutex> lock(m_mutex);
            // Finished workers are collected only when another connection arrives; the rest wait
            // for the destructor. A worker sets its flag while holding m_mutex and does nothing
            // more that needs it, so joining it with the mutex held cannot deadlock.
            for (auto it = m_workers.begin(); it != m_workers.end();) {
                if (*it->done) {
                    it->thread.join();  // it has finished: returns at once
                    it = m_workers.erase(it);
                } else {
                    ++it;
                }
            }
            // Connections are numbered per carrier, and the number given is the count before this
            // one.
            int connection = m_connections[static_cast<int>(carriers[i])]++;
            m_changed.notify_all();
            // The flag is shared, not a member the thread points to, so the worker can set it
            // wherever its Worker entry has been moved.
            auto done = std::make_shared<bool>(false);
            Carrier carrier = carriers[i];
            m_workers.push_back(Worker{std::thread([this, carrier, fd, connection, done] {
                                           Serve(carrier, fd, connection);
                                           std::lock_guard<std::mutex> lock(m_mutex);
                                           *done = true;
                                       }),
                                       done});
        }
    }
}

void FakeCloudService::Serve(Carrier carrier, int fd, int connection) {
    // The socket takes over the descriptor and closes it on every way out of this function. With
    // m_stop it can break off a wait when the service ends.
    TestSocket socket(fd, &m_stop);
    if (carrier == Carrier::Framed) {
        ServeFramed(socket, connection);
        return;
    }
    // The handshake runs on the worker, so a slow client does not hold up the accept loop.
    if (carrier == Carrier::Https && !socket.StartTlsServer(m_tls, kIoTimeoutMs)) {
        // The client refusing our certificate is what some tests want; record it all the same.
        AddError("https connection " + std::to_string(connection) +
                 ": TLS handshake: " + socket.LastError());
        return;
    }
    ServeHttp(socket, carrier, connection);
}

// A frame is the word length 7, the word "process", a payload length and the payload, which is the
// path, CR LF and the body. Both lengths are four bytes, highest first. A malformed frame ends the
// connection, because the start of the next one can no longer be found.
void FakeCloudService::ServeFramed(TestSocket& socket, int connection) {
    const std::string where = "framed connection " + std::to_string(connection);
    for (int sequence = 0;; ++sequence) {
        std::string raw;
        Result r = socket.ReadExactly(4, &raw, kIdleTimeoutMs);
        // The end of the stream is normal only between frames; after one to three bytes it is
        // recorded as an error.
        if (r == Result::Eof && raw.empty()) return;  // the client is done with the connection
        if (r != Result::Ok) {
            if (r != Result::Stopped)
                AddError(where + ": frame start: " + TestSocket::ResultName(r));
            return;
        }
        if (BigEndian32(raw) != kFrameWordLength) {
            AddError(where + ": word length " + std::to_string(BigEndian32(raw)) + ", not 7");
            return;
        }
        // Each read appends to raw, so offsets count from the start of the frame: the word is at
        // 4, the payload length at 11 and the payload at 15.
        r = socket.ReadExactly(kFrameWordLength + 4, &raw, kIoTimeoutMs);
        if (r != Result::Ok || raw.compare(4, kFrameWordLength, kFrameWord) != 0) {
            AddError(where + ": no \"process\" word and length");
            return;
        }
        uint32_t length = BigEndian32(raw.substr(4 + kFrameWordLength, 4));
        // Checked before the read, so that a broken length is not waited for or stored.
        if (length > kMaxRequestBytes) {
            AddError(where + ": request length " + std::to_string(length));
            return;
        }
        size_t payloadAt = raw.size();
        r = socket.ReadExactly(length, &raw, kIoTimeoutMs);
        if (r != Result::Ok) {
            AddError(where + ": request cut short: " + TestSocket::ResultName(r));
            return;
        }
        Request request;
        request.carrier = Carrier::Framed;
        request.connection = connection;
        request.sequence = sequence;
        // With the payload 1.0/cdb, CR LF and {}, the length is 11, the CR is found at 22, the
        // path is the 7 bytes from 15 and the body starts at 24.
        size_t crlf = raw.find("\r\n", payloadAt);
        if (crlf == std::string::npos) {
            AddError(where + ": no CR LF after the path");
            return;
        }
        request.path = raw.substr(payloadAt, crlf - payloadAt);
        request.body = raw.substr(crlf + 2);
        // Moved only after path and body have been copied out of it.
        request.raw = std::move(raw);
        Reply reply = Dispatch(std::move(request));
        if (!SendReply(socket, Carrier::Framed, reply, true)) return;
    }
}

void FakeCloudService::ServeHttp(TestSocket& socket, Carrier carrier, int connection) {
    const std::string where =
        std::string(CarrierName(carrier)) + " connection " + std::to_string(connection);
    for (int sequence = 0;; ++sequence) {
        std::string head;
        Result r = socket.ReadUntil("\r\n\r\n", &head, kIdleTimeoutMs);
        if (r == Result::Eof && head.empty()) return;
        if (r != Result::Ok) {
            if (r != Result::Stopped)
                AddError(where + ": request head: " + TestSocket::ResultName(r));
            return;
        }
        if (head.size() > kMaxHttpHeadBytes) {
            AddError(where + ": request head of " + std::to_string(head.size()) + " bytes");
            return;
        }
        std::string requestLine = head.substr(0, head.find("\r\n"));
        size_t space1 = requestLine.find(' ');
        size_t space2 = requestLine.find(' ', space1 + 1);
        if (space1 == std::string::npos || space2 == std::string::npos ||
            requestLine.compare(0, space1, "POST") != 0 || requestLine[space1 + 1] != '/') {
            AddError(where + ": not a POST: " + requestLine);
            // The connection is closed after the refusal: a body left unread would be taken for
            // the next request's head. The request shows up in Errors() but not in Requests().
            Reply refusal("only POST is served");
            refusal.httpStatus = 405;
            refusal.httpReason = "Method Not Allowed";
            SendReply(socket, carrier, refusal, false);
            return;
        }
        std::optional<std::string> lengthText = HeaderValue(head, "Content-Length");
        // A missing or non-numeric length counts as 0 and gives an empty body. A length over the
        // limit therefore implies that the header was there, so lengthText can be dereferenced
        // below.
        uint64_t length = lengthText ? strtoull(lengthText->c_str(), nullptr, 10) : 0;
        if (length > kMaxRequestBytes) {
            AddError(where + ": Content-Length " + *lengthText);
            return;
        }
        std::string body;
        r = socket.ReadExactly(length, &body, kIoTimeoutMs);
        if (r != Result::Ok) {
            AddError(where + ": request body cut short: " + TestSocket::ResultName(r));
            return;
        }
        std::optional<std::string> connectionHeader = HeaderValue(head, "Connection");
        // Connections persist unless the client says close, in any case of letters.
        bool keepAlive = !(connectionHeader && strcasecmp(connectionHeader->c_str(), "close") == 0);

        Request request;
        request.carrier = carrier;
        request.connection = connection;
        request.sequence = sequence;
        // Drops the leading slash so that handlers registered for a path serve every carrier. For
        // "POST /1.0/cdb HTTP/1.1" the spaces are at 4 and 13, which gives 7 characters from 6:
        // 1.0/cdb.
        request.path = requestLine.substr(space1 + 2, space2 - space1 - 2);
        request.httpHead = head;
        request.body = body;
        request.raw = head + body;
        Reply reply = Dispatch(std::move(request));
        if (!SendReply(socket, carrier, reply, keepAlive)) return;
    }
}

// Looks for a handler for path and query, then for the path with an empty query, then the one set
// by OnAny; without any it answers status 400. The handler is copied under the mutex but run
// outside it, so it may call the service's own methods and a slow one does not block other
// connections.
FakeCloudService::Reply FakeCloudService::Dispatch(Request request) {
    FillFromJson(&request);
    Handler handler;
    std::optional<Fault> queued;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto exact = m_handlers.find({request.path, request.query});
        auto anyQuery = m_handlers.find({request.path, ""});
        if (exact != m_handlers.end()) {
            handler = exact->second;
        } else if (anyQuery != m_handlers.end()) {
            handler = anyQuery->second;
        } else {
            handler = m_anyHandler;
        }
        // Each request uses up at most one queued fault, whichever connection or carrier it came
        // on, even if no handler is found.
        if (!m_faults.empty()) {
            queued = m_faults.front();
            m_faults.pop_front();
        }
    }
    Reply reply;
    if (handler) {
        // An exception leaving the worker thread would end the whole test process, so a standard
        // one becomes an error entry and a status 500 reply.
        try {
            reply = handler(request);
        } catch (const std::exception& e) {
            AddError("handler for " + request.path + " " + request.query + " threw: " + e.what());
            reply = Reply(StatusReply(500));
        }
    } else {
        cJSON* json = StatusReply(400);
        std::string description = "no handler for " + request.path + " " + request.query;
        cJSON_AddStringToObject(json, "statusdescription", description.c_str());
        reply = Reply(json);
    }
    // A queued fault replaces the one the handler chose.
    if (queued) reply.fault = *queued;
    {
        // Recorded after the handler ran, so a test that waits for the request also sees
        // what its handler did.
        std::lock_guard<std::mutex> lock(m_mutex);
        // This is the last use of request, so it can be moved. It is recorded before the reply is
        // sent, so a request whose reply is then cut off by a fault is listed too.
        m_requests.push_back(std::move(request));
        m_changed.notify_all();
    }
    return reply;
}

// Returns whether the connection can take another request; false makes the caller return, which
// closes it. The delay comes before any fault and is cut short when the service stops.
bool FakeCloudService::SendReply(TestSocket& socket, Carrier carrier, const Reply& reply,
                                 bool keepAlive) {
    if (reply.delayMs > 0 && !m_stop.Sleep(reply.delayMs)) return false;
    switch (reply.fault) {
        case Fault::CloseBeforeReply:
            return false;  // the caller's socket closes on return
        case Fault::ResetBeforeReply:
            socket.Reset();
            return false;
        case Fault::Raw:
            // The body goes out alone, without frame length or HTTP head, so it must hold
            // everything the client is to receive.
            socket.Send(reply.body, kIoTimeoutMs);
            return !reply.closeAfter;
        default:
            break;
    }
    // The reply's own choice overrides the client's wish, both in the header sent and in whether
    // the connection stays open.
    if (reply.httpKeepAlive) keepAlive = *reply.httpKeepAlive;
    // A declared length may disagree with the body: 20 declared for a body of 10 leaves the client
    // waiting for 10 more bytes. The oversized fault overrides both.
    uint64_t length = reply.declaredLength ? *reply.declaredLength : reply.body.size();
    if (reply.fault == Fault::OversizedLength)
        length = carrier == Carrier::Framed ? kOversizedFrameLength : kOversizedHttpLength;
    std::string head;
    if (carrier == Carrier::Framed) {
        head = BigEndianBytes(static_cast<uint32_t>(length));
    } else {
        head = "HTTP/1.1 " + std::to_string(reply.httpStatus) + " " + reply.httpReason +
               "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(length) +
               "\r\nConnection: " + (keepAlive ? "keep-alive" : "close") + "\r\n\r\n";
    }
    std::string body = reply.body;
    switch (reply.fault) {
        case Fault::CloseInsideLength:
            // Sends two of the four length bytes of a frame, or the first half of an HTTP head.
            socket.Send(head.substr(0, carrier == Carrier::Framed ? 2 : head.size() / 2),
                        kIoTimeoutMs);
            return false;
        case Fault::OversizedLength:
            socket.Send(head, kIoTimeoutMs);
            return false;
        case Fault::TruncatedPayload:
            // The head still announces the full length: of a 101-byte body 50 bytes follow, and of
            // a 1-byte body none.
            socket.Send(head + body.substr(0, body.size() / 2), kIoTimeoutMs);
            return false;
        case Fault::Trickle: {
            // Head and body both go out byte by byte, with a pause after each: 200 bytes at 10 ms
            // take at least 2 seconds. The reply is complete, so the connection may stay in use.
            const std::string all = head + body;
            for (char byte : all) {
                if (socket.Send(std::string(1, byte), kIoTimeoutMs) != Result::Ok) return false;
                if (!m_stop.Sleep(reply.trickleMs)) return false;
            }
            return keepAlive && !reply.closeAfter;
        }
        case Fault::PartialHeadThenSilence:
        case Fault::DeclaredLengthThenSilence: {
            const bool partial = reply.fault == Fault::PartialHeadThenSilence;
            socket.Send(partial ? head.substr(0, carrier == Carrier::Framed ? 2 : head.size() / 2)
                                : head,
                        kIoTimeoutMs);
            // Held open and silent until the client gives up or the service stops.
            std::string ignored;
            // Only a time-out continues the wait; the end of the stream, an error, the stop signal
            // or further bytes from the client end it.
            while (socket.ReadSome(&ignored, kIoTimeoutMs) == Result::Timeout) {
            }
            return false;
        }
        default:
            break;
    }
    if (socket.Send(head + body, kIoTimeoutMs) != Result::Ok) return false;
    return keepAlive && !reply.closeAfter;
}

void FakeCloudService::AddError(const std::string& text) {
    // Callers must not hold m_mutex, which cannot be locked twice by one thread.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_errors.push_back(text);
    m_changed.notify_all();
}

void FakeCloudService::On(const std::string& path, const std::string& query, Handler handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Replaces an earlier handler for the same pair; a request already being handled goes on with
    // its copy of the old one. An empty query serves those queries of the path that have no
    // handler of their own.
    m_handlers[{path, query}] = std::move(handler);
}

void FakeCloudService::AnswerAlways(const std::string& path, const std::string& query,
                                    std::string reply) {
    // The lambda owns the text and makes a fresh Reply from it for each request.
    On(path, query, [reply = std::move(reply)](const Request&) { return Reply(reply); });
}

void FakeCloudService::OnAny(Handler handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_anyHandler = std::move(handler);
}

void FakeCloudService::QueueFault(Fault fault) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Faults queue up in order, so two calls affect the next two requests dispatched.
    m_faults.push_back(fault);
}

std::vector<FakeCloudService::Request> FakeCloudService::Requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns a copy, since workers may add to the list as soon as the mutex is released.
    return m_requests;
}

size_t FakeCloudService::RequestCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests.size();
}

bool FakeCloudService::WaitForRequests(size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The count covers all requests since the start, so to await one more, pass RequestCount() +
    // 1, taken before triggering it. Errors and new connections also signal m_changed, hence the
    // condition is checked on every wake-up. True does not mean that the client has its reply yet.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_requests.size() >= count; });
}

int FakeCloudService::Connections(Carrier carrier) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Counts accepted connections, including closed ones and those whose TLS handshake failed.
    return m_connections[static_cast<int>(carrier)];
}

std::vector<std::string> FakeCloudService::Errors() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_errors;
}

}  // namespace OrvexTest

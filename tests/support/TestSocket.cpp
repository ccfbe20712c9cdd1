/*
 * Carries test traffic over one non-blocking TCP socket, plain or through OpenSSL, with a deadline
 * on waits. Sending and reading try the operation first and call WaitFor only when the socket or
 * the TLS layer is not ready. Incoming bytes go through the receive hook and into m_buffer, from
 * which the Read methods hand out what was asked and keep the rest for the next call. A TLS start
 * has to follow the connection and precede the data. Close, CloseWithoutNotify and Reset end in
 * Release, which leaves m_fd at -1 so that a repeated close does nothing.
 */
#include "tests/support/TestSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "tests/support/StopEvent.h"

namespace OrvexTest {

namespace {

// The most one read takes, and so the most the hook gets in one call. A 40000-byte reply needs at
// least three rounds.
constexpr size_t kReadChunkBytes = 16384;
constexpr int kPortPollIntervalMs = 20;

// OpenSSL writes to the socket with write(), which raises SIGPIPE when the other side has gone.
// Blocking it around the call and taking back the one it raised keeps the signal from killing the
// test without ignoring SIGPIPE process-wide (that would hide a library write without
// MSG_NOSIGNAL).
class SigpipeGuard {
  public:
    // Saves the thread's previous mask in m_old, so a caller that had SIGPIPE blocked already
    // still has it blocked afterwards.
    SigpipeGuard() {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old);
    }
    ~SigpipeGuard() {
        struct timespec zero = {0, 0};
        int savedErrno = errno;
        // The pending signal has to be taken before the mask is restored, or it would be delivered
        // at that moment. The zero timeout makes this return at once when none is pending; that
        // sets errno, hence the saved copy.
        while (sigtimedwait(&m_pipe, nullptr, &zero) == SIGPIPE) {
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
        errno = savedErrno;
    }

  private:
    sigset_t m_pipe;
    sigset_t m_old;
};

std::string OpenSslError(const char* what) {
    std::string text = what;
    unsigned long code;
    // ERR_get_error removes what it returns, oldest first, so this empties the thread's queue.
    // With an empty queue the text is just `what`.
    while ((code = ERR_get_error()) != 0) {
        char buf[256];
        ERR_error_string_n(code, buf, sizeof(buf));
        text += std::string(": ") + buf;
    }
    return text;
}

// Never negative, because poll() takes a negative timeout as "wait forever". Fractions are cut
// off: 0.9 ms left gives 0, a poll that only looks.
int MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

TestSocket::TestSocket(int fd, const StopEvent* stop) : m_fd(fd), m_stop(stop) {
    int flags = fcntl(m_fd, F_GETFL);
    fcntl(m_fd, F_SETFL, flags | O_NONBLOCK);
    // Programs the test starts must not inherit the descriptor: a copy in a child would keep the
    // connection open after this side closed it.
    fcntl(m_fd, F_SETFD, FD_CLOEXEC);
}

TestSocket::~TestSocket() {
    Close();
}

std::unique_ptr<TestSocket> TestSocket::Connect(const std::string& address, uint16_t port,
                                                int timeoutMs, std::string* error) {
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    // Accepts dotted IPv4 only, with no name lookup, so "localhost" fails here.
    if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
        if (error) *error = "not an IPv4 address: " + address;
        return nullptr;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error) *error = std::string("socket: ") + strerror(errno);
        return nullptr;
    }
    int one = 1;
    // Small writes go out at once instead of being held back to be joined with later ones.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    // On a non-blocking socket EINPROGRESS is the normal answer: the connection is still being
    // made and the poll below waits for it.
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0 &&
        errno != EINPROGRESS) {
        if (error) *error = std::string("connect: ") + strerror(errno);
        close(fd);
        return nullptr;
    }
    struct pollfd p = {fd, POLLOUT, 0};
    int rc = poll(&p, 1, timeoutMs);
    int soError = 0;
    socklen_t len = sizeof(soError);
    // A failed attempt makes the socket ready too, so readiness alone proves nothing; SO_ERROR
    // tells success (0) from, say, a refusal.
    if (rc > 0) getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
    if (rc <= 0 || soError != 0) {
        if (error)
            *error = rc == 0 ? "connect timed out"
                             : std::string("connect: ") + strerror(soError ? soError : errno);
        close(fd);
        return nullptr;
    }
    // No StopEvent is passed, so waits on a socket made here end only by readiness, timeout or
    // error.
    return std::unique_ptr<TestSocket>(new TestSocket(fd));
}

bool TestSocket::WaitForPort(const std::string& address, uint16_t port, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        // At least one attempt is made, even with a timeout of 0, and the added 1 ms keeps its
        // poll from having no time at all. The temporary socket is closed at once. With 50 ms and
        // immediate refusals, attempts come at about 0, 20 and 40 ms.
        if (Connect(address, port, MillisecondsLeft(deadline) + 1)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPortPollIntervalMs));
    } while (Clock::now() < deadline);
    return false;
}

TestSocket::Result TestSocket::WaitFor(short events, Clock::time_point deadline) {
    struct pollfd p[2] = {{m_fd, events, 0}, {m_stop ? m_stop->fd() : -1, POLLIN, 0}};
    for (;;) {
        // The time left is worked out anew on each round, so signals that interrupt the poll do
        // not stretch the deadline.
        int rc = poll(p, m_stop ? 2 : 1, MillisecondsLeft(deadline));
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) {
            m_error = std::string("poll: ") + strerror(errno);
            return Result::Error;
        }
        // Looked at before the socket's own state, so a stop wins even when data is ready as well.
        if (m_stop && p[1].revents) return Result::Stopped;
        if (rc == 0) return Result::Timeout;
        return Result::Ok;  // POLLHUP and POLLERR too: the next call reports what happened
    }
}

TestSocket::Result TestSocket::Handshake(bool server, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // SSL_get_error also looks at the thread's error queue; a stale entry could make a plain
        // "try again" look like a failure.
        ERR_clear_error();
        SigpipeGuard guard;
        int rc = server ? SSL_accept(m_ssl) : SSL_connect(m_ssl);
        if (rc == 1) return Result::Ok;
        int err = SSL_get_error(m_ssl, rc);
        Result waited;
        // Either side may have to read or write at any stage of the handshake, so the TLS layer
        // decides what to wait for.
        if (err == SSL_ERROR_WANT_READ) {
            waited = WaitFor(POLLIN, deadline);
        } else if (err == SSL_ERROR_WANT_WRITE) {
            waited = WaitFor(POLLOUT, deadline);
        } else {
            m_error = OpenSslError(server ? "TLS accept" : "TLS connect");
            // Adds the reason a certificate was rejected, which the queued errors alone may not
            // say.
            long verify = SSL_get_verify_result(m_ssl);
            if (verify != X509_V_OK)
                m_error += std::string(" (") + X509_verify_cert_error_string(verify) + ")";
            return Result::Error;
        }
        if (waited != Result::Ok) {
            if (waited == Result::Timeout) m_error = "TLS handshake timed out";
            return waited;
        }
    }
}

bool TestSocket::StartTlsServer(ssl_ctx_st* ctx, int timeoutMs) {
    // Release drops one reference, so one is taken here and the caller keeps its own.
    SSL_CTX_up_ref(ctx);
    m_ctx = ctx;
    m_ssl = SSL_new(ctx);
    // A peer that ends the TCP stream without close_notify then counts as end of stream, so Fill
    // reports Eof rather than Error.
    SSL_set_options(m_ssl, SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_set_fd(m_ssl, m_fd);
    return Handshake(true, timeoutMs) == Result::Ok;
}

bool TestSocket::StartTlsClient(const std::string& caDir, const std::string& host, int timeoutMs) {
    m_ctx = SSL_CTX_new(TLS_client_method());
    // Minimum and maximum pin the version to TLS 1.2, which still has the renegotiation that TLS
    // 1.3 removed.
    SSL_CTX_set_min_proto_version(m_ctx, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(m_ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER, nullptr);
    // On failure m_ssl is still null, so the object remains a plain connection; Release frees the
    // context later.
    if (SSL_CTX_load_verify_locations(m_ctx, nullptr, caDir.c_str()) != 1) {
        m_error = OpenSslError("loading the CA directory");
        return false;
    }
    m_ssl = SSL_new(m_ctx);
    SSL_set_options(m_ssl, SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_set_fd(m_ssl, m_fd);
    struct in_addr ip;
    if (inet_pton(AF_INET, host.c_str(), &ip) != 1) SSL_set_tlsext_host_name(m_ssl, host.c_str());
    // Must be set before the handshake. Without it a certificate for another name, issued by the
    // same CA, would pass.
    SSL_set1_host(m_ssl, host.c_str());
    return Handshake(false, timeoutMs) == Result::Ok;
}

TestSocket::Result TestSocket::Renegotiate(const std::string& certPath, const std::string& keyPath,
                                           int timeoutMs) {
    if (m_fd < 0 || m_ssl == nullptr) return Result::Error;
    ERR_clear_error();
    // The files are set on this connection, not on the shared context, so other connections keep
    // their certificate. The certificate goes first because the key is checked against it.
    // SSL_renegotiate only schedules the request; nothing is sent yet.
    if (SSL_use_certificate_file(m_ssl, certPath.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_use_PrivateKey_file(m_ssl, keyPath.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_renegotiate(m_ssl) != 1) {
        m_error = OpenSslError("TLS renegotiation");
        return Result::Error;
    }
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // The hello request goes out here; the client's new handshake is taken in by reads.
    bool requested = false;
    // Two phases: SSL_do_handshake until the request is out, then reads until the client's new
    // handshake is complete. A client that ignores the request ends this with Timeout.
    while (!requested || SSL_renegotiate_pending(m_ssl)) {
        ERR_clear_error();
        SigpipeGuard guard;
        int err;
        if (!requested) {
            int rc = SSL_do_handshake(m_ssl);
            if (rc == 1) {
                requested = true;
                continue;
            }
            err = SSL_get_error(m_ssl, rc);
        } else {
            char chunk[kReadChunkBytes];
            size_t got = 0;
            if (SSL_read_ex(m_ssl, chunk, sizeof(chunk), &got) == 1) {
                // Application data can arrive between handshake messages; it is buffered and shown
                // to the hook just as Fill does.
                m_buffer.append(chunk, got);
                if (m_hook) m_hook(chunk, got);
                continue;
            }
            err = SSL_get_error(m_ssl, 0);
        }
        short wanted;
        if (err == SSL_ERROR_WANT_READ) {
            wanted = POLLIN;
        } else if (err == SSL_ERROR_WANT_WRITE) {
            wanted = POLLOUT;
        } else if (err == SSL_ERROR_ZERO_RETURN) {
            m_eof = true;
            return Result::Eof;
        } else {
            m_error = OpenSslError("TLS renegotiation");
            return Result::Error;
        }
        // The last read may have finished the handshake and then asked for more input. Waiting now
        // would be for application data that may never come.
        if (requested && !SSL_renegotiate_pending(m_ssl)) break;
        Result waited = WaitFor(wanted, deadline);
        if (waited != Result::Ok) {
            if (waited == Result::Timeout) m_error = "TLS renegotiation timed out";
            return waited;
        }
    }
    return Result::Ok;
}

// Empty input is Ok at once. After a result other than Ok, part of the bytes may already have gone
// out.
TestSocket::Result TestSocket::Send(const std::string& bytes, int timeoutMs) {
    if (m_fd < 0) return Result::Error;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t sent = 0;
    while (sent < bytes.size()) {
        short wanted = POLLOUT;
        if (m_ssl) {
            ERR_clear_error();
            SigpipeGuard guard;
            size_t written = 0;
            // After a "try again" `sent` is unchanged, so the retry passes the same pointer and
            // length, as OpenSSL requires.
            if (SSL_write_ex(m_ssl, bytes.data() + sent, bytes.size() - sent, &written) == 1) {
                sent += written;
                continue;
            }
            int err = SSL_get_error(m_ssl, 0);
            if (err == SSL_ERROR_WANT_READ) {
                // Waiting for POLLOUT here would spin, since the socket may be writable while TLS
                // needs input first.
                wanted = POLLIN;
            } else if (err != SSL_ERROR_WANT_WRITE) {
                m_error = OpenSslError("TLS write");
                return Result::Error;
            }
        } else {
            ssize_t n = send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                m_error = std::string("send: ") + strerror(errno);
                return Result::Error;
            }
        }
        Result waited = WaitFor(wanted, deadline);
        if (waited != Result::Ok) return waited;
    }
    return Result::Ok;
}

// Reads what the connection has (waiting until the deadline for something) into m_buffer.
TestSocket::Result TestSocket::Fill(Clock::time_point deadline) {
    // Release clears m_eof, so reading a closed socket gives Error, not Eof.
    if (m_fd < 0) return Result::Error;
    if (m_eof) return Result::Eof;
    char chunk[kReadChunkBytes];
    for (;;) {
        short wanted = POLLIN;
        size_t got = 0;
        if (m_ssl) {
            ERR_clear_error();
            SigpipeGuard guard;  // a read may write (renegotiation, alerts)
            // Read before polling: OpenSSL may already hold decrypted bytes that poll() on the
            // socket cannot see.
            if (SSL_read_ex(m_ssl, chunk, sizeof(chunk), &got) != 1) {
                int err = SSL_get_error(m_ssl, 0);
                if (err == SSL_ERROR_ZERO_RETURN) {
                    m_eof = true;
                    return Result::Eof;
                }
                if (err == SSL_ERROR_WANT_WRITE) {
                    wanted = POLLOUT;
                } else if (err != SSL_ERROR_WANT_READ) {
                    m_error = OpenSslError("TLS read");
                    return Result::Error;
                }
            }
        } else {
            ssize_t n = recv(m_fd, chunk, sizeof(chunk), 0);
            if (n == 0) {
                m_eof = true;
                return Result::Eof;
            }
            if (n > 0) {
                got = static_cast<size_t>(n);
            } else if (errno == EINTR) {
                continue;
            } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
                m_error = std::string("recv: ") + strerror(errno);
                return Result::Error;
            }
        }
        if (got > 0) {
            // One successful read is enough; callers that need more call again with the same
            // deadline.
            m_buffer.append(chunk, got);
            if (m_hook) m_hook(chunk, got);
            return Result::Ok;
        }
        Result waited = WaitFor(wanted, deadline);
        if (waited != Result::Ok) return waited;
    }
}

// Appends to *out, or discards when it is null. A count beyond the buffer takes what there is.
TestSocket::Result TestSocket::TakeBuffered(size_t count, std::string* out) {
    if (out) out->append(m_buffer, 0, count);
    m_buffer.erase(0, count);
    return Result::Ok;
}

TestSocket::Result TestSocket::ReadSome(std::string* out, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Leftovers from an earlier read are returned without touching the connection.
    if (m_buffer.empty()) {
        Result r = Fill(deadline);
        if (r != Result::Ok) return r;
    }
    return TakeBuffered(m_buffer.size(), out);
}

TestSocket::Result TestSocket::ReadExactly(size_t count, std::string* out, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // With 4 bytes buffered, 10 wanted and 16 arriving, 10 are handed out and 10 stay.
    while (m_buffer.size() < count) {
        Result r = Fill(deadline);
        if (r != Result::Ok) {
            TakeBuffered(m_buffer.size(), out);  // what did come is still shown
            return r;
        }
    }
    return TakeBuffered(count, out);
}

TestSocket::Result TestSocket::ReadUntil(const std::string& delimiter, std::string* out,
                                         int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t searchFrom = 0;
    for (;;) {
        size_t at = m_buffer.find(delimiter, searchFrom);
        if (at != std::string::npos) return TakeBuffered(at + delimiter.size(), out);
        // Skips what was already searched but keeps a tail that may hold the start of the
        // delimiter. With 100 bytes and a 4-byte delimiter the next search starts at 97.
        searchFrom =
            m_buffer.size() >= delimiter.size() ? m_buffer.size() - delimiter.size() + 1 : 0;
        Result r = Fill(deadline);
        if (r != Result::Ok) {
            TakeBuffered(m_buffer.size(), out);
            return r;
        }
    }
}

TestSocket::Result TestSocket::ReadToEof(std::string* out, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        Result r = Fill(deadline);
        // Taken before the result is looked at, so bytes buffered earlier are delivered even when
        // the stream has already ended.
        TakeBuffered(m_buffer.size(), out);
        if (r == Result::Eof) return Result::Ok;
        if (r != Result::Ok) return r;
    }
}

void TestSocket::ShutdownWrite() {
    if (m_fd < 0) return;
    if (m_ssl) {
        SigpipeGuard guard;
        // Sends close_notify without waiting for the peer's. It must precede the shutdown below,
        // after which nothing more can be written; reading stays possible.
        SSL_shutdown(m_ssl);
        ERR_clear_error();  // leave no stale error for library code on this thread
    }
    shutdown(m_fd, SHUT_WR);
}

void TestSocket::Reset() {
    if (m_fd < 0) return;
    // Lingering switched on with zero seconds makes close() drop unsent data and send a reset.
    struct linger abortive = {1, 0};
    setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof(abortive));
    Release(false, false);
}

void TestSocket::CloseWithoutNotify() {
    // Still drains first, so the peer gets an ordinary TCP end. On a plain connection this equals
    // Close.
    Release(false, true);
}

void TestSocket::Close() {
    Release(true, true);
}

void TestSocket::Release(bool notify, bool drain) {
    // Bytes that arrived but were never read would make close() send a reset instead of an
    // orderly end, and the other side could lose our last reply; taking them first avoids that
    // (and the receive hook still sees them).
    if (drain && m_fd >= 0 && !m_eof) {
        // A deadline of now lets Fill take what has arrived without waiting for more; any result
        // but Ok ends the loop.
        while (Fill(Clock::now()) == Result::Ok) {
        }
        m_buffer.clear();
    }
    if (m_ssl) {
        // The drain above may have just found the peer's end of stream, and then no close_notify
        // is sent.
        if (notify && !m_eof) {
            SigpipeGuard guard;
            SSL_shutdown(m_ssl);
        }
        SSL_free(m_ssl);
        m_ssl = nullptr;
        ERR_clear_error();
    }
    if (m_ctx) {
        SSL_CTX_free(m_ctx);
        m_ctx = nullptr;
    }
    if (m_fd >= 0) {
        // SSL_set_fd leaves the descriptor with this class, so freeing the TLS object did not
        // close it.
        close(m_fd);
        m_fd = -1;
    }
    m_eof = false;
}

const char* TestSocket::ResultName(Result result) {
    switch (result) {
        case Result::Ok:
            return "ok";
        case Result::Eof:
            return "end of stream";
        case Result::Timeout:
            return "timed out";
        case Result::Stopped:
            return "stopped";
        case Result::Error:
            return "error";
    }
    // Reached only by a value outside the enum; having no default label lets compilers warn about
    // an enumerator without a case.
    return "?";
}

}  // namespace OrvexTest

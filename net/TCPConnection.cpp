#include "net/TCPConnection.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>

#include "core/Configuration.h"
#include "net/SocketIO.h"
#include "net/SslIO.h"
#include "orvex/Log.h"

namespace Orvex {

namespace {

// An interrupted connect is tried again this many more times.
constexpr int kConnectRetries = 3;

std::unique_ptr<iIO> MakeIO(bool ssl) {
    if (ssl) return std::unique_ptr<iIO>(new SslIO());
    return std::unique_ptr<iIO>(new SocketIO());
}

void SetTimeout(int fd, int option, uint16_t seconds) {
    timeval value;
    value.tv_sec = seconds;
    value.tv_usec = 0;
    setsockopt(fd, SOL_SOCKET, option, &value, sizeof value);
}

}  // namespace

std::atomic<iPoll*> TCPConnection::s_poll(nullptr);
std::atomic<uint64_t> TCPConnection::s_pollGeneration(0);
AtomicInt TCPConnection::s_errors;

TCPConnection::TCPConnection(bool ssl)
    : m_io(MakeIO(ssl)), m_handler(nullptr), m_fd(-1), m_lastError(0), m_port(0) {}

TCPConnection::~TCPConnection() {
    Close();
}

void TCPConnection::UseSSL(bool ssl) {
    if (IsOpen()) return;
    m_io = MakeIO(ssl);
}

uint32_t TCPConnection::GetErrorCount(bool reset) {
    return static_cast<uint32_t>(reset ? s_errors.reset() : s_errors.value());
}

bool TCPConnection::Open(const std::string& host, uint16_t port, bool deferred) {
    return OpenConnection(host, port, deferred, true);
}

bool TCPConnection::Reopen() {
    if (m_port == 0 || !m_server.HasName()) {
        // Nothing to connect to is a failed connect: the handler hears of it like any other.
        Log(1, "Cannot connect: no server name or port (\"%s\", %u)", m_server.GetName().c_str(),
            static_cast<unsigned>(m_port));
        ++s_errors;
        return ConnectError();
    }
    return Open(m_server.GetName(), m_port, false);
}

bool TCPConnection::OpenConnection(const std::string& host, uint16_t port, bool deferred,
                                   bool drive) {
    if (IsOpen()) return true;
    Log(5, "TCPConnection::Open(%s, %d)", host.c_str(), port);
    m_lastError = 0;
    if (deferred) {
        m_server.SetName(host);
        m_port = port;
        return true;
    }
    if (!m_server.Resolve(host)) return Failed(drive);
    m_port = port;
    return Connect(drive);
}

bool TCPConnection::Connect(bool drive) {
    const std::string& host = m_server.GetName();
    sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(m_port);
    address.sin_addr.s_addr = m_server.GetAddr();

    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        m_lastError = errno;
        Log(1, "Cannot create socket for host %s: %s", host.c_str(), strerror(m_lastError));
        ++s_errors;
        return Failed(drive);
    }
    m_fd = fd;
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const Configuration& config = Configuration::Instance();
    SetTimeout(fd, SO_RCVTIMEO, config.GetRcvTimeout());
    SetTimeout(fd, SO_SNDTIMEO, config.GetSndTimeout());

    if (config.ProxyEnabled() && !SetupProxy(address)) {
        Close();
        return Failed(drive);
    }
    bool poller = drive && PollerMode();
    if (poller && !PollerTakes(m_fd)) {
        m_lastError = EMFILE;
        Log(1, "Cannot connect to host %s: descriptor %d is beyond what the poller watches",
            host.c_str(), m_fd);
        Close();
        ++s_errors;
        return Failed(drive);
    }
    if (poller) SetNonBlocking();
    if (!ConnectSocket(address)) {
        Log(1, "Cannot connect to host %s: %s", host.c_str(), strerror(m_lastError));
        Close();
        ++s_errors;
        return Failed(drive);
    }
    if (poller) {
        GetPoll()->Monitor(m_fd, PollWrite, &TCPConnection::ConnectCallback, this);
        return true;
    }
    if (IsProxied() && !ConnectToProxy()) {
        ++s_errors;
        Close();
        return Failed(drive);
    }
    if (drive && m_handler) return m_handler->OnWrite();
    return true;
}

bool TCPConnection::ConnectSocket(const sockaddr_in& address) {
    const sockaddr* target = reinterpret_cast<const sockaddr*>(&address);
    for (int attempt = 0; attempt <= kConnectRetries; ++attempt) {
        if (connect(m_fd, target, sizeof address) == 0) return true;
        int error = errno;
        if (error == EINPROGRESS) return true;
        // After an interrupted attempt the connect goes on in the kernel: a second call reports
        // it as still under way or already done.
        if (attempt > 0 && (error == EALREADY || error == EISCONN)) return true;
        m_lastError = error;
        if (error != EINTR) return false;
    }
    return false;
}

void TCPConnection::ConnectCallback(void* arg, int /*fd*/) {
    static_cast<TCPConnection*>(arg)->OnConnect();
}

void TCPConnection::ReadCallback(void* arg, int /*fd*/) {
    static_cast<TCPConnection*>(arg)->OnRead();
}

void TCPConnection::OnConnect() {
    iPoll* poll = GetPoll();
    if (poll) poll->Remove(m_fd, PollWrite);
    const std::string& host = m_server.GetName();
    int pending = 0;
    socklen_t size = sizeof pending;
    if (getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &pending, &size) != 0) {
        m_lastError = errno;
        Log(1, "getsockopt failed on connect to %s: %s", host.c_str(), strerror(m_lastError));
    } else if (pending != 0) {
        m_lastError = pending;
        Log(1, "Cannot connect to server %s: %s", host.c_str(), strerror(pending));
    } else {
        SetBlocking();
        if (IsProxied() && !ConnectToProxy()) {
            ++s_errors;
            Close();
            if (m_handler) m_handler->OnError();
            return;
        }
        if (m_handler) m_handler->OnWrite();
        return;
    }
    ++s_errors;
    Close();
    if (m_handler) m_handler->OnError();
}

bool TCPConnection::Close() {
    if (!IsOpen()) return true;
    iPoll* poll = GetPoll();
    if (poll) {
        poll->Remove(m_fd, PollRead);
        poll->Remove(m_fd, PollWrite);
    }
    m_io->Close();
    close(m_fd);
    m_fd = -1;
    return true;
}

bool TCPConnection::IsNonBlocking() const {
    int flags = fcntl(m_fd, F_GETFL);
    return flags != -1 && (flags & O_NONBLOCK) != 0;
}

void TCPConnection::FailTransfer(const char* what) {
    Log(1, "%s %s: %s", what, m_server.GetName().c_str(), strerror(m_lastError));
    ++s_errors;
    Close();
}

ssize_t TCPConnection::Write(const void* buffer, size_t length) {
    if (!IsOpen()) {
        // Connect without driving the handler: its OnWrite would send a request of its own
        // before these bytes, and the caller is usually inside that very OnWrite.
        if (m_port == 0 || !m_server.HasName()) return -1;
        if (!OpenConnection(m_server.GetName(), m_port, false, false)) return -1;
    }
    m_io->SetHostName(m_server.GetName());
    const char* bytes = static_cast<const char*>(buffer);
    size_t written = 0;
    while (written < length) {
        m_lastError = 0;
        ssize_t count = m_io->Write(m_fd, bytes + written, length - written);
        if (count > 0) {
            written += static_cast<size_t>(count);
            continue;
        }
        m_lastError = count < 0 ? errno : EIO;
        if (m_lastError == EINTR) continue;
        break;
    }
    if (written == length) return static_cast<ssize_t>(length);
    // Only a non-blocking socket that took nothing may stay open: anything else is a time-out
    // or a failure, and a stream holding part of a request cannot carry the next one.
    bool wouldBlock =
        (m_lastError == EAGAIN || m_lastError == EWOULDBLOCK) && written == 0 && IsNonBlocking();
    if (!wouldBlock) FailTransfer("Cannot send to host");
    return -1;
}

ssize_t TCPConnection::Read(void* buffer, size_t length) {
    if (!IsOpen()) return -1;
    for (;;) {
        m_lastError = 0;
        ssize_t count = m_io->Read(m_fd, buffer, length);
        if (count > 0) return count;
        if (count == 0) {
            Close();
            return 0;
        }
        m_lastError = errno;
        if (m_lastError == EINTR) continue;
        if (m_lastError == EWOULDBLOCK) m_lastError = EAGAIN;
        // On a non-blocking socket under the poller, no data yet is not a failure. On a blocking
        // socket EAGAIN is the receive time-out: the reply is lost, so the connection goes.
        if (m_lastError == EAGAIN && HasPoll() && IsNonBlocking()) return -1;
        FailTransfer("Cannot receive from host");
        return -1;
    }
}

ssize_t TCPConnection::ReadN(void* buffer, size_t length) {
    char* bytes = static_cast<char*>(buffer);
    size_t got = 0;
    while (got < length) {
        ssize_t count = Read(bytes + got, length - got);
        if (count < 0) return -1;
        if (count == 0) return static_cast<ssize_t>(got);
        got += static_cast<size_t>(count);
    }
    return static_cast<ssize_t>(length);
}

ssize_t TCPConnection::ReadLine(char* buffer, size_t size) {
    if (size == 0) return -1;
    size_t stored = 0;
    while (stored + 1 < size) {
        ssize_t count = Read(buffer + stored, 1);
        if (count <= 0) {
            buffer[stored] = '\0';
            return count;
        }
        if (buffer[stored++] == '\n') break;
    }
    buffer[stored] = '\0';
    return static_cast<ssize_t>(stored);
}

bool TCPConnection::WaitForWrite() {
    if (IsOpen()) return m_handler ? m_handler->OnWrite() : true;
    return Reopen();
}

bool TCPConnection::PollerTakes(int fd) {
    return fd < FD_SETSIZE || dynamic_cast<SelectPoll*>(GetPoll()) == nullptr;
}

bool TCPConnection::WaitForRead() {
    if (PollerMode() && !PollerTakes(m_fd)) {
        m_lastError = EMFILE;
        Log(1, "Cannot wait for host %s: descriptor %d is beyond what the poller watches",
            m_server.GetName().c_str(), m_fd);
        Close();
        ++s_errors;
        return ConnectError();
    }
    if (PollerMode()) {
        GetPoll()->Monitor(m_fd, PollRead, &TCPConnection::ReadCallback, this);
        return true;
    }
    if (!m_handler) return true;
    return m_handler->OnRead();
}

void TCPConnection::OnRead() {
    iPoll* poll = GetPoll();
    if (poll) poll->Remove(m_fd, PollRead);
    if (m_handler) m_handler->OnRead();
}

bool TCPConnection::ConnectError() {
    if (m_handler) m_handler->OnError();
    return false;
}

bool TCPConnection::WouldBlock() const {
    return m_lastError == EAGAIN && HasPoll() && IsOpen();
}

bool TCPConnection::SetBlocking() {
    int flags = fcntl(m_fd, F_GETFL);
    if (flags == -1) return false;
    return fcntl(m_fd, F_SETFL, flags & ~O_NONBLOCK) != -1;
}

bool TCPConnection::SetNonBlocking() {
    int flags = fcntl(m_fd, F_GETFL);
    if (flags == -1) return false;
    return fcntl(m_fd, F_SETFL, flags | O_NONBLOCK) != -1;
}

}  // namespace Orvex

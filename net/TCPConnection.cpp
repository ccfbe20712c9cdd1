#include "net/TCPConnection.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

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

constexpr int64_t kMillisecondsPerSecond = 1000;

void SetTimeoutMs(int fd, int option, int64_t ms) {
    timeval value;
    value.tv_sec = static_cast<time_t>(ms / kMillisecondsPerSecond);
    value.tv_usec = static_cast<suseconds_t>((ms % kMillisecondsPerSecond) * 1000);
    setsockopt(fd, SOL_SOCKET, option, &value, sizeof value);
}

void SetTimeout(int fd, int option, uint16_t seconds) {
    SetTimeoutMs(fd, option, int64_t(seconds) * kMillisecondsPerSecond);
}

// The connections that hold a registration on a poller, each with the poller generation it
// registered under. Never destroyed: connections of static lifetime may close during exit.
struct WatchedList {
    std::mutex lock;
    std::vector<std::pair<TCPConnection*, uint64_t>> entries;
};

WatchedList& Watched() {
    static WatchedList* list = new WatchedList;
    return *list;
}

// A connection waiting for its name on the poller holds no descriptor there yet, but it waits on
// the poller all the same: listed too, so that a change of poller ends its wait as well.
void List(TCPConnection* connection, uint64_t generation) {
    WatchedList& list = Watched();
    std::lock_guard<std::mutex> guard(list.lock);
    list.entries.emplace_back(connection, generation);
}

void Unlist(TCPConnection* connection) {
    WatchedList& list = Watched();
    std::lock_guard<std::mutex> guard(list.lock);
    auto it = std::find_if(list.entries.begin(), list.entries.end(),
                           [connection](const std::pair<TCPConnection*, uint64_t>& entry) {
                               return entry.first == connection;
                           });
    if (it == list.entries.end()) return;
    *it = list.entries.back();
    list.entries.pop_back();
}

}  // namespace

std::atomic<iPoll*> TCPConnection::s_poll(nullptr);
std::atomic<uint64_t> TCPConnection::s_pollGeneration(0);
thread_local int TCPConnection::t_loopCalls = 0;
AtomicInt TCPConnection::s_errors;

TCPConnection::TCPConnection(bool ssl)
    : m_peerAddr(0),
      m_io(MakeIO(ssl)),
      m_handler(nullptr),
      m_fd(-1),
      m_lastError(0),
      m_port(0),
      m_nonBlocking(false),
      m_setup(Setup::None),
      m_tlsAfterProxy(false),
      m_resolvingProxy(false),
      m_proxySent(0),
      m_outputSent(0),
      m_deadlineMs(0),
      m_timeoutTrimmed(false),
      m_setupWatch(&TCPConnection::OnSetupStall, this),
      m_watched(0),
      m_progress(nullptr) {}

int64_t TCPConnection::NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

TCPConnection::~TCPConnection() {
    Close();
}

void TCPConnection::SetPoll(iPoll* poll) {
    iPoll* old = s_poll.exchange(poll);
    // After the change, so that a queued lookup that a failed one lets start goes to the new
    // poller; the old one's registrations are removed from it by name.
    const uint64_t generation = s_pollGeneration.fetch_add(1) + 1;
    if (old == nullptr || old == poll) return;
    // The resolver's own sockets and timer first; its waiters are among the connections below.
    Resolver::Instance().LeavePoller(old);
    WatchedList& list = Watched();
    for (;;) {
        TCPConnection* leaving = nullptr;
        {
            std::lock_guard<std::mutex> guard(list.lock);
            for (size_t i = 0; i < list.entries.size(); ++i) {
                if (list.entries[i].second >= generation) continue;
                leaving = list.entries[i].first;
                list.entries[i] = list.entries.back();
                list.entries.pop_back();
                break;
            }
        }
        if (leaving == nullptr) return;
        // One at a time, found afresh: a failed handler may delete other connections.
        leaving->LeavePoller(old);
    }
}

void TCPConnection::Watch(int event, PollCallback callback) {
    iPoll* poll = GetPoll();
    if (poll == nullptr) return;
    if (m_watched == 0) List(this, PollGeneration());
    m_watched |= event;
    poll->Monitor(m_fd, event, callback, this);
}

void TCPConnection::Unwatch(int event) {
    if ((m_watched & event) == 0) return;
    iPoll* poll = GetPoll();
    if (poll) poll->Remove(m_fd, event);
    m_watched &= ~event;
    if (m_watched == 0) Unlist(this);
}

void TCPConnection::LeavePoller(iPoll* poll) {
    for (int event : {PollRead, PollWrite}) {
        if (m_watched & event) poll->Remove(m_fd, event);
    }
    m_watched = 0;
    m_lastError = ECANCELED;
    Log(1, "Connection to host %s given up: the event loop it waited on was changed",
        m_server.GetName().c_str());
    ++s_errors;
    Close();
    if (m_handler) m_handler->OnError();
}

void TCPConnection::BlockAgainOffPoller() {
    if (m_nonBlocking && !PollerMode()) SetBlocking();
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
    if (IsOpen() || IsResolving()) return true;
    Log(5, "TCPConnection::Open(%s, %d)", host.c_str(), port);
    m_lastError = 0;
    m_server.SetName(host);
    m_port = port;
    if (deferred) return true;
    return ResolveAndConnect(drive);
}

bool TCPConnection::ResolveAndConnect(bool drive) {
    m_resolvingProxy = false;
    return ResolveStep(drive);
}

bool TCPConnection::ResolveStep(bool drive) {
    const Configuration& config = Configuration::Instance();
    for (;;) {
        const bool proxy = m_resolvingProxy;
        const std::string& name = proxy ? config.GetProxyServer() : m_server.GetName();
        if (!Resolver::Instance().Known(name, &m_peerAddr)) {
            if (drive && PollerMode()) {
                // Bounded like the rest of the set-up; a stall ends it through OnSetupStall.
                m_setup = Setup::Resolving;
                m_setupWatch.Start();
                if (m_watched == 0) List(this, PollGeneration());
                Resolver::Result result = Resolver::Instance().Submit(name, this, &m_peerAddr);
                // OnResolved follows on the poller's thread, maybe already under way: this
                // connection and its owner are not touched again here.
                if (result == Resolver::Result::Pending) return true;
                m_setupWatch.Stop();
                m_setup = Setup::None;
                if (m_watched == 0) Unlist(this);
                if (result == Resolver::Result::Failed) return ResolveFailed(drive);
            } else {
                const uint16_t seconds = config.GetRcvTimeout();
                int64_t end =
                    seconds == 0 ? 0 : NowMs() + int64_t(seconds) * kMillisecondsPerSecond;
                if (m_deadlineMs != 0 && (end == 0 || m_deadlineMs < end)) end = m_deadlineMs;
                bool timedOut = false;
                if (!Resolver::Instance().Wait(name, end, &m_peerAddr, &timedOut)) {
                    m_lastError = timedOut ? ETIMEDOUT : 0;
                    return ResolveFailed(drive);
                }
            }
        }
        if (!NextResolveStep()) return Connect(drive);
        if (!ProxyCredentialsFit()) {
            ++s_errors;
            return Failed(drive);
        }
    }
}

bool TCPConnection::NextResolveStep() {
    if (m_resolvingProxy || !IsProxied()) return false;
    m_resolvingProxy = true;
    return true;
}

bool TCPConnection::ResolveFailed(bool drive) {
    // The service's name failing is not a failed connect; the proxy's is.
    if (m_resolvingProxy) ++s_errors;
    return Failed(drive);
}

void TCPConnection::OnResolved(bool ok, uint32_t addr) {
    m_setupWatch.Stop();
    m_setup = Setup::None;
    if (m_watched == 0) Unlist(this);
    m_peerAddr = addr;
    // Its user let go meanwhile: the next use connects, never a blocking connect on the loop.
    if (!PollerMode()) return;
    if (!ok) {
        ResolveFailed(true);
        return;
    }
    if (!NextResolveStep()) {
        Connect(true);
        return;
    }
    if (!ProxyCredentialsFit()) {
        ++s_errors;
        ConnectError();
        return;
    }
    ResolveStep(true);
}

bool TCPConnection::Connect(bool drive) {
    const std::string& host = m_server.GetName();
    const Configuration& config = Configuration::Instance();
    sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(IsProxied() ? config.GetProxyServerPort() : m_port);
    address.sin_addr.s_addr = m_peerAddr;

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
    SetTimeout(fd, SO_RCVTIMEO, config.GetRcvTimeout());
    SetTimeout(fd, SO_SNDTIMEO, config.GetSndTimeout());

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
    m_nonBlocking = poller;
    // A blocking connect waits up to "SndTimeout": within the exchange's deadline, if any.
    if (!poller && !WithinDeadline(SO_SNDTIMEO, config.GetSndTimeout())) {
        Log(1, "Cannot connect to host %s: %s", host.c_str(), strerror(m_lastError));
        Close();
        ++s_errors;
        return Failed(drive);
    }
    if (!ConnectSocket(address)) {
        Log(1, "Cannot connect to host %s: %s", host.c_str(), strerror(m_lastError));
        Close();
        ++s_errors;
        return Failed(drive);
    }
    if (poller) {
        m_setup = Setup::Connecting;
        // Before the registration: the loop may call back on its thread at once. A plain
        // direct connect is bounded by its user; a proxy or a handshake is the connection's.
        if (IsProxied() || m_io->NeedsHandshake()) m_setupWatch.Start();
        Watch(PollWrite, &TCPConnection::ConnectCallback);
        return true;
    }
    if (IsProxied()) {
        // The TLS handshake, if any, comes with the first write.
        if (!BeginSetup(false) || !RunSetupBlocking()) {
            ++s_errors;
            Close();
            return Failed(drive);
        }
    }
    if (drive && m_handler) return m_handler->OnWrite();
    return true;
}

bool TCPConnection::ConnectSocket(const sockaddr_in& address) {
    const sockaddr* target = reinterpret_cast<const sockaddr*>(&address);
    for (int attempt = 0; attempt <= kConnectRetries; ++attempt) {
        if (connect(m_fd, target, sizeof address) == 0) return true;
        int error = errno;
        // A first blocking attempt reports a connect still under way only when its time-out
        // struck.
        if (error == EINPROGRESS && attempt == 0 && !m_nonBlocking) error = ETIMEDOUT;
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
    LoopCallScope onLoop;
    static_cast<TCPConnection*>(arg)->OnConnect();
}

void TCPConnection::ReadCallback(void* arg, int /*fd*/) {
    LoopCallScope onLoop;
    static_cast<TCPConnection*>(arg)->OnRead();
}

void TCPConnection::OnConnect() {
    Unwatch(PollWrite);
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
        if (BeginSetup(m_io->NeedsHandshake())) {
            ContinueSetup();
            return;
        }
    }
    ++s_errors;
    Close();
    if (m_handler) m_handler->OnError();
}

bool TCPConnection::BeginSetup(bool tls) {
    m_io->SetHostName(m_server.GetName());
    m_proxyReply.Reset();
    m_proxySent = 0;
    m_tlsAfterProxy = tls;
    m_setup = tls ? Setup::Handshake : Setup::None;
    if (!IsProxied()) return true;
    m_setup = Setup::ProxySend;
    return BuildProxyRequest();
}

IoStep TCPConnection::AdvanceSetup() {
    const Configuration& config = Configuration::Instance();
    if (m_setup == Setup::ProxySend) {
        // Plain sends on the descriptor: TLS, if any, starts inside the tunnel.
        while (m_proxySent < m_proxyRequest.size()) {
            ssize_t count = send(m_fd, m_proxyRequest.data() + m_proxySent,
                                 m_proxyRequest.size() - m_proxySent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (count < 0 && errno == EINTR) continue;
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return IoStep::WantWrite;
            if (count < 1) {
                m_lastError = count < 0 ? errno : EIO;
                Log(1, "Cannot send to proxy for host %s: %s", m_server.GetName().c_str(),
                    strerror(m_lastError));
                return IoStep::Failed;
            }
            m_proxySent += static_cast<size_t>(count);
        }
        // The request carries the credentials; nothing keeps them once they are sent.
        std::fill(m_proxyRequest.begin(), m_proxyRequest.end(), '\0');
        m_proxyRequest.clear();
        m_setup = Setup::ProxyReply;
    }
    if (m_setup == Setup::ProxyReply) {
        ProxyReply::Result result =
            m_proxyReply.Read(m_fd, m_proxySecret, config.GetProxyPassword());
        if (result == ProxyReply::Result::Pending) return IoStep::WantRead;
        if (result == ProxyReply::Result::Failed) {
            m_lastError = errno;
            return IoStep::Failed;
        }
        if (m_proxyReply.Status() != 200) {
            Log(1, "Proxy server returned HTTP %d response to CONNECT", m_proxyReply.Status());
            return IoStep::Failed;
        }
        m_setup = m_tlsAfterProxy ? Setup::Handshake : Setup::None;
    }
    if (m_setup == Setup::Handshake) {
        errno = 0;
        IoStep step = m_io->Handshake(m_fd);
        if (step == IoStep::Failed) m_lastError = errno != 0 ? errno : EPROTO;
        if (step != IoStep::Done) return step;
        m_setup = Setup::None;
    }
    return IoStep::Done;
}

void TCPConnection::ContinueSetup() {
    IoStep step = AdvanceSetup();
    if (step == IoStep::WantRead || step == IoStep::WantWrite) {
        Watch(step == IoStep::WantRead ? PollRead : PollWrite, &TCPConnection::SetupCallback);
        return;
    }
    m_setupWatch.Stop();
    if (step == IoStep::Failed) {
        ++s_errors;
        Close();
        if (m_handler) m_handler->OnError();
        return;
    }
    // Handlers may write and read blocking once the connection is up; the carriers that must
    // not wait ask for a non-blocking socket themselves.
    SetBlocking();
    if (m_handler) m_handler->OnWrite();
}

void TCPConnection::SetupCallback(void* arg, int /*fd*/) {
    TCPConnection* connection = static_cast<TCPConnection*>(arg);
    connection->Unwatch(PollRead);
    connection->Unwatch(PollWrite);
    connection->ContinueSetup();
}

bool TCPConnection::RunSetupBlocking() {
    const uint16_t seconds = Configuration::Instance().GetRcvTimeout();
    const int64_t start = NowMs();
    int64_t end = start + int64_t(seconds) * kMillisecondsPerSecond;
    if (m_deadlineMs != 0 && m_deadlineMs < end) end = m_deadlineMs;
    const bool wasNonBlocking = m_nonBlocking;
    UseNonBlocking(true);
    IoStep step;
    for (;;) {
        step = AdvanceSetup();
        if (step == IoStep::Done || step == IoStep::Failed) break;
        int64_t left = end - NowMs();
        pollfd ready;
        ready.fd = m_fd;
        ready.events = step == IoStep::WantRead ? POLLIN : POLLOUT;
        ready.revents = 0;
        int rc = left > 0 ? poll(&ready, 1, static_cast<int>(left)) : 0;
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) {
            LogSetupTimeout(NowMs() - start);
            step = IoStep::Failed;
            break;
        }
    }
    if (IsOpen()) UseNonBlocking(wasNonBlocking);
    return step == IoStep::Done;
}

void TCPConnection::LogSetupTimeout(int64_t waitedMs) {
    const char* host = m_server.GetName().c_str();
    const long long waited = static_cast<long long>(waitedMs);
    switch (m_setup) {
        case Setup::Resolving:
            m_lastError = ETIMEDOUT;
            Log(1, "Cannot resolve host %s: not resolved in time (timed out after %lld ms)", host,
                waited);
            break;
        case Setup::Connecting:
            m_lastError = ETIMEDOUT;
            Log(1, "Cannot connect to host %s: timed out after %lld ms", host, waited);
            break;
        case Setup::ProxySend:
            m_lastError = ETIMEDOUT;
            Log(1, "Cannot send to proxy for host %s: timed out after %lld ms", host, waited);
            break;
        case Setup::ProxyReply:
            // The error code of a blocking read whose socket time-out struck, as ever.
            m_lastError = EAGAIN;
            Log(1, "Error reading proxy response: timed out after %lld ms", waited);
            break;
        case Setup::Handshake:
            m_lastError = ETIMEDOUT;
            Log(1, "SSL error: handshake with %s: timed out after %lld ms", host, waited);
            break;
        case Setup::None:
            break;
    }
}

bool TCPConnection::LogResolveStall() {
    if (!IsResolving()) return false;
    LogSetupTimeout(int64_t(Configuration::Instance().GetRcvTimeout()) * kMillisecondsPerSecond);
    return true;
}

void TCPConnection::OnSetupStall(void* arg) {
    TCPConnection* connection = static_cast<TCPConnection*>(arg);
    // The watch strikes once the set-up as a whole took "RcvTimeout".
    connection->LogSetupTimeout(int64_t(Configuration::Instance().GetRcvTimeout()) *
                                kMillisecondsPerSecond);
    // As when resolving blocking: only the proxy's name failing counts as a failed connect.
    if (!connection->IsResolving() || connection->m_resolvingProxy) ++s_errors;
    connection->Close();
    // May delete the connection's owner, and the connection with it.
    if (connection->m_handler) connection->m_handler->OnError();
}

bool TCPConnection::Close() {
    if (IsResolving()) {
        Resolver::Instance().Cancel(this);
        m_setupWatch.Stop();
        m_setup = Setup::None;
        if (m_watched == 0) Unlist(this);
    }
    if (!IsOpen()) return true;
    Unwatch(PollRead);
    Unwatch(PollWrite);
    m_setupWatch.Stop();
    m_io->Close();
    close(m_fd);
    m_fd = -1;
    m_nonBlocking = false;
    m_setup = Setup::None;
    std::fill(m_proxyRequest.begin(), m_proxyRequest.end(), '\0');
    m_proxyRequest.clear();
    m_output.clear();
    m_outputSent = 0;
    return true;
}

void TCPConnection::UseNonBlocking(bool on) {
    if (!IsOpen() || on == m_nonBlocking) return;
    if (on)
        SetNonBlocking();
    else
        SetBlocking();
}

void TCPConnection::SetDeadline(int64_t steadyMs) {
    m_deadlineMs = steadyMs;
    if (steadyMs != 0 || !m_timeoutTrimmed) return;
    m_timeoutTrimmed = false;
    if (!IsOpen()) return;
    const Configuration& config = Configuration::Instance();
    SetTimeout(m_fd, SO_RCVTIMEO, config.GetRcvTimeout());
    SetTimeout(m_fd, SO_SNDTIMEO, config.GetSndTimeout());
}

bool TCPConnection::WithinDeadline(int option, uint16_t seconds) {
    if (m_deadlineMs == 0 || m_nonBlocking) return true;
    int64_t left = m_deadlineMs - NowMs();
    if (left <= 0) {
        m_lastError = ETIMEDOUT;
        return false;
    }
    if (left < int64_t(seconds) * kMillisecondsPerSecond || seconds == 0) {
        SetTimeoutMs(m_fd, option, left);
        m_timeoutTrimmed = true;
    }
    return true;
}

bool TCPConnection::IsNonBlocking() const {
    return m_nonBlocking;
}

void TCPConnection::FailTransfer(const char* what, int64_t startMs) {
    const bool timedOut = m_lastError == ETIMEDOUT ||
                          (!m_nonBlocking && (m_lastError == EAGAIN || m_lastError == EWOULDBLOCK));
    if (timedOut && startMs != 0)
        Log(1, "%s %s: timed out after %lld ms", what, m_server.GetName().c_str(),
            static_cast<long long>(NowMs() - startMs));
    else if (timedOut)
        Log(1, "%s %s: timed out: the exchange ran past its deadline", what,
            m_server.GetName().c_str());
    else
        Log(1, "%s %s: %s", what, m_server.GetName().c_str(), strerror(m_lastError));
    ++s_errors;
    Close();
}

ssize_t TCPConnection::Write(const void* buffer, size_t length) {
    BlockAgainOffPoller();
    if (!IsOpen()) {
        // Connect without driving the handler: its OnWrite would send a request of its own
        // before these bytes, and the caller is usually inside that very OnWrite.
        if (m_port == 0 || !m_server.HasName() || IsResolving()) return -1;
        if (!OpenConnection(m_server.GetName(), m_port, false, false)) return -1;
    }
    m_io->SetHostName(m_server.GetName());
    const Configuration& config = Configuration::Instance();
    if (m_io->NeedsHandshake() && !m_nonBlocking) {
        // Stepwise, so that a peer trickling its handshake is bounded like any other wait.
        m_setup = Setup::Handshake;
        m_tlsAfterProxy = true;
        if (!RunSetupBlocking()) {
            // The handshake logged its cause (a refused certificate, say): that stays the
            // reason, rather than a second line with the bare error code.
            ++s_errors;
            Close();
            return -1;
        }
    }
    const bool keep = m_nonBlocking && PollerMode();
    if (keep && HasPendingOutput()) {
        // Behind bytes already waiting: the order on the wire is the order of the writes.
        m_output.append(static_cast<const char*>(buffer), length);
        return static_cast<ssize_t>(length);
    }
    const char* bytes = static_cast<const char*>(buffer);
    size_t written = 0;
    const int64_t start = m_nonBlocking ? 0 : NowMs();
    while (written < length) {
        m_lastError = 0;
        if (!WithinDeadline(SO_SNDTIMEO, config.GetSndTimeout())) break;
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
    bool wouldBlock = m_lastError == EAGAIN || m_lastError == EWOULDBLOCK;
    if (keep && wouldBlock) {
        if (m_outputSent == m_output.size()) {
            m_output.clear();
            m_outputSent = 0;
        }
        m_output.append(bytes + written, length - written);
        return static_cast<ssize_t>(length);
    }
    // Only a non-blocking socket that took nothing may stay open: anything else is a time-out
    // or a failure, and a stream holding part of a request cannot carry the next one.
    wouldBlock = wouldBlock && written == 0 && IsNonBlocking();
    if (!wouldBlock) FailTransfer("Cannot send to host", start);
    return -1;
}

bool TCPConnection::Flush() {
    while (HasPendingOutput()) {
        m_lastError = 0;
        ssize_t count =
            m_io->Write(m_fd, m_output.data() + m_outputSent, m_output.size() - m_outputSent);
        if (count > 0) {
            m_outputSent += static_cast<size_t>(count);
            if (m_progress) m_progress->Step();
            continue;
        }
        m_lastError = count < 0 ? errno : EIO;
        if (m_lastError == EINTR) continue;
        if (m_lastError == EAGAIN || m_lastError == EWOULDBLOCK) return true;
        FailTransfer("Cannot send to host");
        return false;
    }
    m_output.clear();
    m_outputSent = 0;
    return true;
}

void TCPConnection::FlushCallback(void* arg, int /*fd*/) {
    LoopCallScope onLoop;
    TCPConnection* connection = static_cast<TCPConnection*>(arg);
    connection->Unwatch(PollWrite);
    if (!connection->Flush()) {
        connection->ConnectError();
        return;
    }
    connection->WaitForRead();
}

void TCPConnection::WritableCallback(void* arg, int /*fd*/) {
    LoopCallScope onLoop;
    TCPConnection* connection = static_cast<TCPConnection*>(arg);
    connection->Unwatch(PollWrite);
    if (connection->m_handler) connection->m_handler->OnWrite();
}

ssize_t TCPConnection::Read(void* buffer, size_t length) {
    if (!IsOpen()) return -1;
    BlockAgainOffPoller();
    const uint16_t seconds = Configuration::Instance().GetRcvTimeout();
    const int64_t start = m_nonBlocking ? 0 : NowMs();
    for (;;) {
        m_lastError = 0;
        if (!WithinDeadline(SO_RCVTIMEO, seconds)) {
            FailTransfer("Cannot receive from host");
            return -1;
        }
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
        FailTransfer("Cannot receive from host", start);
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
    if (!IsOpen()) return Reopen();
    if (!m_handler) return true;
    if (!PollerMode()) return m_handler->OnWrite();
    // On the loop's thread the request goes out now rather than one loop pass later: a socket
    // that takes nothing keeps the bytes, and WaitForRead waits for writable only then.
    if (InLoopCall() && m_nonBlocking && m_setup == Setup::None) return m_handler->OnWrite();
    Watch(PollWrite, &TCPConnection::WritableCallback);
    return true;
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
        if (HasPendingOutput()) {
            if (!Flush()) return ConnectError();
            if (HasPendingOutput()) {
                Watch(PollWrite, &TCPConnection::FlushCallback);
                return true;
            }
        }
        Watch(PollRead, &TCPConnection::ReadCallback);
        return true;
    }
    if (!m_handler) return true;
    return m_handler->OnRead();
}

void TCPConnection::OnRead() {
    Unwatch(PollRead);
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
    if (fcntl(m_fd, F_SETFL, flags & ~O_NONBLOCK) == -1) return false;
    m_nonBlocking = false;
    return true;
}

bool TCPConnection::SetNonBlocking() {
    int flags = fcntl(m_fd, F_GETFL);
    if (flags == -1) return false;
    if (fcntl(m_fd, F_SETFL, flags | O_NONBLOCK) == -1) return false;
    m_nonBlocking = true;
    return true;
}

}  // namespace Orvex

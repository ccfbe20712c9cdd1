// The library's one socket type: a plain or TLS byte stream to one host and port, direct or
// through the HTTP proxy, blocking or driven by the host's poller. Under the poller nothing here
// waits: the names are resolved through Resolver on the poller, then the connect, the proxy's
// CONNECT exchange and the TLS handshake go step by step as the socket allows (bounded by
// "RcvTimeout" as a whole, each resolution by "RcvTimeout"), and a non-blocking socket's writes
// keep what the socket did not take until WaitForRead sends it. Owned by one user (a protocol or a
// download task) and used by one thread at a time; the statics are safe from any thread.
#ifndef ORVEX_NET_TCPCONNECTION_H
#define ORVEX_NET_TCPCONNECTION_H

#include <netinet/in.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/AtomicInt.h"
#include "net/ProgressWatch.h"
#include "net/iEventHandler.h"
#include "net/NetAddr.h"
#include "net/ProxyReply.h"
#include "net/Resolver.h"
#include "net/iIO.h"
#include "orvex/Poll.h"

namespace Orvex {

class TCPConnection : private ResolveWaiter {
  public:
    explicit TCPConnection(bool ssl = false);
    ~TCPConnection();
    TCPConnection(const TCPConnection&) = delete;
    TCPConnection& operator=(const TCPConnection&) = delete;

    // Replaces the byte stream of a closed connection; an open one keeps its stream.
    void UseSSL(bool ssl);
    void SetEventHandler(iEventHandler* handler) { m_handler = handler; }
    // The watch of the exchange under way (null: none): stepped whenever the socket takes part
    // of the bytes kept by a deferred write, so a request that drains slowly is not a stall.
    void WatchProgress(ProgressWatch* watch) { m_progress = watch; }

    // Deferred: stores host and port only (no system call); the first WaitForWrite or Write
    // connects. Otherwise connects now and, with a handler, returns the handler's OnWrite result
    // (blocking) or finishes in OnConnect (poller). Failures reach the handler's OnError.
    bool Open(const std::string& host, uint16_t port, bool deferred);
    // Open with the stored name and port, not deferred; when either is missing, a connect error
    // (the handler's OnError).
    bool Reopen();
    // Always true. Keeps the name and port so that the connection can connect again.
    bool Close();

    // One read: bytes read, 0 at end of stream (the connection is then closed), -1 on failure.
    ssize_t Read(void* buffer, size_t length);
    // Reads until length bytes arrived; at end of stream the bytes read so far.
    ssize_t ReadN(void* buffer, size_t length);
    // Reads byte by byte up to and including a line feed, at most size - 1 bytes, terminated.
    ssize_t ReadLine(char* buffer, size_t size);
    // Writes every byte (connecting first when closed, without driving the handler): length or -1.
    // Under the poller on a non-blocking socket, what the socket does not take at once is kept
    // and sent by WaitForRead before it waits for the reply.
    ssize_t Write(const void* buffer, size_t length);

    // Under the poller the handler's OnWrite comes from the loop's thread only: called at once
    // when the caller is a poller callback (a lookup chained from another's completion), else
    // from the loop once the socket is writable. A send that would block is kept and finished
    // by the loop (see Write).
    bool WaitForWrite();
    bool WaitForRead();
    bool HasPendingOutput() const { return m_outputSent < m_output.size(); }
    // The connection calls its handler from the host's poller (a handler and a poller are set).
    bool PollerMode() const { return m_handler != nullptr && HasPoll(); }
    // Puts the socket in the mode asked for; a system call only when the mode changes.
    void UseNonBlocking(bool on);
    // A blocking read or write after this moment (steady-clock milliseconds, 0: none) fails with
    // ETIMEDOUT: bounds an exchange whose peer trickles its bytes.
    void SetDeadline(int64_t steadyMs);
    static int64_t NowMs();
    // Completions called from the poller's callbacks.
    void OnConnect();
    void OnRead();
    // Calls the handler's OnError when there is a handler; always false.
    bool ConnectError();
    // The last operation found no data on a non-blocking socket while a poller is set; the
    // connection is still open and a WaitForRead will continue it.
    bool WouldBlock() const;
    bool SetBlocking();
    bool SetNonBlocking();

    bool IsOpen() const { return m_fd != -1; }
    // Under the poller, the name of the service (or of the proxy) is being resolved.
    bool IsResolving() const { return m_setup == Setup::Resolving; }
    // For an owner whose exchange stalled: when the stall is a name not resolved in time, logs
    // that and returns true.
    bool LogResolveStall();
    int GetError() const { return m_lastError; }
    const std::string& GetHostName() const { return m_server.GetName(); }

    // Marks the calling thread, for its lifetime, as the poller's thread inside one of its
    // callbacks: there a connection may write at once. The library's poller callbacks hold one.
    class LoopCallScope {
      public:
        LoopCallScope() { ++t_loopCalls; }
        ~LoopCallScope() { --t_loopCalls; }
        LoopCallScope(const LoopCallScope&) = delete;
        LoopCallScope& operator=(const LoopCallScope&) = delete;
    };
    static bool InLoopCall() { return t_loopCalls > 0; }

    // Every connection with a registration on the poller set so far leaves it first: it closes
    // and its handler's OnError runs (on this thread), so nothing of the library is left where
    // the old poller (which the host may still run, or destroy) could call it. Called where no
    // callback of the old poller runs at the same time, as the library's configuration calls are.
    static void SetPoll(iPoll* poll);
    // Changes with every SetPoll, so a registration kept on "the" poller can tell a new poller
    // from an old one, even one that reuses the old one's address.
    static uint64_t PollGeneration() { return s_pollGeneration.load(); }
    static bool HasPoll() { return s_poll.load() != nullptr; }
    static iPoll* GetPoll() { return s_poll.load(); }
    // Connection failures since start (or the last reset).
    static uint32_t GetErrorCount(bool reset);

  private:
    // Open; with drive false the handler is neither driven nor told of failures.
    bool OpenConnection(const std::string& host, uint16_t port, bool deferred, bool drive);
    // Resolves the server's name and, when proxied, the proxy's, then Connect. Under the
    // poller each resolution goes on without waiting and the next step follows from the
    // poller's thread; else each waits, bounded by "RcvTimeout" and the deadline.
    bool ResolveAndConnect(bool drive);
    // From the name in hand (m_resolvingProxy) on.
    bool ResolveStep(bool drive);
    // After the server's name: true when the proxy's comes next.
    bool NextResolveStep();
    bool ResolveFailed(bool drive);
    void OnResolved(bool ok, uint32_t addr) override;
    // Creates, configures and connects the socket to the resolved peer. With drive, follows the
    // poller or calls the handler as Open does; without, connects blocking and calls nobody.
    bool Connect(bool drive);
    // ConnectError when the handler is driven, else just false.
    bool Failed(bool drive) { return drive ? ConnectError() : false; }
    // SelectPoll refuses a descriptor of FD_SETSIZE or above (with a log line): a connection
    // that waited on such a registration would never hear again, so it fails instead.
    static bool PollerTakes(int fd);
    // Starts the connect, retrying an interrupted one; false with m_lastError set.
    bool ConnectSocket(const sockaddr_in& address);
    // Logs, counts and closes after a failed send or receive that leaves the stream unusable. A
    // time-out of a blocking call started at startMs (steady-clock ms) says so, and how long it
    // waited, instead of the bare "Resource temporarily unavailable".
    void FailTransfer(const char* what, int64_t startMs = 0);
    bool IsNonBlocking() const;
    // Registers with the poller for event (PollRead or PollWrite), or removes that registration;
    // the connection is listed while it holds any, so that a change of poller finds it.
    void Watch(int event, PollCallback callback);
    void Unwatch(int event);
    // Closes a connection registered on poll, a poller the library no longer uses, and fails
    // its handler; may delete the connection.
    void LeavePoller(iPoll* poll);
    // A socket left non-blocking by an exchange under the poller blocks again for a caller that
    // no longer follows the poller.
    void BlockAgainOffPoller();

    // HTTP proxy tunnel. Credentials too long to send fail the connect before any traffic.
    bool ProxyCredentialsFit() const;
    // The CONNECT request into m_proxyRequest; false (logged) when a line does not fit.
    bool BuildProxyRequest();
    bool IsProxied() const;

    // The set-up after the connect: the proxy's CONNECT exchange, then (with tls) the handshake.
    // False (logged) when the CONNECT request cannot be made.
    bool BeginSetup(bool tls);
    // As far as the socket allows without waiting.
    IoStep AdvanceSetup();
    // AdvanceSetup on the poller: waits for the socket, or calls the handler when done or failed.
    void ContinueSetup();
    // AdvanceSetup waiting on the socket, bounded by "RcvTimeout" and the deadline.
    bool RunSetupBlocking();
    // Logs which step of the set-up timed out, after waitedMs.
    void LogSetupTimeout(int64_t waitedMs);
    // The bytes kept by a write under the poller; false after a failure (logged, closed).
    bool Flush();
    // Trims the socket time-out to what is left before the deadline; false once it passed.
    bool WithinDeadline(int option, uint16_t seconds);

    static void ConnectCallback(void* arg, int fd);
    static void ReadCallback(void* arg, int fd);
    static void SetupCallback(void* arg, int fd);
    static void WritableCallback(void* arg, int fd);
    static void FlushCallback(void* arg, int fd);
    static void OnSetupStall(void* connection);

    enum class Setup { None, Resolving, Connecting, ProxySend, ProxyReply, Handshake };

    NetAddr m_server;
    // The resolved address of the peer connected to: the server or the proxy.
    uint32_t m_peerAddr;
    std::unique_ptr<iIO> m_io;
    iEventHandler* m_handler;
    int m_fd;
    int m_lastError;
    uint16_t m_port;
    bool m_nonBlocking;
    Setup m_setup;
    bool m_tlsAfterProxy;
    bool m_resolvingProxy;       // the name being resolved is the proxy's
    std::string m_proxyRequest;  // holds the credentials: wiped once sent
    std::string m_proxySecret;   // their base64 text, blotted from the logged reply
    size_t m_proxySent;
    ProxyReply m_proxyReply;
    std::string m_output;
    size_t m_outputSent;
    int64_t m_deadlineMs;
    bool m_timeoutTrimmed;
    // The set-up under the poller as a whole takes at most "RcvTimeout".
    ProgressWatch m_setupWatch;
    // The events registered on the poller (PollRead, PollWrite).
    int m_watched;
    ProgressWatch* m_progress;

    static std::atomic<iPoll*> s_poll;
    static std::atomic<uint64_t> s_pollGeneration;
    static thread_local int t_loopCalls;
    static AtomicInt s_errors;
};

}  // namespace Orvex

#endif

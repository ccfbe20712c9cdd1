// The library's one socket type: a plain or TLS byte stream to one host and port, direct or
// through the HTTP proxy, blocking or driven by the host's poller. Owned by one user (a protocol
// or a download task) and used by one thread at a time; the statics are safe from any thread.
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
#include "engine/iEventHandler.h"
#include "net/NetAddr.h"
#include "net/iIO.h"
#include "orvex/Poll.h"

namespace Orvex {

class TCPConnection {
  public:
    explicit TCPConnection(bool ssl = false);
    ~TCPConnection();
    TCPConnection(const TCPConnection&) = delete;
    TCPConnection& operator=(const TCPConnection&) = delete;

    // Replaces the byte stream of a closed connection; an open one keeps its stream.
    void UseSSL(bool ssl);
    void SetEventHandler(iEventHandler* handler) { m_handler = handler; }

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
    ssize_t Write(const void* buffer, size_t length);

    bool WaitForWrite();
    bool WaitForRead();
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
    int GetError() const { return m_lastError; }
    const std::string& GetHostName() const { return m_server.GetName(); }

    static void SetPoll(iPoll* poll) {
        s_poll.store(poll);
        s_pollGeneration.fetch_add(1);
    }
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
    // Creates, configures and connects the socket to the resolved server. With drive, follows the
    // poller or calls the handler as Open does; without, connects blocking and calls nobody.
    bool Connect(bool drive);
    // ConnectError when the handler is driven, else just false.
    bool Failed(bool drive) { return drive ? ConnectError() : false; }
    bool PollerMode() const { return m_handler != nullptr && HasPoll(); }
    // SelectPoll refuses a descriptor of FD_SETSIZE or above (with a log line): a connection
    // that waited on such a registration would never hear again, so it fails instead.
    static bool PollerTakes(int fd);
    // Starts the connect, retrying an interrupted one; false with m_lastError set.
    bool ConnectSocket(const sockaddr_in& address);
    // Logs, counts and closes after a failed send or receive that leaves the stream unusable.
    void FailTransfer(const char* what);
    bool IsNonBlocking() const;

    // HTTP proxy tunnel.
    bool SetupProxy(sockaddr_in& address);
    bool ConnectToProxy();
    ssize_t RawReadLine(char* buffer, size_t size);
    bool IsProxied() const;

    static void ConnectCallback(void* arg, int fd);
    static void ReadCallback(void* arg, int fd);

    NetAddr m_server;
    NetAddr m_proxy;
    std::unique_ptr<iIO> m_io;
    iEventHandler* m_handler;
    int m_fd;
    int m_lastError;
    uint16_t m_port;

    static std::atomic<iPoll*> s_poll;
    static std::atomic<uint64_t> s_pollGeneration;
    static AtomicInt s_errors;
};

}  // namespace Orvex

#endif

// One connection to the cloud service together with the carrier a JSON request travels on: the
// framed stream (OrvexStream) or HTTP POST (OrvexHttp). Under the host's poller the protocol
// stands between its connection and the user's handler: each readiness of the socket feeds the
// carrier's resumable reader, and the user's OnRead comes once the reply is whole (or failed).
// Owned by a worker thread, the task manager's pool or the statistics task; used by one thread
// at a time.
#ifndef ORVEX_NET_ORVEXPROTOCOL_H
#define ORVEX_NET_ORVEXPROTOCOL_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "net/ProgressWatch.h"
#include "net/iEventHandler.h"
#include "net/TCPConnection.h"

namespace Orvex {

class OrvexProtocol : private iEventHandler {
  public:
    // Results of Lookup, Send and Receive.
    static constexpr int kResultOk = 0;            // Receive: reply text plus one NUL in the buffer
    static constexpr int kResultIoError = 1;       // input/output failure or truncated reply
    static constexpr int kResultEndOfStream = 2;   // closed before replying: send once more
    static constexpr int kResultRefused = 3;       // error reply, oversized or refused reply
    static constexpr int kResultBadArguments = 4;  // null path or text, or not offered
    static constexpr int kResultPending = 5;       // the reply is still arriving: wait, read again

    explicit OrvexProtocol(bool ssl);
    virtual ~OrvexProtocol() {}
    OrvexProtocol(const OrvexProtocol&) = delete;
    OrvexProtocol& operator=(const OrvexProtocol&) = delete;

    virtual int Lookup(const char* path, const char* request, std::vector<char>& reply) = 0;
    // Under the poller Send only starts the request; WaitForRead sends what the socket did not
    // take at once. Receive hands over the reply that the reader has completed; blocking, it
    // reads it whole first.
    virtual int Send(const char* path, const char* request);
    virtual int Receive(std::vector<char>& reply);

    // Port 80: HTTP; 443: HTTP over TLS; any other: the framed stream. Owned by the caller.
    static OrvexProtocol* GetProtocol(uint16_t port);

    bool Open(const std::string& host, uint16_t port, bool deferred) {
        return m_connection.Open(host, port, deferred);
    }
    void Close() { m_connection.Close(); }
    TCPConnection& GetConnection() { return m_connection; }
    ssize_t Read(void* buffer, size_t length) { return m_connection.Read(buffer, length); }
    ssize_t ReadN(void* buffer, size_t length) { return m_connection.ReadN(buffer, length); }
    ssize_t Write(const void* buffer, size_t length) { return m_connection.Write(buffer, length); }
    void SetEventHandler(iEventHandler* handler) {
        m_user = handler;
        m_connection.SetEventHandler(handler ? this : nullptr);
    }
    // The watch of the exchange under way (null: none): stepped whenever part of the request
    // leaves or part of the reply arrives, so that an exchange still moving is bounded by its
    // deadline, as a blocking one is, rather than by one "RcvTimeout" from the send.
    void WatchProgress(ProgressWatch* watch) {
        m_progress = watch;
        m_connection.WatchProgress(watch);
    }
    bool WaitForWrite() { return m_connection.WaitForWrite(); }
    bool WaitForRead() { return m_connection.WaitForRead(); }

    // Held by at most one query of the task manager's pool at a time; no lock (host thread).
    void Attach() { m_attached = true; }
    void Release() { m_attached = false; }
    bool IsAttached() const { return m_attached; }

  protected:
    // The carrier's resumable reader: reads what has arrived into the reply being built and
    // returns its result once whole or failed (again on every later call, until Receive takes
    // it), kResultPending while the socket has nothing more.
    virtual int Advance() { return kResultBadArguments; }

    TCPConnection m_connection;
    bool m_attached;

  private:
    bool OnWrite() override { return m_user ? m_user->OnWrite() : false; }
    // Nothing of the protocol is touched after the user's call: it may delete the protocol.
    bool OnRead() override;
    void OnError() override {
        if (m_user) m_user->OnError();
    }

    iEventHandler* m_user;
    ProgressWatch* m_progress;
};

}  // namespace Orvex

#endif

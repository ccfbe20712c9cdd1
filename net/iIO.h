// The byte stream under a TCPConnection: plain socket calls or a TLS session. Owned by its
// connection and used by one thread at a time. On failure errno holds the reason.
#ifndef ORVEX_NET_IIO_H
#define ORVEX_NET_IIO_H

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace Orvex {

// Where a step that must not wait stands: finished, waiting for the socket to become readable
// or writable, or failed (errno set, logged).
enum class IoStep { Done, WantRead, WantWrite, Failed };

class iIO {
  public:
    virtual ~iIO() {}
    // Bytes read, 0 at end of stream, -1 on failure with errno set.
    virtual ssize_t Read(int fd, void* buffer, size_t length) = 0;
    // Bytes written (at least 1), or -1 with errno set.
    virtual ssize_t Write(int fd, const void* buffer, size_t length) = 0;
    virtual void SetHostName(const std::string& /*hostName*/) {}
    // A stream that opens with a handshake of its own (TLS) takes it one step at a time: each
    // call goes as far as the socket allows without waiting.
    virtual bool NeedsHandshake() const { return false; }
    virtual IoStep Handshake(int /*fd*/) { return IoStep::Done; }
    virtual void Close() {}
};

}  // namespace Orvex

#endif

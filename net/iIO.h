// The byte stream under a TCPConnection: plain socket calls or a TLS session. Owned by its
// connection and used by one thread at a time. On failure errno holds the reason.
#ifndef ORVEX_NET_IIO_H
#define ORVEX_NET_IIO_H

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace Orvex {

class iIO {
  public:
    virtual ~iIO() {}
    // Bytes read, 0 at end of stream, -1 on failure with errno set.
    virtual ssize_t Read(int fd, void* buffer, size_t length) = 0;
    // Bytes written (at least 1), or -1 with errno set.
    virtual ssize_t Write(int fd, const void* buffer, size_t length) = 0;
    virtual void SetHostName(const std::string& /*hostName*/) {}
    virtual void Close() {}
};

}  // namespace Orvex

#endif

// The plain byte stream: bytes pass to and from the socket unchanged. Stateless.
#ifndef ORVEX_NET_SOCKETIO_H
#define ORVEX_NET_SOCKETIO_H

#include "net/iIO.h"

namespace Orvex {

class SocketIO : public iIO {
  public:
    ssize_t Read(int fd, void* buffer, size_t length) override;
    // Never raises SIGPIPE: a closed peer gives -1 with EPIPE.
    ssize_t Write(int fd, const void* buffer, size_t length) override;
};

}  // namespace Orvex

#endif

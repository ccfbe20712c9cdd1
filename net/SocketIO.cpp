/*
 * Makes one socket call per transfer and retries nothing, even after EINTR.
 */
#include "net/SocketIO.h"

#include <sys/socket.h>

namespace Orvex {

ssize_t SocketIO::Read(int fd, void* buffer, size_t length) {
    return recv(fd, buffer, length, 0);
}

// May accept fewer bytes than length.
ssize_t SocketIO::Write(int fd, const void* buffer, size_t length) {
    return send(fd, buffer, length, MSG_NOSIGNAL);
}

}  // namespace Orvex

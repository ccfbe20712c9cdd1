#include "net/SocketBio.h"

#include <errno.h>
#include <openssl/bio.h>
#include <sys/socket.h>

#include <climits>
#include <cstring>
#include <new>

namespace Orvex {

namespace {

struct SocketState {
    int fd;
    // The peer ended the stream: the TLS library asks, to tell a truncated stream from a failure.
    bool eof;
};

SocketState* StateOf(BIO* bio) {
    return static_cast<SocketState*>(BIO_get_data(bio));
}

// Retry flags as OpenSSL's own socket BIO sets them, so sessions behave the same on a time-out,
// an interrupted call or a non-blocking socket.
int Finish(BIO* bio, ssize_t count, bool reading) {
    BIO_clear_retry_flags(bio);
    if (count <= 0 && BIO_sock_should_retry(static_cast<int>(count))) {
        if (reading)
            BIO_set_retry_read(bio);
        else
            BIO_set_retry_write(bio);
    }
    return static_cast<int>(count);
}

int SocketWrite(BIO* bio, const char* data, int length) {
    SocketState* state = StateOf(bio);
    if (state == nullptr || length < 0) return -1;
    errno = 0;
    ssize_t count = send(state->fd, data, static_cast<size_t>(length), MSG_NOSIGNAL);
    return Finish(bio, count, false);
}

int SocketRead(BIO* bio, char* data, int length) {
    SocketState* state = StateOf(bio);
    if (state == nullptr || data == nullptr || length < 0) return -1;
    errno = 0;
    ssize_t count = recv(state->fd, data, static_cast<size_t>(length), 0);
    if (count == 0) state->eof = true;
    return Finish(bio, count, true);
}

int SocketPuts(BIO* bio, const char* text) {
    size_t length = strlen(text);
    return SocketWrite(bio, text, length > INT_MAX ? INT_MAX : static_cast<int>(length));
}

long SocketCtrl(BIO* bio, int command, long /*number*/, void* pointer) {
    SocketState* state = StateOf(bio);
    switch (command) {
        case BIO_C_GET_FD:
            if (state == nullptr) return -1;
            if (pointer != nullptr) *static_cast<int*>(pointer) = state->fd;
            return state->fd;
        case BIO_CTRL_EOF:
            return state != nullptr && state->eof ? 1 : 0;
        case BIO_CTRL_GET_CLOSE:
            return BIO_NOCLOSE;
        case BIO_CTRL_SET_CLOSE:
        case BIO_CTRL_FLUSH:
        case BIO_CTRL_DUP:
            return 1;
        default:
            return 0;
    }
}

int SocketDestroy(BIO* bio) {
    delete StateOf(bio);
    BIO_set_data(bio, nullptr);
    BIO_set_init(bio, 0);
    return 1;
}

BIO_METHOD* MakeMethod() {
    int type = BIO_get_new_index();
    if (type == -1) return nullptr;
    BIO_METHOD* method =
        BIO_meth_new(type | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "orvex socket");
    if (method == nullptr) return nullptr;
    if (BIO_meth_set_write(method, SocketWrite) != 1 ||
        BIO_meth_set_read(method, SocketRead) != 1 || BIO_meth_set_puts(method, SocketPuts) != 1 ||
        BIO_meth_set_ctrl(method, SocketCtrl) != 1 ||
        BIO_meth_set_destroy(method, SocketDestroy) != 1) {
        BIO_meth_free(method);
        return nullptr;
    }
    return method;
}

// Made on first use (thread-safe static initialisation) and kept until exit, as sessions may
// outlive any owner.
const BIO_METHOD* Method() {
    static BIO_METHOD* const method = MakeMethod();
    return method;
}

}  // namespace

bool AttachSocketBio(SSL* session, int fd) {
    const BIO_METHOD* method = Method();
    if (method == nullptr) return false;
    SocketState* state = new (std::nothrow) SocketState{fd, false};
    if (state == nullptr) return false;
    BIO* bio = BIO_new(method);
    if (bio == nullptr) {
        delete state;
        return false;
    }
    BIO_set_data(bio, state);
    BIO_set_init(bio, 1);
    // One reference serves as both read and write BIO; the session frees it.
    SSL_set_bio(session, bio, bio);
    return true;
}

}  // namespace Orvex

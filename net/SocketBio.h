// The socket under a TLS session: a BIO of the library's own whose sends never raise SIGPIPE.
// OpenSSL's socket BIO writes with write(), so a peer that went away (a restart, a reset from a
// middlebox) killed a host that keeps SIGPIPE's default; send() with MSG_NOSIGNAL gives EPIPE
// instead and leaves the host's signal mask and handlers alone. The method is made once and
// shared by every session; each BIO belongs to its session and never closes the descriptor.
#ifndef ORVEX_NET_SOCKETBIO_H
#define ORVEX_NET_SOCKETBIO_H

#include <openssl/ssl.h>

namespace Orvex {

// Makes fd the session's read and write BIO; false when the BIO could not be made.
bool AttachSocketBio(SSL* session, int fd);

}  // namespace Orvex

#endif

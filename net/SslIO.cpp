#include "net/SslIO.h"

#include <arpa/inet.h>
#include <errno.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "core/Configuration.h"
#include "core/CriticalSection.h"
#include "net/SocketBio.h"
#include "orvex/Log.h"

namespace Orvex {

namespace {

const char kCipherList[] = "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384";
constexpr size_t kErrorTextBytes = 1024;

// The shared client state; built by static initialisation and kept until exit.
CriticalSection g_sslLock;
bool g_libraryReady = false;
SSL_CTX* g_context = nullptr;
// The "CACertPath" the context trusts: a host that sets another one between Shutdown and the next
// Initialize must not keep trusting the old anchors.
std::string g_contextCaPath;

const char* FirstErrorText(char* text, size_t size) {
    unsigned long code = ERR_get_error();
    if (code == 0) return "unknown error";
    ERR_error_string_n(code, text, size);
    return text;
}

bool IsDottedIp(const std::string& name) {
    in_addr ignored;
    return inet_pton(AF_INET, name.c_str(), &ignored) == 1;
}

// Lengths above INT_MAX cannot pass through one TLS call; a shorter count is fine for callers,
// which loop until every byte is through.
int ClampLength(size_t length) {
    return length > INT_MAX ? INT_MAX : static_cast<int>(length);
}

// Why path cannot serve as a directory of certificates, or null when it can.
const char* UnusableDirectory(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return strerror(errno);
    if (!S_ISDIR(info.st_mode)) return strerror(ENOTDIR);
    if (access(path.c_str(), R_OK | X_OK) != 0) return strerror(errno);
    return nullptr;
}

}  // namespace

SslIO::~SslIO() {
    Close();
}

void SslIO::Close() {
    if (m_session) SSL_free(m_session);
    m_session = nullptr;
    m_connected = false;
}

SSL* SslIO::CreateSslSession() {
    ScopedLock guard(&g_sslLock);
    const std::string& caPath = Configuration::Instance().GetCACertPath();
    if (g_context != nullptr && caPath != g_contextCaPath) {
        // Sessions made from the old context hold references of their own.
        SSL_CTX_free(g_context);
        g_context = nullptr;
    }
    if (g_context == nullptr) {
        if (!g_libraryReady) {
            OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS |
                                 OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS |
                                 OPENSSL_INIT_NO_LOAD_CONFIG,
                             nullptr);
            g_libraryReady = true;
        }
        char text[kErrorTextBytes];
        SSL_CTX* context = SSL_CTX_new(TLS_client_method());
        if (context == nullptr) {
            Log(1, "Error creating SSL context: %s", FirstErrorText(text, sizeof text));
            return nullptr;
        }
        if (!SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) ||
            !SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION) ||
            !SSL_CTX_set_cipher_list(context, kCipherList)) {
            Log(1, "Error creating SSL context: %s", FirstErrorText(text, sizeof text));
            SSL_CTX_free(context);
            return nullptr;
        }
        // Verified inside every handshake, so no handshake can finish with a server left
        // unchecked; and no second handshake, whose certificate would come after the checks.
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION);
        if (!caPath.empty()) {
            // The TLS library only notes a directory and reads it at verification time, so a
            // missing or unreadable one is caught here, while the cause can still be named.
            const char* problem = UnusableDirectory(caPath);
            if (problem != nullptr ||
                SSL_CTX_load_verify_locations(context, nullptr, caPath.c_str()) != 1) {
                Log(1, "Error loading CA certificate dir %s: %s", caPath.c_str(),
                    problem ? problem : FirstErrorText(text, sizeof text));
                SSL_CTX_free(context);
                return nullptr;
            }
        } else if (SSL_CTX_set_default_verify_paths(context) != 1) {
            Log(1, "Error loading default CA certificates: %s", FirstErrorText(text, sizeof text));
            SSL_CTX_free(context);
            return nullptr;
        }
        g_context = context;
        g_contextCaPath = caPath;
    }
    return SSL_new(g_context);
}

bool SslIO::BeginSession(int fd) {
    Close();
    SSL* session = CreateSslSession();
    if (session == nullptr) {
        Log(1, "Error creating new SSL session");
        errno = EPROTO;
        return false;
    }
    ERR_clear_error();
    bool named = !m_hostName.empty();
    bool ip = named && IsDottedIp(m_hostName);
    // The certificate must be issued for the host asked for: a name, or an address literal.
    bool checkSet = false;
    if (ip) {
        checkSet = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(session), m_hostName.c_str()) == 1;
    } else if (named) {
        SSL_set_hostflags(session, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        checkSet = SSL_set1_host(session, m_hostName.c_str()) == 1 &&
                   SSL_set_tlsext_host_name(session, m_hostName.c_str()) == 1;
    }
    if (!checkSet || !AttachSocketBio(session, fd)) {
        if (!named)
            Log(1, "SSL error: %s", "no server name to verify the certificate against");
        else
            LogSslError(SSL_ERROR_SSL);
        SSL_free(session);
        errno = EPROTO;
        return false;
    }
    // A write the socket took only in part is continued from a buffer that may have moved.
    SSL_set_mode(session, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    m_session = session;
    m_connected = false;
    return true;
}

IoStep SslIO::Handshake(int fd) {
    if (m_session != nullptr && m_connected) return IoStep::Done;
    if (m_session == nullptr && !BeginSession(fd)) return IoStep::Failed;
    ERR_clear_error();
    errno = 0;
    int rc = SSL_connect(m_session);
    if (rc != 1) {
        int saved = errno;
        int code = SSL_get_error(m_session, rc);
        if (code == SSL_ERROR_WANT_READ) return IoStep::WantRead;
        if (code == SSL_ERROR_WANT_WRITE) return IoStep::WantWrite;
        if (!LogVerifyFailure(m_session)) LogSslError(code);
        Close();
        errno = (code == SSL_ERROR_SYSCALL && saved != 0) ? saved : EPROTO;
        return IoStep::Failed;
    }
    X509* certificate = SSL_get1_peer_certificate(m_session);
    if (certificate == nullptr) {
        Log(1, "No SSL server certificate received during negotiation");
        Close();
        errno = EPROTO;
        return IoStep::Failed;
    }
    X509_free(certificate);
    if (LogVerifyFailure(m_session)) {
        Close();
        errno = EPROTO;
        return IoStep::Failed;
    }
    m_connected = true;
    return IoStep::Done;
}

bool SslIO::SslConnect(int fd) {
    Close();
    IoStep step = Handshake(fd);
    if (step == IoStep::Done) return true;
    if (step != IoStep::Failed) {
        // On a blocking socket, wanting more data means the socket time-out struck.
        LogSslError(SSL_ERROR_WANT_READ);
        Close();
        errno = ETIMEDOUT;
    }
    return false;
}

ssize_t SslIO::Write(int fd, const void* buffer, size_t length) {
    if (!m_connected && !SslConnect(fd)) return -1;
    return SslWrite(buffer, length);
}

ssize_t SslIO::Read(int /*fd*/, void* buffer, size_t length) {
    if (!m_connected) {
        errno = ENOTCONN;
        return -1;
    }
    return SslRead(buffer, length);
}

ssize_t SslIO::SslWrite(const void* buffer, size_t length) {
    ERR_clear_error();
    int rc = SSL_write(m_session, buffer, ClampLength(length));
    if (rc > 0) return rc;
    return TransferFailed(rc);
}

ssize_t SslIO::SslRead(void* buffer, size_t length) {
    ERR_clear_error();
    int rc = SSL_read(m_session, buffer, ClampLength(length));
    if (rc > 0) return rc;
    int code = SSL_get_error(m_session, rc);
    if (code == SSL_ERROR_ZERO_RETURN) return 0;
    return TransferFailed(rc);
}

// Sets errno on every failure, so that the connection reacts to this call's error and never to
// a stale one: EAGAIN when the socket had nothing (a time-out, or a non-blocking socket), the
// system's error when there was one, else EPROTO.
ssize_t SslIO::TransferFailed(int rc) {
    int saved = errno;
    int code = SSL_get_error(m_session, rc);
    if (code == SSL_ERROR_NONE) return rc;
    if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) {
        errno = EAGAIN;
        return -1;
    }
    errno = saved;
    LogSslError(code);
    errno = (code == SSL_ERROR_SYSCALL && saved != 0) ? saved : EPROTO;
    return -1;
}

bool SslIO::LogVerifyFailure(SSL* session) const {
    long verify = SSL_get_verify_result(session);
    if (verify == X509_V_OK) return false;
    Log(1, "SSL certificate verification failed for %s: %s (%ld)", m_hostName.c_str(),
        X509_verify_cert_error_string(verify), verify);
    ERR_clear_error();
    return true;
}

void SslIO::LogSslError(int code) {
    int saved = errno;
    unsigned long queued = ERR_get_error();
    if (queued != 0) {
        char text[kErrorTextBytes];
        ERR_error_string_n(queued, text, sizeof text);
        Log(1, "SSL error: %s", text);
    } else if (code == SSL_ERROR_SYSCALL) {
        Log(1, "SSL error: %s", saved != 0 ? strerror(saved) : "unexpected end of stream");
    } else {
        // Every failure leaves a line: the caller does not log it again.
        Log(1, "SSL error: code %d", code);
    }
    ERR_clear_error();
}

}  // namespace Orvex

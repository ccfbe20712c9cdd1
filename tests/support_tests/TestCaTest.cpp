/*
 * Checks the certificates that TestCa makes, using OpenSSL directly. One test runs full handshakes
 * over a socket pair and compares the client's verification result for each certificate set and
 * host name. The other verifies the certificate files against the CA directory without any
 * connection. Both find the CA only through OpenSSL's hashed directory lookup, so the directory's
 * file names matter as much as the certificates in it.
 */
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "tests/support/TempDir.h"
#include "tests/support/TestCa.h"

namespace OrvexTest {
namespace {

// One handshake: the set the server presents, the name the client asks for and the verification
// code it must end with. X509_V_OK also means that the handshake itself must succeed.
struct Case {
    const char* name;
    TestCa::CertSet set;
    const char* host;
    long expectedVerify;
};

// A TLS 1.2 client that trusts only the hashed CA directory, as the library is configured in the
// tests, shakes hands with a server presenting each certificate set.
TEST(TestCaTest, ClientVerifiesWithHashedCaDirectory) {
    const TestCa& ca = TestCa::Get();
    const Case cases[] = {
        {"localhost by name", TestCa::CertSet::Localhost, "localhost", X509_V_OK},
        {"localhost by 127.0.0.1", TestCa::CertSet::Localhost, "127.0.0.1", X509_V_OK},
        {"localhost by 127.0.1.10", TestCa::CertSet::Localhost, "127.0.1.10", X509_V_OK},
        {"other host by its name", TestCa::CertSet::OtherHost, "other.test", X509_V_OK},
        {"other host asked as localhost", TestCa::CertSet::OtherHost, "localhost",
         X509_V_ERR_HOSTNAME_MISMATCH},
        {"untrusted CA", TestCa::CertSet::UntrustedLocalhost, "localhost",
         X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        SSL_CTX* serverCtx = ca.NewServerContext(c.set);
        // Both ends use blocking sockets and each waits for the other's messages, so the server
        // side needs its own thread.
        std::thread server([&] {
            SSL* ssl = SSL_new(serverCtx);
            SSL_set_fd(ssl, fds[1]);
            if (SSL_accept(ssl) == 1) {
                char byte;
                SSL_read(ssl, &byte, 1);  // waits for the client's close
            }
            SSL_free(ssl);
            close(fds[1]);
        });

        SSL_CTX* clientCtx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_min_proto_version(clientCtx, TLS1_2_VERSION);
        SSL_CTX_set_max_proto_version(clientCtx, TLS1_2_VERSION);
        ASSERT_EQ(SSL_CTX_load_verify_locations(clientCtx, nullptr, ca.CaDir().c_str()), 1);
        SSL_CTX_set_verify(clientCtx, SSL_VERIFY_PEER, nullptr);
        SSL* ssl = SSL_new(clientCtx);
        SSL_set_fd(ssl, fds[0]);
        SSL_set_tlsext_host_name(ssl, c.host);
        // This call makes OpenSSL compare the name with the certificate; the SNI call above only
        // sends it. Without it "other host asked as localhost" would pass, as its chain is valid.
        ASSERT_EQ(SSL_set1_host(ssl, c.host), 1);
        int rc = SSL_connect(ssl);
        EXPECT_EQ(rc == 1, c.expectedVerify == X509_V_OK);
        EXPECT_EQ(SSL_get_verify_result(ssl), c.expectedVerify);
        if (rc == 1) SSL_shutdown(ssl);
        // Must come before the join: it ends the stream for a server still blocked in SSL_accept
        // or SSL_read, which would otherwise keep the thread alive.
        shutdown(fds[0], SHUT_RDWR);
        server.join();
        SSL_free(ssl);
        close(fds[0]);
        SSL_CTX_free(clientCtx);
        SSL_CTX_free(serverCtx);
        // OpenSSL's error queue belongs to the thread, so entries from a refused handshake would
        // carry over into the next case.
        ERR_clear_error();
    }
}

TEST(TestCaTest, CaDirectoryHoldsOnlyTheTrustedCa) {
    const TestCa& ca = TestCa::Get();
    EXPECT_EQ(&ca, &TestCa::Get());
    EXPECT_TRUE(FileExists(ca.CaCertPath()));
    EXPECT_TRUE(FileExists(ca.UntrustedCaCertPath()));
    X509_STORE* store = X509_STORE_new();
    // The store owns the lookup, so freeing the store at the end releases both.
    X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
    ASSERT_EQ(X509_LOOKUP_add_dir(lookup, ca.CaDir().c_str(), X509_FILETYPE_PEM), 1);
    for (auto [path, trusted] :
         {std::make_pair(ca.ServerCertPath(), true), std::make_pair(ca.OtherHostCertPath(), true),
          std::make_pair(ca.UntrustedCertPath(), false)}) {
        SCOPED_TRACE(path);
        FILE* in = fopen(path.c_str(), "r");
        ASSERT_NE(in, nullptr);
        X509* cert = PEM_read_X509(in, nullptr, nullptr, nullptr);
        fclose(in);
        ASSERT_NE(cert, nullptr);
        X509_STORE_CTX* ctx = X509_STORE_CTX_new();
        X509_STORE_CTX_init(ctx, store, cert, nullptr);
        // Only the chain is checked here, no host name, so the other host's certificate counts as
        // trusted just like the server's.
        EXPECT_EQ(X509_verify_cert(ctx) == 1, trusted);
        X509_STORE_CTX_free(ctx);
        X509_free(cert);
    }
    X509_STORE_free(store);
}

}  // namespace
}  // namespace OrvexTest

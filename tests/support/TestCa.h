// Certificates for TLS tests, made at test time once per build tree (under the build folder): a
// trusted CA with server certificates, and an untrusted CA with one of its own.
// Owned by the process (Get() makes it on first use); immutable after that, so any thread reads it.
#ifndef ORVEX_TESTS_SUPPORT_TESTCA_H
#define ORVEX_TESTS_SUPPORT_TESTCA_H

#include <memory>
#include <string>
#include <vector>

struct ssl_ctx_st;

namespace OrvexTest {

class TestCa {
  public:
    // Which server certificate a TLS test peer presents.
    enum class CertSet {
        Localhost,           // "localhost" and the loopback addresses, signed by the trusted CA
        OtherHost,           // only "other.test", signed by the trusted CA
        UntrustedLocalhost,  // "localhost" and the loopback addresses, signed by the untrusted CA
    };

    // The process-wide instance; throws std::runtime_error when the certificates cannot be made.
    static const TestCa& Get();

    // The addresses that the localhost certificates name besides DNS:localhost: 127.0.0.1 to
    // 127.0.0.63 and 127.0.1.1 to 127.0.1.15, so every fixture can take a loopback address of
    // its own and still be verified by IP. In use: ScriptedPeer 127.0.0.1 by default; the fake
    // cloud service picks from 127.0.0.20-39, nginx from 127.0.0.40-59 (a free one per process,
    // since ctest runs test processes in parallel); the rest is free for single tests.
    static const std::vector<std::string>& LoopbackAddresses();

    // PEM file of the trusted CA certificate.
    std::string CaCertPath() const;
    // Hashed CA directory ("<subject-hash>.0") holding only the trusted CA, for CApath lookup.
    std::string CaDir() const;
    // PEM file of the untrusted CA certificate (it is in no directory above).
    std::string UntrustedCaCertPath() const;

    std::string ServerCertPath() const { return CertPath(CertSet::Localhost); }
    std::string ServerKeyPath() const { return KeyPath(CertSet::Localhost); }
    std::string OtherHostCertPath() const { return CertPath(CertSet::OtherHost); }
    std::string OtherHostKeyPath() const { return KeyPath(CertSet::OtherHost); }
    std::string UntrustedCertPath() const { return CertPath(CertSet::UntrustedLocalhost); }
    std::string UntrustedKeyPath() const { return KeyPath(CertSet::UntrustedLocalhost); }

    // PEM files of a certificate set (certificate only, and its private key).
    std::string CertPath(CertSet set) const;
    std::string KeyPath(CertSet set) const;

    // A new TLS server context presenting `set`; the caller frees it with SSL_CTX_free. Throws
    // std::runtime_error when the files cannot be loaded.
    ssl_ctx_st* NewServerContext(CertSet set) const;

    ~TestCa();
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

  private:
    TestCa();
    std::string Path(const std::string& name) const;
    // Writes every certificate and key under m_path.
    void Generate() const;

    std::string m_path;
};

}  // namespace OrvexTest

#endif

/*
 * Builds two small certificate hierarchies with OpenSSL, stores them as PEM files in one folder
 * and hands out their paths. Get() constructs the single instance, whose constructor takes a file
 * lock and calls Generate() only when the completion marker is missing. Generate() makes keys and
 * certificates in memory first, then writes them out. The path methods derive names from m_path
 * and the CertSet, and NewServerContext() loads the files found there, so writers and readers
 * agree on names through the same methods.
 */
#include "tests/support/TestCa.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "tests/support/TempDir.h"  // FileExists

namespace OrvexTest {

namespace {

constexpr int kRsaBits = 2048;
constexpr long kValiditySeconds = 10L * 365 * 24 * 3600;
// Certificates start a day early so a clock a little behind does not make them "not yet valid".
constexpr long kBackdateSeconds = 24L * 3600;

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

// Turns a failed call into an exception. Raw handles that no smart pointer owns have to be
// released before a Check() that may throw, as WriteCert(), WriteKey() and NewServerContext() do.
void Check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("TestCa: ") + what + " failed");
}

KeyPtr MakeKey() {
    KeyPtr key(EVP_RSA_gen(kRsaBits));
    Check(key != nullptr, "RSA key generation");
    return key;
}

void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context tells OpenSSL which certificates to derive values from: "hash" uses the
    // subject's public key and "keyid:always" the issuer's key identifier. The key must therefore
    // be set on the certificate before this is called.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    Check(ext != nullptr, "certificate extension");
    Check(X509_add_ext(cert, ext, -1) == 1, "adding a certificate extension");
    X509_EXTENSION_free(ext);
}

// A certificate for `key` named `commonName`; self-signed when issuer is null. subjectAltName is
// left out when `altNames` is empty.
CertPtr MakeCert(EVP_PKEY* key, const std::string& commonName, long serial, X509* issuer,
                 EVP_PKEY* issuerKey, bool isCa, const std::string& altNames) {
    CertPtr cert(X509_new());
    Check(cert != nullptr, "X509_new");
    // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kBackdateSeconds);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValiditySeconds);
    X509_set_pubkey(cert.get(), key);
    // This pointer refers to the name inside the certificate, so the entries added below change it
    // in place and nothing is freed here.
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Orvex Test"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                               0);
    // A self-signed certificate acts as its own signer, so its subject must be complete before it
    // is copied into the issuer name.
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    // The subject key identifier comes first because a self-signed certificate's authority key
    // identifier is taken from it in the next call.
    AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    if (isCa) {
        AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(cert.get(), signer, NID_key_usage,
                     "critical,digitalSignature,keyEncipherment");
        AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    }
    if (!altNames.empty()) AddExtension(cert.get(), signer, NID_subject_alt_name, altNames);
    // Signing comes last since the signature covers all fields and extensions; a later change
    // would invalidate it. Without an issuer key the certificate's own key signs. X509_sign()
    // returns the signature length, hence the test for more than 0.
    Check(X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) > 0, "X509_sign");
    return cert;
}

void WriteCert(const std::string& path, X509* cert) {
    FILE* out = fopen(path.c_str(), "w");
    Check(out != nullptr, "opening a certificate file");
    bool ok = PEM_write_X509(out, cert) == 1;
    fclose(out);
    Check(ok, "writing a certificate");
}

void WriteKey(const std::string& path, EVP_PKEY* key) {
    FILE* out = fopen(path.c_str(), "w");
    Check(out != nullptr, "opening a key file");
    bool ok = PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    fclose(out);
    Check(ok, "writing a key");
}

std::string LocalhostAltNames() {
    std::string names = "DNS:localhost";
    for (const std::string& ip : TestCa::LoopbackAddresses()) names += ",IP:" + ip;
    return names;
}

// The stem of a set's file names: OtherHost gives "other-test-cert.pem" and "other-test-key.pem".
// Two sets must not share a stem, or Generate() would overwrite one certificate with the other.
const char* SetName(TestCa::CertSet set) {
    switch (set) {
        case TestCa::CertSet::Localhost:
            return "localhost";
        case TestCa::CertSet::OtherHost:
            return "other-test";
        case TestCa::CertSet::UntrustedLocalhost:
            return "untrusted-localhost";
    }
    return "localhost";
}

}  // namespace

const TestCa& TestCa::Get() {
    // Initialisation of a local static is thread-safe, so concurrent first calls build one
    // instance. If the constructor throws, the next call tries again.
    static const TestCa instance;
    return instance;
}

const std::vector<std::string>& TestCa::LoopbackAddresses() {
    static const std::vector<std::string> addresses = [] {
        std::vector<std::string> list;
        for (int i = 1; i <= 63; ++i) list.push_back("127.0.0." + std::to_string(i));
        for (int i = 1; i <= 15; ++i) list.push_back("127.0.1." + std::to_string(i));
        return list;
    }();
    return addresses;
}

// Runs with the lock held and m_path already created, since the files and the CA directory go
// inside it.
void TestCa::Generate() const {
    KeyPtr caKey = MakeKey();
    KeyPtr untrustedCaKey = MakeKey();
    // One key serves every server certificate: what a test checks is the chain and the name.
    KeyPtr serverKey = MakeKey();

    CertPtr ca = MakeCert(caKey.get(), "Orvex Test CA", 1, nullptr, nullptr, true, "");
    CertPtr untrustedCa =
        MakeCert(untrustedCaKey.get(), "Orvex Untrusted Test CA", 1, nullptr, nullptr, true, "");
    CertPtr localhost = MakeCert(serverKey.get(), "localhost", 2, ca.get(), caKey.get(), false,
                                 LocalhostAltNames());
    CertPtr other =
        MakeCert(serverKey.get(), "other.test", 3, ca.get(), caKey.get(), false, "DNS:other.test");
    // Same names, serial and key as the localhost certificate, so only the issuer differs and a
    // verification failure points to the chain. The repeated serial 2 is no clash, because serials
    // need to be unique only per issuer.
    CertPtr untrusted = MakeCert(serverKey.get(), "localhost", 2, untrustedCa.get(),
                                 untrustedCaKey.get(), false, LocalhostAltNames());

    WriteCert(CaCertPath(), ca.get());
    WriteCert(UntrustedCaCertPath(), untrustedCa.get());
    WriteCert(CertPath(CertSet::Localhost), localhost.get());
    WriteCert(CertPath(CertSet::OtherHost), other.get());
    WriteCert(CertPath(CertSet::UntrustedLocalhost), untrusted.get());
    for (CertSet set : {CertSet::Localhost, CertSet::OtherHost, CertSet::UntrustedLocalhost})
        WriteKey(KeyPath(set), serverKey.get());

    // CApath lookup finds a CA by "<subject-hash>.<n>"; a copy works where links might not.
    Check(mkdir(CaDir().c_str(), 0755) == 0 || errno == EEXIST, "making the CA directory");
    char hashName[32];
    // The hash is padded to eight hex digits: 0x1a2b3c would give "001a2b3c.0". The suffix 0 is
    // the first index for a hash, enough for the one CA stored here.
    snprintf(hashName, sizeof(hashName), "%08lx.0", X509_subject_name_hash(ca.get()));
    WriteCert(CaDir() + "/" + hashName, ca.get());
}

// The certificates are made once per build tree and shared by every test process in it (they
// all run the same code): key generation is the costliest step of a TLS test, above all under
// emulation. A lock file orders the processes that start at once; the marker is written last, so
// a run cut short mid-way is made again.
TestCa::TestCa() : m_path(std::string(ORVEX_BINARY_DIR) + "/test-ca") {
    // The lock file sits beside the folder, not in it, because the folder may not exist yet.
    // Without O_EXCL, every process opens the same file and competes for the same lock.
    int lock = open((m_path + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    Check(lock >= 0, "opening the certificate lock");
    flock(lock, LOCK_EX);
    const std::string marker = Path("complete");
    try {
        // Checked only under the lock, so a process that waited finds the marker and reuses the
        // files. An existing marker also means that changes to Generate() or the constants above
        // have no effect in that build tree until the marker is removed.
        if (!FileExists(marker)) {
            Check(mkdir(m_path.c_str(), 0755) == 0 || errno == EEXIST, "making the CA folder");
            Generate();
            // Only the marker's existence matters, so it stays empty.
            FILE* done = fopen(marker.c_str(), "w");
            Check(done != nullptr && fclose(done) == 0, "writing the certificate marker");
        }
    } catch (...) {
        // Closing the descriptor releases the lock; a waiting process then finds no marker and
        // generates the files itself.
        close(lock);
        throw;
    }
    close(lock);
}

TestCa::~TestCa() = default;

std::string TestCa::Path(const std::string& name) const {
    return m_path + "/" + name;
}

std::string TestCa::CaCertPath() const {
    return Path("ca.pem");
}
std::string TestCa::CaDir() const {
    return Path("cadir");
}
std::string TestCa::UntrustedCaCertPath() const {
    return Path("untrusted-ca.pem");
}

std::string TestCa::CertPath(CertSet set) const {
    return Path(std::string(SetName(set)) + "-cert.pem");
}

std::string TestCa::KeyPath(CertSet set) const {
    return Path(std::string(SetName(set)) + "-key.pem");
}

SSL_CTX* TestCa::NewServerContext(CertSet set) const {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    Check(ctx != nullptr, "SSL_CTX_new");
    if (SSL_CTX_use_certificate_file(ctx, CertPath(set).c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, KeyPath(set).c_str(), SSL_FILETYPE_PEM) != 1) {
        // Freed before Check(), which throws here and would otherwise leak the context.
        SSL_CTX_free(ctx);
        Check(false, "loading the server certificate");
    }
    return ctx;
}

}  // namespace OrvexTest

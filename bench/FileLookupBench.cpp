// GetLocalFileMd5FileInfo on a 64 MiB file whose verdict is in the file cache, beside OpenSSL's
// MD5 (through EVP) of the same file read the same way: 64 KiB reads into one heap buffer. The
// digest dominates both; the ratio of their rates is printed at the end (the aim is 0.9 or more).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "file/Md5FileCache.h"
#include "orvex/FileLookup.h"
#include "orvex/Frame.h"

namespace {

constexpr size_t kFileBytes = 64u << 20;
constexpr size_t kReadBytes = 64u << 10;  // the library's read size

// The test file, written once and removed at exit.
class BenchFile {
  public:
    BenchFile() {
        char pattern[] = "/tmp/orvex-file-bench-XXXXXX";
        int fd = mkstemp(pattern);
        if (fd < 0) return;
        m_path = pattern;
        std::vector<unsigned char> block(kReadBytes);
        uint32_t x = 2463534242u;
        for (size_t written = 0; written < kFileBytes; written += block.size()) {
            for (unsigned char& byte : block) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                byte = static_cast<unsigned char>(x);
            }
            if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
                m_path.clear();
                break;
            }
        }
        close(fd);
    }
    ~BenchFile() {
        if (!m_path.empty()) unlink(m_path.c_str());
    }
    const std::string& path() const { return m_path; }

  private:
    std::string m_path;
};

const BenchFile& File() {
    static BenchFile file;
    return file;
}

// OpenSSL's digest of the file read as the library reads it; empty on failure.
std::string OpensslFileMd5(const char* path, EVP_MD_CTX* ctx, const EVP_MD* md,
                           unsigned char* buffer) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    EVP_DigestInit_ex2(ctx, md, nullptr);
    ssize_t got;
    while ((got = read(fd, buffer, kReadBytes)) > 0) {
        EVP_DigestUpdate(ctx, buffer, static_cast<size_t>(got));
    }
    close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx, digest, &size);
    std::string text(2 * size, '0');
    for (unsigned int i = 0; i < size; ++i) snprintf(&text[2 * i], 3, "%02x", digest[i]);
    return got < 0 ? "" : text;
}

// The library started for file lookups, with the file's verdict in its cache. No service is
// asked: every lookup is answered from the cache.
class Library {
  public:
    explicit Library(const std::string& digest) {
        Orvex::ConfigData data;
        data.LogFile = "";
        data.LogLevel = 0;
        data.OrvexServer = "127.0.0.1";
        data.ThreadPoolSize = 0;
        data.EnableUrl = data.EnableUrlDb = data.EnableIp = data.EnablePhishing = 0;
        data.EnableMobile = data.EnableCDB = data.EnableZadurOzezo = 0;
        data.EnableMd5 = 1;
        data.Md5CacheSizeMBytes = 1;
        Orvex::SetConfigurationData(&data);
        m_ok = Orvex::Initialize();
        Orvex::Md5FileInformation verdict;
        snprintf(verdict.md5, sizeof(verdict.md5), "%s", digest.c_str());
        snprintf(verdict.det, sizeof(verdict.det), "C");
        Orvex::Md5FileCache::Instance().Add(verdict);
    }
    ~Library() {
        Orvex::Shutdown();
        Orvex::ConfigData defaults;
        defaults.LogFile = "";
        Orvex::SetConfigurationData(&defaults);
    }
    bool ok() const { return m_ok; }

  private:
    bool m_ok = false;
};

void BM_OpensslMd5OfFile(benchmark::State& state) {
    const std::string& path = File().path();
    EVP_MD* md = EVP_MD_fetch(nullptr, "MD5", nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[kReadBytes]);
    if (path.empty() || !md || !ctx) {
        state.SkipWithError("no test file or no MD5 in OpenSSL");
    } else {
        for (auto _ : state) {
            std::string digest = OpensslFileMd5(path.c_str(), ctx, md, buffer.get());
            if (digest.empty()) state.SkipWithError("cannot read the test file");
            benchmark::DoNotOptimize(digest);
        }
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
}

void BM_GetLocalFileMd5FileInfoCached(benchmark::State& state) {
    const std::string& path = File().path();
    EVP_MD* md = EVP_MD_fetch(nullptr, "MD5", nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[kReadBytes]);
    const std::string digest =
        path.empty() || !md || !ctx ? "" : OpensslFileMd5(path.c_str(), ctx, md, buffer.get());
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    if (digest.empty()) {
        state.SkipWithError("no test file");
        return;
    }
    Library library(digest);
    if (!library.ok()) {
        state.SkipWithError("the library did not start");
        return;
    }
    const char* paths[] = {path.c_str()};
    for (auto _ : state) {
        Orvex::Md5FileInformation record;
        Orvex::GetLocalFileMd5FileInfo(paths, &record, 1, nullptr);
        if (record.status != Orvex::StatusCache || digest != record.md5) {
            state.SkipWithError("not answered from the cache");
            break;
        }
        benchmark::DoNotOptimize(record);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
}

BENCHMARK(BM_OpensslMd5OfFile)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_GetLocalFileMd5FileInfoCached)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Prints as the console does and keeps each benchmark's rate for the ratio.
class RateReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            auto found = run.counters.find("bytes_per_second");
            if (found != run.counters.end() && !run.error_occurred) {
                m_rates[run.benchmark_name()] = found->second.value;
            }
        }
    }
    // The rate of the first run whose name begins with prefix (the library adds the options).
    double Rate(const std::string& prefix) const {
        for (const auto& rate : m_rates) {
            if (rate.first.compare(0, prefix.size(), prefix) == 0) return rate.second;
        }
        return 0.0;
    }

  private:
    std::map<std::string, double> m_rates;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double ours = reporter.Rate("BM_GetLocalFileMd5FileInfoCached");
    const double openssl = reporter.Rate("BM_OpensslMd5OfFile");
    if (ours > 0 && openssl > 0) {
        std::printf("GetLocalFileMd5FileInfo (cached) / OpenSSL MD5 of the same file: %.3f\n",
                    ours / openssl);
    }
    return 0;
}

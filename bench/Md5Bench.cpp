// Our MD5 beside OpenSSL's, the latter through EVP only (its md5.h would clash with our names),
// with the digest fetched once and the context reused so that each side pays only for hashing.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <string>

#include "core/Md5.h"

namespace {

std::string Input(size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 131 + 7);
    return data;
}

void BM_OrvexMd5(benchmark::State& state) {
    const std::string data = Input(static_cast<size_t>(state.range(0)));
    unsigned char digest[Orvex::kMd5DigestBytes];
    for (auto _ : state) {
        Orvex::MD5_CTX ctx;
        Orvex::MD5_Init(&ctx);
        Orvex::MD5_Update(&ctx, data.data(), data.size());
        Orvex::MD5_Final(digest, &ctx);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_OpensslEvpMd5(benchmark::State& state) {
    const std::string data = Input(static_cast<size_t>(state.range(0)));
    EVP_MD* md = EVP_MD_fetch(nullptr, "MD5", nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (md == nullptr || ctx == nullptr) {
        state.SkipWithError("OpenSSL offers no MD5");
    } else {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        for (auto _ : state) {
            EVP_DigestInit_ex2(ctx, md, nullptr);
            EVP_DigestUpdate(ctx, data.data(), data.size());
            EVP_DigestFinal_ex(ctx, digest, &size);
            benchmark::DoNotOptimize(digest);
        }
        state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
}

}  // namespace

BENCHMARK(BM_OrvexMd5)->Arg(64)->Arg(64 << 10);
BENCHMARK(BM_OpensslEvpMd5)->Arg(64)->Arg(64 << 10);

BENCHMARK_MAIN();

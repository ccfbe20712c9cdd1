// The URL text path of every lookup: the registrable domain (ours beside libpsl's over the same
// host names), and parsing a URL, building its lookup prefixes and their MD5 keys.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "orvex/Md5.h"
#include "url/LcpParse.h"
#include "url/TldCache.h"
#include "url/URL.h"

#ifdef ORVEX_HAVE_LIBPSL
#include <libpsl.h>
#endif

namespace {

// A fixed seed makes one build draw the same hosts and URLs on each run, so timings from two runs
// compare the same work. Changing it, or the order or number of draws below, changes the whole
// set.
constexpr unsigned kSeed = 20261231;
constexpr size_t kHostCount = 4096;
constexpr size_t kUrlCount = 4096;
constexpr int32_t kLcpLimit = 10;

const char* const kLabels[] = {"www",   "mail",   "cdn",   "api",    "m",     "static",  "img",
                               "shop",  "blog",   "news",  "login",  "eu",    "us-east", "a1",
                               "media", "assets", "video", "secure", "files", "dl"};
const char* const kNames[] = {"example",    "orchard-tools", "bluefinch", "northwind",
                              "kappa-labs", "riverbank",     "tinyhost",  "meadow",
                              "quartzline", "ironbridge"};
// Common suffixes weighted towards .com, plus multi-label, wildcard, exception, punycode,
// private-section and unlisted ones.
const char* const kSuffixes[] = {
    "com",       "com",          "com",        "com",       "net",     "org",
    "de",        "co.uk",        "com.au",     "jp",        "ac.jp",   "kyoto.jp",
    "github.io", "blogspot.com", "xn--fiqs8s", "com.cn",    "test.ck", "city.kobe.jp",
    "fr",        "ru",           "io",         "invalidtld"};

// N is deduced from the argument, so items must be a real array, not a pointer. Each call takes
// exactly one draw from random; an entry listed several times is picked proportionally more often.
template <class T, size_t N>
const T& Pick(std::mt19937& random, const T (&items)[N]) {
    return items[random() % N];
}

std::vector<std::string> MakeHosts() {
    std::mt19937 random(kSeed);
    std::vector<std::string> hosts;
    hosts.reserve(kHostCount);
    for (size_t i = 0; i < kHostCount; ++i) {
        std::string host;
        const unsigned labels = random() % 4;  // 0 to 3 labels below the name
        for (unsigned k = 0; k < labels; ++k) host += std::string(Pick(random, kLabels)) + ".";
        // "com" fills 4 of the 22 suffix entries, so about 18% of the hosts end in a plain ".com".
        host += std::string(Pick(random, kNames)) + "." + Pick(random, kSuffixes);
        hosts.push_back(host);
    }
    return hosts;
}

std::vector<std::string> MakeUrls() {
    const char* const schemes[] = {"http://", "https://", "", "HTTP://", "ftp://"};
    const char* const segments[] = {"index.html", "a",      "products", "2024", "img", "watch",
                                    "en-us",      "search", "static",   "js",   "v2",  "item"};
    // A different seed from MakeHosts, so the choices of scheme, host and path do not replay the
    // draws that built the hosts.
    std::mt19937 random(kSeed + 1);
    const std::vector<std::string> hosts = MakeHosts();
    std::vector<std::string> urls;
    urls.reserve(kUrlCount);
    for (size_t i = 0; i < kUrlCount; ++i) {
        std::string url = Pick(random, schemes);
        if (random() % 8 == 0) url += "user:pw@";
        // Drawn with replacement: one host may serve several URLs and another none.
        url += hosts[random() % hosts.size()];
        if (random() % 6 == 0) url += ":8080";
        // 0 to 4 segments. At 0 a query or fragment follows the host or port directly, as in
        // "example.com?q=5&lang=en".
        const unsigned depth = random() % 5;
        for (unsigned k = 0; k < depth; ++k) url += std::string("/") + Pick(random, segments);
        if (random() % 3 == 0) url += "?q=" + std::to_string(random() % 100000) + "&lang=en";
        if (random() % 7 == 0) url += "#section-2";
        urls.push_back(url);
    }
    return urls;
}

// Built on the first call and shared from then on, so both registrable-domain benchmarks walk the
// same strings in the same order.
const std::vector<std::string>& Hosts() {
    static const std::vector<std::string> hosts = MakeHosts();
    return hosts;
}

const std::vector<std::string>& Urls() {
    static const std::vector<std::string> urls = MakeUrls();
    return urls;
}

// The comma expression loads the suffix list before the reference is bound, and the static
// initialiser runs once, so repeated calls from the benchmarks do not load it again.
Orvex::TldCache& LoadedTlds() {
    static Orvex::TldCache& tlds =
        (Orvex::TldCache::Instance().LoadSuffixList(""), Orvex::TldCache::Instance());
    return tlds;
}

void BM_TldPlusOne_Orvex(benchmark::State& state) {
    const Orvex::TldCache& tlds = LoadedTlds();
    for (auto _ : state) {
        for (const std::string& host : Hosts())
            benchmark::DoNotOptimize(tlds.TldPlusOne(host.c_str()));
    }
    // One iteration walks the whole list, so the item count is per host: 10 iterations count as
    // 40,960 items.
    state.SetItemsProcessed(state.iterations() * Hosts().size());
}
BENCHMARK(BM_TldPlusOne_Orvex);

#ifdef ORVEX_HAVE_LIBPSL
void BM_TldPlusOne_Libpsl(benchmark::State& state) {
    // The newest list on the machine (the same file the built-in tables come from on Debian).
    const psl_ctx_t* psl = psl_latest(nullptr);
    // psl_latest can return null, and so can psl_builtin when libpsl was built without a list,
    // hence the second test.
    if (psl == nullptr) psl = psl_builtin();
    if (psl == nullptr) {
        state.SkipWithError("libpsl has no list");
        return;
    }
    for (auto _ : state) {
        for (const std::string& host : Hosts()) {
            // The result points into the host string passed in, so there is nothing to free per
            // call.
            benchmark::DoNotOptimize(psl_registrable_domain(psl, host.c_str()));
        }
    }
    state.SetItemsProcessed(state.iterations() * Hosts().size());
    // A context loaded by psl_latest belongs to the caller, while the built-in one belongs to the
    // library; comparing the pointers frees only the former. psl_free takes a non-const pointer,
    // hence the cast.
    if (psl != psl_builtin()) psl_free(const_cast<psl_ctx_t*>(psl));
}
BENCHMARK(BM_TldPlusOne_Libpsl);
#endif

void BM_ParseUrl(benchmark::State& state) {
    // Called for its side effect: the list is in the singleton before the timed loop starts.
    LoadedTlds();
    for (auto _ : state) {
        for (const std::string& text : Urls()) {
            Orvex::URL url(text.c_str());
            benchmark::DoNotOptimize(url.IsValid());
        }
    }
    state.SetItemsProcessed(state.iterations() * Urls().size());
}
BENCHMARK(BM_ParseUrl);

// What one URL lookup does before it reaches a cache or the database.
void BM_ParseUrlPrefixesAndKeys(benchmark::State& state) {
    LoadedTlds();
    char normalised[Orvex::URL::kUrlBufferBytes];
    char candidate[Orvex::LcpParse::kLcpBufferBytes];
    size_t keys = 0;
    for (auto _ : state) {
        for (const std::string& text : Urls()) {
            Orvex::URL url(text.c_str());
            // A rejected URL adds no keys but still counts as an item below, which lowers
            // keys_per_url.
            if (!url.IsValid()) continue;
            url.GetHostAndPath(normalised, sizeof normalised);
            unsigned count = 0;
            Orvex::LcpParse lcp(normalised, kLcpLimit, count);
            // Each call overwrites candidate with the next prefix, so its key must be made before
            // the following call. Nothing is looked up and the loop never stops early, so this is
            // the full cost of a URL that no store answers.
            while (lcp.GetLcp(candidate)) {
                Orvex::Md5Key key;
                Orvex::md5_strtokey(candidate, strlen(candidate), &key);
                benchmark::DoNotOptimize(key);
                ++keys;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * Urls().size());
    // An average over all iterations: 32,768 keys after 2 iterations of 4,096 URLs gives 4.
    state.counters["keys_per_url"] =
        static_cast<double>(keys) / (static_cast<double>(state.iterations()) * Urls().size());
}
BENCHMARK(BM_ParseUrlPrefixesAndKeys);

}  // namespace

BENCHMARK_MAIN();

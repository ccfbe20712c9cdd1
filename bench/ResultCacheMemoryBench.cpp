// Each result cache filled to its cap with realistic answers, short and long texts, beside the
// representation it replaced (an icache with the bucket array of its record count, an entry
// allocated whole per answer, its own copy of every text, one lock for every call), in the same
// run. The old representation is filled with exactly as many answers as the cache held at its
// cap, so that both sides' lookups search tables of equal entry counts. Each fill prints the
// resident memory it added against the size setting ("resident/setting", aim at most 1.0), per
// entry ("bytes/entry"), the entries held, and its lookups per second of held entries; the ratios
// at the end set the lookups of the cache against those of the old representation (aim at least
// 0.9) and, for the file, app and phishing caches, 4 threads against 1 (aim at least 3). The IP
// geolocation and reputation caches, bounded by an entry count rather than a size, are filled
// to a count and show their memory per entry. With --benchmark_repetitions the ratios are of the
// medians.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ProcessMemory.h"
#include "RatioReporter.h"
#include "core/Configuration.h"
#include "core/CriticalSection.h"
#include "core/Md5.h"
#include "core/StringUtil.h"
#include "core/StripedRWSection.h"
#include "core/icache.h"
#include "engine/ResultCache.h"
#include "file/Md5FileCache.h"
#include "ip/IpDb.h"
#include "ip/IpResultCache.h"
#include "mobile/MobileCache.h"
#include "orvex/Url.h"
#include "phishing/PhishingCache.h"

namespace {

using Orvex::Md5Key;

constexpr uint16_t kTenMiB = 10;
constexpr uint16_t kOneMiB = 1;
constexpr uint64_t kBytesPerMiB = 1048576;
// A fill ends after this many adds in a row were refused: the cache is at its cap.
constexpr int kRefusalsAtCap = 2000;
constexpr size_t kLongTextChars = 127;

// A text of the given length naming n: the short ones come from a small set, as malware groups,
// brands and categories do; the long ones are each their own, the worst case for sharing.
std::string TextFor(const char* stem, int n, bool longText) {
    std::string text = stem + std::to_string(longText ? n : n % 300);
    if (longText) text.resize(kLongTextChars, 'x');
    return text;
}

// More than any cache here holds at its cap, with the refused adds that end a fill.
constexpr int kDigests = 300000;

// The digests of files named for 0, 1, 2, ...: as evenly spread as real ones, made once before
// any fill so that neither the fills nor the lookups time MD5.
const std::vector<std::string>& Digests() {
    static const std::vector<std::string> digests = [] {
        std::vector<std::string> made;
        for (int n = 0; n < kDigests; ++n) {
            const std::string name = "file" + std::to_string(n);
            char digest[33];
            Orvex::md5_string(name.data(), digest, name.size());
            made.push_back(digest);
        }
        return made;
    }();
    return digests;
}

const std::string& DigestOf(int n) {
    return Digests()[size_t(n) % Digests().size()];
}

std::string UrlOf(int n) {
    return "www.example" + std::to_string(n) + ".com/login";
}

Md5Key KeyOf(const std::string& text) {
    Md5Key key;
    Orvex::md5_strtokey(text.data(), text.size(), &key);
    return key;
}

Orvex::ConfigData Settings() {
    Orvex::ConfigData data;
    data.LogFile = "";
    data.LogLevel = 0;
    data.Md5CacheSizeMBytes = kTenMiB;
    data.PhishingCacheSizeMBytes = kTenMiB;
    data.AndroidCacheSizeMBytes = kOneMiB;
    data.IosCacheSizeMBytes = 0;
    return data;
}

// One cache filled with answers 0, 1, 2, ... and asked for them.
class Subject {
  public:
    virtual ~Subject() = default;
    virtual bool Add(int n) = 0;
    virtual bool Lookup(int n) = 0;
};

// ---- The caches as they are now ----------------------------------------------------------

class FileNow : public Subject {
  public:
    explicit FileNow(bool longText) : m_long(longText) {
        Orvex::Configuration::Instance().SetConfigParams(Settings());
        Orvex::Md5FileCache::Instance().Init();
    }
    ~FileNow() override { Orvex::Md5FileCache::Instance().Shutdown(); }
    bool Add(int n) override {
        const uint32_t before = Orvex::Md5FileCache::Instance().RecordCount();
        Orvex::Md5FileCache::Instance().Add(Verdict(n));
        return Orvex::Md5FileCache::Instance().RecordCount() > before;
    }
    bool Lookup(int n) override {
        Orvex::Md5FileInformation record;
        Orvex::SafeStrCopy(record.md5, DigestOf(n).c_str(), sizeof(record.md5));
        return Orvex::Md5FileCache::Instance().Lookup(&record);
    }
    Orvex::Md5FileInformation Verdict(int n) const {
        Orvex::Md5FileInformation record;
        Orvex::SafeStrCopy(record.md5, DigestOf(n).c_str(), sizeof(record.md5));
        Orvex::SafeStrCopy(record.det, "M", sizeof(record.det));
        Orvex::SafeStrCopy(record.malwaregroup, TextFor("Trojan.Win32.Agent.", n, m_long).c_str(),
                           sizeof(record.malwaregroup));
        record.detdate = 20260101;
        record.fseen = 20250101;
        record.filesize = 1000 + n;
        record.pccount = n;
        return record;
    }

  private:
    bool m_long;
};

class PhishingNow : public Subject {
  public:
    explicit PhishingNow(bool longText) : m_long(longText) {
        Orvex::Configuration::Instance().SetConfigParams(Settings());
        Orvex::PhishingCache::Instance().Init();
    }
    ~PhishingNow() override { Orvex::PhishingCache::Instance().Shutdown(); }
    bool Add(int n) override {
        Orvex::OrvexPhishing record;
        record.url = UrlOf(n);
        return Orvex::PhishingCache::Instance().Add(record, 80, TextFor("Brand", n, m_long));
    }
    bool Lookup(int n) override {
        int32_t score;
        std::string target;
        return Orvex::PhishingCache::Instance().Lookup(UrlOf(n), score, target);
    }

  private:
    bool m_long;
};

class UrlInfoNow : public Subject {
  public:
    UrlInfoNow() { m_cache.Create(kTenMiB); }
    bool Add(int n) override {
        Orvex::UrlInfo info;
        info.cats[0].catid = uint8_t(n);
        return m_cache.Store(KeyOf(UrlOf(n)), info, 0);
    }
    bool Lookup(int n) override {
        Orvex::UrlInfo info;
        return m_cache.Lookup(KeyOf(UrlOf(n)), &info);
    }

  private:
    Orvex::ResultCache<Orvex::UrlInfo> m_cache;
};

// An Android answer as the service gives them: package, names, categories, permissions.
Orvex::MobileAppInfo AndroidApp(int n, bool longText) {
    Orvex::MobileAppInfo app;
    app.id = app.packagename = "com.vendor" + std::to_string(n % 97) + ".app" + std::to_string(n);
    app.appname = TextFor("App name ", n, longText);
    app.reputation = "trusted";
    app.reputationtype = "goodware";
    app.lastreleasedate = "2026-11-02";
    app.timestamp = "2026-12-30T10:00:00Z";
    app.maturityrating = "Everyone";
    app.categories = {TextFor("Productivity", n, longText), "Tools"};
    app.androiddata = std::make_shared<Orvex::AndroidData>();
    app.androiddata->key = "";
    app.androiddata->googleplaydata.title = app.appname;
    app.androiddata->googleplaydata.category = "PRODUCTIVITY";
    app.androiddata->googleplaydata.downloadcounttext = "1,000,000+";
    for (int p = 0; p < 8; ++p)
        app.androiddata->requestedpermissions.push_back("android.permission.PERMISSION_" +
                                                        std::to_string((n + p) % 40));
    app.size = 1 << 20;
    return app;
}

class AndroidNow : public Subject {
  public:
    explicit AndroidNow(bool longText) : m_long(longText) {
        Orvex::Configuration::Instance().SetConfigParams(Settings());
        Orvex::MobileCache::Instance().Init();
    }
    ~AndroidNow() override { Orvex::MobileCache::Instance().Shutdown(); }
    bool Add(int n) override {
        Orvex::MobileAppInfo app = AndroidApp(n, m_long);
        Orvex::MobileCache::Instance().Add(app);
        return Lookup(n);
    }
    bool Lookup(int n) override {
        Orvex::MobileAppInfo record;
        record.id = "com.vendor" + std::to_string(n % 97) + ".app" + std::to_string(n);
        return Orvex::MobileCache::Instance().Lookup(&record, true);
    }

  private:
    bool m_long;
};

// The IP caches' entry count in these fills: the largest setting ("IpGeoCacheSize" and
// "IpRepCacheSize" are 16-bit counts).
constexpr uint32_t kIpEntries = 65535;

uint32_t AddressOf(int n) {
    return 0x01000000u + uint32_t(n) * 16u;
}

// A geolocation answer as the service gives them.
std::shared_ptr<Orvex::IpGeoData> GeoAnswer(int n, bool longText) {
    auto geo = std::make_shared<Orvex::IpGeoData>();
    geo->country = "US";
    geo->region = "North America";
    geo->state = "California";
    geo->city = TextFor("San Jose ", n, longText);
    geo->latitude = "37.3382";
    geo->longitude = "-121.8863";
    geo->organization = TextFor("Example Networks ", n, longText);
    geo->carrier = "Example Carrier";
    geo->tld = "com";
    geo->sld = "example";
    geo->expires = 0x7fffffff;
    geo->asn = uint32_t(64512 + n % 1000);
    return geo;
}

class IpGeoNow : public Subject {
  public:
    explicit IpGeoNow(bool longText) : m_long(longText) { m_cache.SetMax(kIpEntries); }
    bool Add(int n) override {
        if (m_cache.Count() >= kIpEntries) return false;
        m_cache.Add(AddressOf(n), GeoAnswer(n, m_long), 0);
        return true;
    }
    bool Lookup(int n) override { return m_cache.Get(AddressOf(n), 0) != nullptr; }

  private:
    bool m_long;
    Orvex::IpResultCache<Orvex::IpGeoData> m_cache;
};

class IpReputationNow : public Subject {
  public:
    explicit IpReputationNow(bool longText) : m_long(longText) { m_cache.SetMax(kIpEntries); }
    bool Add(int n) override {
        if (m_cache.Count() >= kIpEntries) return false;
        auto details = std::make_shared<Orvex::IpReputationData>();
        details->domain = TextFor("host.example", n, m_long);
        details->expires = 0x7fffffff;
        details->threat_count = n % 7;
        auto entry = std::make_shared<Orvex::CachedReputation>(details);
        entry->threatMask = 4;
        entry->reputation = 30;
        entry->expires = details->expires;
        m_cache.Add(AddressOf(n), entry, 0);
        return true;
    }
    bool Lookup(int n) override {
        // As a hit hands the answer to a host's record: through the thread's stripe.
        return m_cache.Read(AddressOf(n), 0, [this](const std::shared_ptr<Orvex::CachedReputation>&
                                                        cached) {
            m_record = cached->details.Get();
        });
    }

  private:
    bool m_long;
    Orvex::IpResultCache<Orvex::CachedReputation> m_cache;
    static thread_local std::shared_ptr<Orvex::IpReputationData> m_record;
};
thread_local std::shared_ptr<Orvex::IpReputationData> IpReputationNow::m_record;

// ---- The representation they replaced -----------------------------------------------------

// The record cap of the size setting and an icache with buckets for all of it.
icache* OldCache(uint16_t sizeMiB, uint32_t estimateBytes, icache_data_destructor destructor) {
    icache* cache = icache_create(Orvex::CacheRecordCount(sizeMiB, estimateBytes));
    if (cache) icache_set_data_destructor(cache, destructor);
    return cache;
}

struct OldFileEntry {
    std::string det;
    std::string malwaregroup;
    int64_t detdate = 0;
    int64_t fseen = 0;
    int64_t filesize = 0;
    int32_t pccount = 0;
};

class FileBefore : public Subject {
  public:
    explicit FileBefore(bool longText)
        : m_now(longText),
          m_cache(OldCache(kTenMiB, 4, [](void* e) { delete static_cast<OldFileEntry*>(e); })) {}
    ~FileBefore() override { icache_destroy(m_cache); }
    bool Add(int n) override {
        const Orvex::Md5FileInformation record = m_now.Verdict(n);
        Orvex::ScopedLock lock(&m_lock);
        if (icache_lookup_str(m_cache, record.md5)) return false;
        OldFileEntry* entry = new OldFileEntry{record.det,   record.malwaregroup, record.detdate,
                                               record.fseen, record.filesize,     record.pccount};
        if (icache_add_str(m_cache, record.md5, entry, 0) == 0) return true;
        delete entry;
        return false;
    }
    bool Lookup(int n) override {
        Orvex::Md5FileInformation record;
        Orvex::SafeStrCopy(record.md5, DigestOf(n).c_str(), sizeof(record.md5));
        Orvex::ScopedLock lock(&m_lock);
        const auto* entry =
            static_cast<const OldFileEntry*>(icache_lookup_str(m_cache, record.md5));
        if (!entry) return false;
        record.detdate = int32_t(entry->detdate);
        record.fseen = int32_t(entry->fseen);
        record.filesize = entry->filesize;
        record.pccount = entry->pccount;
        Orvex::SafeStrCopy(record.det, entry->det.c_str(), sizeof(record.det));
        Orvex::SafeStrCopy(record.malwaregroup, entry->malwaregroup.c_str(),
                           sizeof(record.malwaregroup));
        return true;
    }

  private:
    FileNow m_now;  // only for its verdicts: the same answers on both sides
    Orvex::CriticalSection m_lock;
    icache* m_cache;
};

struct OldPhishingEntry {
    std::string target;
    int32_t score = 0;
};

class PhishingBefore : public Subject {
  public:
    explicit PhishingBefore(bool longText)
        : m_long(longText),
          m_cache(
              OldCache(kTenMiB, 16, [](void* e) { delete static_cast<OldPhishingEntry*>(e); })) {}
    ~PhishingBefore() override { icache_destroy(m_cache); }
    bool Add(int n) override {
        const Md5Key key = KeyOf(UrlOf(n));
        Orvex::ScopedLock lock(&m_lock);
        if (icache_lookup(m_cache, &key)) return false;
        auto* entry = new OldPhishingEntry{TextFor("Brand", n, m_long), 80};
        if (icache_add(m_cache, &key, entry, 0) == 0) return true;
        delete entry;
        return false;
    }
    bool Lookup(int n) override {
        const Md5Key key = KeyOf(UrlOf(n));
        Orvex::ScopedLock lock(&m_lock);
        const auto* entry = static_cast<const OldPhishingEntry*>(icache_lookup(m_cache, &key));
        if (!entry) return false;
        std::string target = entry->target;
        benchmark::DoNotOptimize(target);
        return true;
    }

  private:
    bool m_long;
    Orvex::CriticalSection m_lock;
    icache* m_cache;
};

class UrlInfoBefore : public Subject {
  public:
    UrlInfoBefore() : m_cache(OldCache(kTenMiB, sizeof(Orvex::UrlInfo), free)) {}
    ~UrlInfoBefore() override { icache_destroy(m_cache); }
    bool Add(int n) override {
        const Md5Key key = KeyOf(UrlOf(n));
        Orvex::StripedWriteLocker lock(&m_lock);
        if (icache_lookup(m_cache, &key)) return false;
        auto* info = static_cast<Orvex::UrlInfo*>(malloc(sizeof(Orvex::UrlInfo)));
        *info = Orvex::UrlInfo();
        info->cats[0].catid = uint8_t(n);
        if (icache_add(m_cache, &key, info, 0) == 0) return true;
        free(info);
        return false;
    }
    bool Lookup(int n) override {
        const Md5Key key = KeyOf(UrlOf(n));
        Orvex::StripedReadLocker lock(&m_lock);
        bool expired;
        const auto* info = static_cast<const Orvex::UrlInfo*>(icache_peek(m_cache, &key, &expired));
        if (!info) return false;
        Orvex::UrlInfo out = *info;
        benchmark::DoNotOptimize(out);
        return true;
    }

  private:
    Orvex::StripedRWSection m_lock;
    icache* m_cache;
};

class AndroidBefore : public Subject {
  public:
    explicit AndroidBefore(bool longText)
        : m_long(longText), m_cache(OldCache(kOneMiB, 4, [](void* e) {
              delete static_cast<Orvex::MobileAppInfo*>(e);
          })) {}
    ~AndroidBefore() override { icache_destroy(m_cache); }
    bool Add(int n) override {
        auto* app = new Orvex::MobileAppInfo(AndroidApp(n, m_long));
        const Md5Key key = KeyOf(app->id);
        Orvex::ScopedLock lock(&m_lock);
        if (icache_lookup(m_cache, &key) || icache_add(m_cache, &key, app, 0) != 0) {
            delete app;
            return false;
        }
        return true;
    }
    bool Lookup(int n) override {
        Orvex::MobileAppInfo record;
        record.id = "com.vendor" + std::to_string(n % 97) + ".app" + std::to_string(n);
        const Md5Key key = KeyOf(record.id);
        Orvex::ScopedLock lock(&m_lock);
        const auto* stored = static_cast<const Orvex::MobileAppInfo*>(icache_lookup(m_cache, &key));
        if (!stored) return false;
        record = *stored;
        return true;
    }

  private:
    bool m_long;
    Orvex::CriticalSection m_lock;
    icache* m_cache;
};

// ---- The fills and the lookups ---------------------------------------------------------------

struct Fill {
    std::unique_ptr<Subject> subject;
    std::vector<int> held;  // the answers the cache took
    double residentBytes = 0;
};

Fill g_fill;
std::vector<int> g_held;
std::mutex g_fillLock;

long ResidentKiB() {
    malloc_trim(0);
    return OrvexBench::StatusKiB("VmRSS:");
}

// Fills a subject from make() until it refuses kRefusalsAtCap adds in a row or holds limit.
template <class Make>
void FillLocked(Make make, size_t limit) {
    g_fill = Fill();
    Digests();
    // Where the fill notes what it added: made and touched before the baseline, so that only the
    // cache's memory is measured.
    if (g_held.empty()) g_held.assign(kDigests, -1);
    limit = std::min(limit, g_held.size());
    const long before = ResidentKiB();
    g_fill.subject = make();
    int refusedInARow = 0;
    size_t count = 0;
    for (int n = 0; refusedInARow < kRefusalsAtCap && count < limit; ++n) {
        if (g_fill.subject->Add(n)) {
            g_held[count++] = n;
            refusedInARow = 0;
        } else {
            ++refusedInARow;
        }
    }
    g_fill.residentBytes = double(ResidentKiB() - before) * 1024;
    g_fill.held.assign(g_held.begin(), g_held.begin() + long(count));
}

template <class Make>
void FillWith(Make make) {
    std::lock_guard<std::mutex> lock(g_fillLock);
    FillLocked(make, g_held.empty() ? size_t(kDigests) : g_held.size());
}

// The old representation filled with as many answers as the cache (from makeNow) holds at its
// cap: the cache is filled first to count them, then emptied.
template <class MakeNow, class MakeBefore>
void FillAsMany(MakeNow makeNow, MakeBefore makeBefore) {
    std::lock_guard<std::mutex> lock(g_fillLock);
    FillLocked(makeNow, size_t(kDigests));
    const size_t held = g_fill.held.size();
    g_fill = Fill();
    FillLocked(makeBefore, held);
}

void Empty(const benchmark::State&) {
    std::lock_guard<std::mutex> lock(g_fillLock);
    g_fill = Fill();
    malloc_trim(0);
}

void BM_Lookup(benchmark::State& state, uint16_t sizeMiB) {
    Subject* subject = g_fill.subject.get();
    const std::vector<int>& held = g_fill.held;
    uint32_t x = 2463534242u + uint32_t(state.thread_index()) * 7919u;
    int64_t hits = 0;
    for (auto _ : state) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        hits += subject->Lookup(held[x % uint32_t(held.size())]);
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        state.counters["entries"] = double(held.size());
        // The IP caches have no size setting (0 here): an entry count bounds them.
        if (sizeMiB != 0)
            state.counters["resident/setting"] =
                g_fill.residentBytes / (double(sizeMiB) * double(kBytesPerMiB));
        if (!held.empty()) state.counters["bytes/entry"] = g_fill.residentBytes / double(held.size());
        state.counters["hit%"] = 100.0 * double(hits) / double(state.iterations());
    }
}

#define ORVEX_CACHE_ROWS(name, sizeMiB, fill) \
    BENCHMARK_CAPTURE(BM_Lookup, name, sizeMiB)  \
        ->Setup([](const benchmark::State&) { fill; }) \
        ->Teardown(Empty)                        \
        ->Threads(1)                             \
        ->Threads(4)                             \
        ->UseRealTime()
#define ORVEX_CACHE_BENCH(name, sizeMiB, make) \
    ORVEX_CACHE_ROWS(name, sizeMiB, FillWith([] { return make; }))
// The old representation beside the cache made by makeNow, at the cache's entry count.
#define ORVEX_BEFORE_BENCH(name, sizeMiB, makeNow, make) \
    ORVEX_CACHE_ROWS(name, sizeMiB, FillAsMany([] { return makeNow; }, [] { return make; }))

ORVEX_CACHE_BENCH(FileNowShort, kTenMiB, std::unique_ptr<Subject>(new FileNow(false)));
ORVEX_BEFORE_BENCH(FileBeforeShort, kTenMiB, std::unique_ptr<Subject>(new FileNow(false)),
                   std::unique_ptr<Subject>(new FileBefore(false)));
ORVEX_CACHE_BENCH(FileNowLong, kTenMiB, std::unique_ptr<Subject>(new FileNow(true)));
ORVEX_BEFORE_BENCH(FileBeforeLong, kTenMiB, std::unique_ptr<Subject>(new FileNow(true)),
                   std::unique_ptr<Subject>(new FileBefore(true)));
ORVEX_CACHE_BENCH(PhishingNowShort, kTenMiB, std::unique_ptr<Subject>(new PhishingNow(false)));
ORVEX_BEFORE_BENCH(PhishingBeforeShort, kTenMiB, std::unique_ptr<Subject>(new PhishingNow(false)),
                   std::unique_ptr<Subject>(new PhishingBefore(false)));
ORVEX_CACHE_BENCH(PhishingNowLong, kTenMiB, std::unique_ptr<Subject>(new PhishingNow(true)));
ORVEX_BEFORE_BENCH(PhishingBeforeLong, kTenMiB, std::unique_ptr<Subject>(new PhishingNow(true)),
                   std::unique_ptr<Subject>(new PhishingBefore(true)));
ORVEX_CACHE_BENCH(UrlInfoNow, kTenMiB, std::unique_ptr<Subject>(new UrlInfoNow()));
ORVEX_BEFORE_BENCH(UrlInfoBefore, kTenMiB, std::unique_ptr<Subject>(new UrlInfoNow()),
                   std::unique_ptr<Subject>(new UrlInfoBefore()));
ORVEX_CACHE_BENCH(AndroidNowShort, kOneMiB, std::unique_ptr<Subject>(new AndroidNow(false)));
ORVEX_BEFORE_BENCH(AndroidBeforeShort, kOneMiB, std::unique_ptr<Subject>(new AndroidNow(false)),
                   std::unique_ptr<Subject>(new AndroidBefore(false)));
ORVEX_CACHE_BENCH(AndroidNowLong, kOneMiB, std::unique_ptr<Subject>(new AndroidNow(true)));
ORVEX_BEFORE_BENCH(AndroidBeforeLong, kOneMiB, std::unique_ptr<Subject>(new AndroidNow(true)),
                   std::unique_ptr<Subject>(new AndroidBefore(true)));
ORVEX_CACHE_BENCH(IpGeoShort, 0, std::unique_ptr<Subject>(new IpGeoNow(false)));
ORVEX_CACHE_BENCH(IpGeoLong, 0, std::unique_ptr<Subject>(new IpGeoNow(true)));
ORVEX_CACHE_BENCH(IpReputationShort, 0, std::unique_ptr<Subject>(new IpReputationNow(false)));
ORVEX_CACHE_BENCH(IpReputationLong, 0, std::unique_ptr<Subject>(new IpReputationNow(true)));

std::vector<OrvexBench::Ratio> Ratios() {
    std::vector<OrvexBench::Ratio> ratios;
    const char* pairs[][2] = {{"FileNowShort", "FileBeforeShort"},
                              {"FileNowLong", "FileBeforeLong"},
                              {"PhishingNowShort", "PhishingBeforeShort"},
                              {"PhishingNowLong", "PhishingBeforeLong"},
                              {"UrlInfoNow", "UrlInfoBefore"},
                              {"AndroidNowShort", "AndroidBeforeShort"},
                              {"AndroidNowLong", "AndroidBeforeLong"}};
    for (const auto& pair : pairs) {
        const std::string now = std::string("BM_Lookup/") + pair[0] + "/real_time/threads:";
        const std::string before = std::string("BM_Lookup/") + pair[1] + "/real_time/threads:";
        ratios.push_back({std::string(pair[0]) + " lookups, now / before at equal entries, 1 thread",
                          now + "1", before + "1", "items_per_second", "", ">= 0.9"});
    }
    for (const char* now : {"FileNowShort", "PhishingNowShort", "AndroidNowShort", "UrlInfoNow"}) {
        const std::string name = std::string("BM_Lookup/") + now + "/real_time/threads:";
        const bool aimed = std::string(now) != "UrlInfoNow";
        ratios.push_back({std::string(now) + " hits, 4 threads / 1 thread", name + "4", name + "1",
                          "items_per_second", "", aimed ? ">= 3" : ""});
    }
    for (const char* ip : {"IpGeoShort", "IpReputationShort"}) {
        const std::string name = std::string("BM_Lookup/") + ip + "/real_time/threads:";
        ratios.push_back({std::string(ip) + " hits, 4 threads / 1 thread", name + "4", name + "1",
                          "items_per_second"});
    }
    return ratios;
}

}  // namespace

int main(int argc, char** argv) {
    return OrvexBench::RunWithRatios(argc, argv, Ratios());
}

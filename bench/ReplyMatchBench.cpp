// Every lookup family's batch answered in full by the service in one synchronous call, at 1,000
// and at 40,000 records: the time per record at 40,000 should stay within twice that at 1,000,
// since each reply item finds its records through an index rather than a scan of the batch. The
// service is the test-support fake on loopback; it hands back a reply made before the timing
// starts, its items in a shuffled order. Every result cache is off, so every call asks again.
// The CDB connection lookup has one request record; its batch is the related items of the reply.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "RatioReporter.h"
#include "orvex/CdbLookup.h"
#include "orvex/ConfigData.h"
#include "orvex/FileLookup.h"
#include "orvex/Frame.h"
#include "orvex/IpLookup.h"
#include "orvex/MobileLookup.h"
#include "orvex/Phishing.h"
#include "orvex/UrlLookup.h"
#include "tests/support/FakeCloudService.h"

namespace {

using OrvexTest::FakeCloudService;

constexpr int64_t kSmallBatch = 1000;
constexpr int64_t kLargeBatch = 40000;
// Addresses counted up from 20.0.0.0, all public.
constexpr uint32_t kFirstAddress = 20u << 24;

// The positions 0 to n-1 in a fixed shuffled order (xorshift, Fisher-Yates).
std::vector<size_t> Shuffled(size_t n) {
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    uint32_t x = 2463534242u;
    for (size_t i = n; i > 1; --i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        std::swap(order[i - 1], order[x % i]);
    }
    return order;
}

// {"status":200,"results":[item(i) for i in the shuffled order]}.
template <typename Item>
std::string ShuffledReply(size_t n, Item item) {
    std::string reply = "{\"status\":200,\"results\":[";
    bool first = true;
    for (size_t i : Shuffled(n)) {
        if (!first) reply += ',';
        first = false;
        reply += item(i);
    }
    return reply + "]}";
}

std::string Text(const char* format, size_t i) {
    char text[128];
    snprintf(text, sizeof(text), format, static_cast<unsigned long>(i));
    return text;
}

std::string UrlOf(size_t i) {
    return Text("host%lu.example.com/page", i);
}
std::string DigestOf(size_t i) {
    return Text("0123456789abcdef01234567%08lx", i);
}

// The library started for one family against the fake service, synchronous calls only, with
// every result cache off; the service answers the family's query with one canned reply.
class Library {
  public:
    Library(const char* path, const char* query, std::string reply,
            void (*enable)(Orvex::ConfigData&)) {
        const auto shared = std::make_shared<const std::string>(std::move(reply));
        m_service.On(path, query, [shared](const FakeCloudService::Request&) {
            return FakeCloudService::Reply(*shared);
        });
        Orvex::ConfigData data;
        data.LogFile = "";
        data.LogLevel = 0;
        data.OrvexServer = m_service.address();
        data.OrvexPort = m_service.FramedPort();
        data.ThreadPoolSize = 0;
        data.EnableUrl = data.EnableUrlDb = data.EnableIp = data.EnableIpDb = 0;
        data.EnableMd5 = data.EnablePhishing = data.EnableMobile = data.EnableCDB = 0;
        data.EnableZadurOzezo = 0;
        data.CloudLookups = 1;
        data.UrlCacheSizeMBytes = data.UrlRepCacheSizeMBytes = 0;
        data.IpRepCacheSize = data.IpGeoCacheSize = 0;
        data.Md5CacheSizeMBytes = data.PhishingCacheSizeMBytes = 0;
        data.AndroidCacheSizeMBytes = data.IosCacheSizeMBytes = 0;
        enable(data);
        Orvex::SetConfigurationData(&data);
        m_ok = Orvex::Initialize();
    }
    ~Library() {
        Orvex::Shutdown();
        Orvex::ConfigData defaults;
        defaults.LogFile = "";
        Orvex::SetConfigurationData(&defaults);
    }
    bool ok() const { return m_ok; }

  private:
    FakeCloudService m_service;
    bool m_ok = false;
};

// The calling thread's CPU time in nanoseconds. A synchronous lookup does all its work on that
// thread, so this is the library's share of a call, without the service's.
int64_t ThreadCpuNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Times lookup(records) over a fresh copy of the template records per call; answered(records)
// checks, outside the timing, that the service answered every record. items is the number of
// records a call answers (the records of the batch, unless a family says otherwise); the counter
// cpu_ns_per_record is the calling thread's CPU time per record.
template <typename Record, typename Lookup, typename Answered>
void RunBatch(benchmark::State& state, Library& library, const std::vector<Record>& fresh,
              Lookup lookup, Answered answered, size_t items = 0) {
    if (!library.ok()) {
        state.SkipWithError("the library did not start");
        return;
    }
    if (items == 0) items = fresh.size();
    std::vector<Record> records;
    int64_t cpuNanoseconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        records = fresh;
        state.ResumeTiming();
        const int64_t cpuBefore = ThreadCpuNanoseconds();
        lookup(records);
        cpuNanoseconds += ThreadCpuNanoseconds() - cpuBefore;
        state.PauseTiming();
        const bool ok = answered(records);
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("a record was not answered by the service");
            break;
        }
    }
    const int64_t done = state.iterations() * static_cast<int64_t>(items);
    state.SetItemsProcessed(done);
    if (done > 0) state.counters["cpu_ns_per_record"] = double(cpuNanoseconds) / double(done);
}

template <typename Record>
bool AllFromTheService(const std::vector<Record>& records) {
    for (const Record& record : records) {
        if (record.status != Orvex::StatusCloud) return false;
    }
    return true;
}

void EnableUrl(Orvex::ConfigData& data) {
    data.EnableUrl = 1;
}
void EnableIp(Orvex::ConfigData& data) {
    data.EnableIp = 1;
}
void EnablePhishing(Orvex::ConfigData& data) {
    data.EnablePhishing = 1;
}
void EnableMd5(Orvex::ConfigData& data) {
    data.EnableMd5 = 1;
}
void EnableMobile(Orvex::ConfigData& data) {
    data.EnableMobile = 1;
}
void EnableCdb(Orvex::ConfigData& data) {
    data.EnableCDB = 1;
    data.EnableUrl = 1;  // the URL lookup's host extraction
}

void BM_UrlInfo(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    Library library("1.0/url", "getinfo",
                    ShuffledReply(n,
                                  [](size_t i) {
                                      return "{\"url\":\"" + UrlOf(i) +
                                             "\",\"queries\":{\"getinfo\":{\"reputation\":70,"
                                             "\"cats\":[{\"catid\":7,\"conf\":90}]}}}";
                                  }),
                    &EnableUrl);
    std::vector<Orvex::UrlInfoRequest> fresh(n);
    for (size_t i = 0; i < n; ++i)
        snprintf(fresh[i].url, sizeof(fresh[i].url), "%s", UrlOf(i).c_str());
    RunBatch(
        state, library, fresh,
        [](std::vector<Orvex::UrlInfoRequest>& records) {
            Orvex::LookupUrlInfo(records.data(), static_cast<unsigned>(records.size()), nullptr);
        },
        &AllFromTheService<Orvex::UrlInfoRequest>);
}

void BM_UrlReputation(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    Library library("1.0/url", "getrepinfo",
                    ShuffledReply(n,
                                  [](size_t i) {
                                      return "{\"url\":\"" + UrlOf(i) +
                                             "\",\"queries\":{\"getrepinfo\":{\"reputation\":70,"
                                             "\"country\":\"US\",\"popularity\":3,\"age\":12,"
                                             "\"threathistory\":0}}}";
                                  }),
                    &EnableUrl);
    std::vector<Orvex::UrlReputationRequest> fresh(n);
    for (size_t i = 0; i < n; ++i)
        snprintf(fresh[i].url, sizeof(fresh[i].url), "%s", UrlOf(i).c_str());
    RunBatch(
        state, library, fresh,
        [](std::vector<Orvex::UrlReputationRequest>& records) {
            Orvex::LookupUrlReputation(records.data(), static_cast<unsigned>(records.size()),
                                       nullptr);
        },
        &AllFromTheService<Orvex::UrlReputationRequest>);
}

// An IP lookup whose "getinfo" or "getgeoinfo" reply answers every address.
void RunIp(benchmark::State& state, const char* query, const std::string& answer,
           bool (*lookup)(Orvex::IpInfo*, uint32_t, Orvex::IpLookupCallback)) {
    const size_t n = static_cast<size_t>(state.range(0));
    const std::string query_text = query;
    Library library("1.0/ip", query,
                    ShuffledReply(n,
                                  [&](size_t i) {
                                      return "{\"ip\":\"" + std::to_string(kFirstAddress + i) +
                                             "\",\"queries\":{\"" + query_text + "\":" + answer +
                                             "}}";
                                  }),
                    &EnableIp);
    std::vector<Orvex::IpInfo> fresh(n);
    for (size_t i = 0; i < n; ++i) fresh[i].ip = kFirstAddress + static_cast<uint32_t>(i);
    RunBatch(
        state, library, fresh,
        [lookup](std::vector<Orvex::IpInfo>& records) {
            lookup(records.data(), static_cast<uint32_t>(records.size()), nullptr);
        },
        &AllFromTheService<Orvex::IpInfo>);
}

void BM_IpThreat(benchmark::State& state) {
    RunIp(state, "getinfo", "{\"ip_status\":1,\"reputation\":20,\"threat_mask\":5}",
          &Orvex::GetIpThreatInfo);
}
void BM_IpReputation(benchmark::State& state) {
    RunIp(state, "getinfo",
          "{\"ip_status\":1,\"reputation\":20,\"threat_mask\":5,\"threat_count\":2,"
          "\"domain\":\"example.com\"}",
          &Orvex::GetIpReputationInfo);
}
void BM_IpGeo(benchmark::State& state) {
    RunIp(state, "getgeoinfo", "{\"country\":\"US\",\"city\":\"Springfield\",\"asn\":\"64500\"}",
          &Orvex::GetIpGeoInfo);
}

// A phishing step whose reply scores every URL.
void RunPhishing(benchmark::State& state, const char* query, bool withTicket,
                 void (*lookup)(std::vector<Orvex::OrvexPhishing>&)) {
    const size_t n = static_cast<size_t>(state.range(0));
    Library library("1.0/url", query,
                    ShuffledReply(n,
                                  [](size_t i) {
                                      return "{\"url\":\"" + UrlOf(i) +
                                             "\",\"queries\":{\"getphishscore\":{\"score\":80,"
                                             "\"target\":\"bank\"}}}";
                                  }),
                    &EnablePhishing);
    std::vector<Orvex::OrvexPhishing> fresh(n);
    for (size_t i = 0; i < n; ++i) fresh[i].url = UrlOf(i);
    if (withTicket && n > 0) fresh[0].ticket = "ticket-1";
    RunBatch(state, library, fresh, lookup, &AllFromTheService<Orvex::OrvexPhishing>);
}

void BM_PhishingScore(benchmark::State& state) {
    RunPhishing(state, "getphishscore", false, [](std::vector<Orvex::OrvexPhishing>& records) {
        Orvex::GetPhishScore(records.data(), static_cast<unsigned>(records.size()), nullptr);
    });
}
void BM_PhishingSubmit(benchmark::State& state) {
    RunPhishing(state, "submitphishquery", false, [](std::vector<Orvex::OrvexPhishing>& records) {
        Orvex::SubmitPhishQuery(records.data(), static_cast<unsigned>(records.size()), nullptr);
    });
}
void BM_PhishingPoll(benchmark::State& state) {
    RunPhishing(state, "getphishqueryresponse", true,
                [](std::vector<Orvex::OrvexPhishing>& records) {
                    Orvex::GetPhishQueryResponse(records.data(),
                                                 static_cast<unsigned>(records.size()), nullptr);
                });
}

void BM_File(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    Library library("1.0/file", "getinfo",
                    ShuffledReply(n,
                                  [](size_t i) {
                                      return "{\"queries\":{\"getinfo\":{\"md5\":\"" + DigestOf(i) +
                                             "\",\"det\":\"C\",\"pccount\":4}}}";
                                  }),
                    &EnableMd5);
    std::vector<Orvex::Md5FileInformation> fresh(n);
    for (size_t i = 0; i < n; ++i) {
        snprintf(fresh[i].md5, sizeof(fresh[i].md5), "%s", DigestOf(i).c_str());
    }
    RunBatch(
        state, library, fresh,
        [](std::vector<Orvex::Md5FileInformation>& records) {
            Orvex::GetMd5FileInfo(records.data(), static_cast<unsigned>(records.size()), nullptr);
        },
        &AllFromTheService<Orvex::Md5FileInformation>);
}

// App lookups of one platform: by package name or app id (byAltKey false), or on Android by
// alternate key, the reply then naming the package and echoing the key.
void RunMobile(benchmark::State& state, bool android, bool byAltKey) {
    const size_t n = static_cast<size_t>(state.range(0));
    Library library(
        "1.0/app", "getinfo",
        ShuffledReply(n,
                      [android, byAltKey](size_t i) {
                          std::string answer;
                          if (!android) {
                              answer = "\"appid\":\"" + Text("id%lu", i) + "\"";
                          } else if (byAltKey) {
                              answer = "\"packagename\":\"" + Text("com.real.a%lu", i) +
                                       "\",\"app\":\"" + Text("alt%lu", i) + ",android\"";
                          } else {
                              answer = "\"packagename\":\"" + Text("com.app.a%lu", i) + "\"";
                          }
                          return "{\"queries\":{\"getinfo\":{" + answer +
                                 ",\"reputation\":\"safe\"}}}";
                      }),
        &EnableMobile);
    std::vector<Orvex::MobileAppInfo> fresh(n);
    for (size_t i = 0; i < n; ++i) {
        if (!android) {
            fresh[i].id = Text("id%lu", i);
        } else if (byAltKey) {
            fresh[i].altkey = Text("alt%lu", i);
        } else {
            fresh[i].id = Text("com.app.a%lu", i);
        }
    }
    RunBatch(
        state, library, fresh,
        [android](std::vector<Orvex::MobileAppInfo>& records) {
            Orvex::GetMobileAppInfo(records.data(), static_cast<unsigned>(records.size()), android,
                                    nullptr);
        },
        &AllFromTheService<Orvex::MobileAppInfo>);
}

void BM_AndroidByKey(benchmark::State& state) {
    RunMobile(state, true, false);
}
void BM_AndroidByAltKey(benchmark::State& state) {
    RunMobile(state, true, true);
}
void BM_IosByKey(benchmark::State& state) {
    RunMobile(state, false, false);
}

// A URL connection lookup whose reply relates n domains to the URL, all at threat level 0.
void BM_CdbConnections(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    std::string items;
    for (size_t i = 0; i < n; ++i) {
        if (i != 0) items += ',';
        items += "{\"info\":{\"url\":\"" + Text("d%lu.example.com", i) +
                 "\",\"domain\":\"example.com\",\"reputation\":40}}";
    }
    Library library("1.0/cdb", "geturlconnections",
                    "{\"status\":200,\"results\":[{\"cdb\":\"example.com\",\"queries\":{"
                    "\"geturlconnections\":{\"section\":\"domain\",\"threat_levels\":[[" +
                        items + "],[],[],[],[]]}}}]}",
                    &EnableCdb);
    std::vector<Orvex::CdbConnectionRequest> fresh(1);
    fresh[0].item = "http://www.example.com/start";
    fresh[0].section = Orvex::CdbSection(1);
    fresh[0].threat_level = -1;
    fresh[0].limit = static_cast<uint32_t>(n);
    RunBatch(
        state, library, fresh,
        [](std::vector<Orvex::CdbConnectionRequest>& records) {
            Orvex::CdbLookupUrlConn(records.data(), nullptr);
        },
        [n](const std::vector<Orvex::CdbConnectionRequest>& records) {
            return records[0].status == Orvex::StatusCloud && records[0].results[0].size() == n;
        },
        n);  // one request record, n related items: the time per item is what is compared
}

struct Family {
    const char* name;
    void (*run)(benchmark::State&);
};
const Family kFamilies[] = {
    {"BM_UrlInfo", &BM_UrlInfo},
    {"BM_UrlReputation", &BM_UrlReputation},
    {"BM_IpThreat", &BM_IpThreat},
    {"BM_IpReputation", &BM_IpReputation},
    {"BM_IpGeo", &BM_IpGeo},
    {"BM_PhishingScore", &BM_PhishingScore},
    {"BM_PhishingSubmit", &BM_PhishingSubmit},
    {"BM_PhishingPoll", &BM_PhishingPoll},
    {"BM_File", &BM_File},
    {"BM_AndroidByKey", &BM_AndroidByKey},
    {"BM_AndroidByAltKey", &BM_AndroidByAltKey},
    {"BM_IosByKey", &BM_IosByKey},
    {"BM_CdbConnections", &BM_CdbConnections},
};

// Each family at both batch sizes, and the ratios of its time per record at the large batch to
// that at the small one: the wall time (read from the two runs' records per second) and the
// calling thread's CPU time, which a busy machine disturbs less.
std::vector<OrvexBench::Ratio> RegisterFamilies() {
    std::vector<OrvexBench::Ratio> ratios;
    for (const Family& family : kFamilies) {
        benchmark::RegisterBenchmark(family.name, family.run)
            ->Arg(kSmallBatch)
            ->Arg(kLargeBatch)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        const std::string name = family.name;
        const std::string small = name + "/" + std::to_string(kSmallBatch) + "/real_time";
        const std::string large = name + "/" + std::to_string(kLargeBatch) + "/real_time";
        ratios.push_back({name.substr(3) + ", time per record at 40,000 / at 1,000", small, large,
                          "items_per_second"});
        ratios.push_back({name.substr(3) + ", CPU time per record at 40,000 / at 1,000", large,
                          small, "cpu_ns_per_record"});
    }
    return ratios;
}

}  // namespace

int main(int argc, char** argv) {
    return OrvexBench::RunWithRatios(argc, argv, RegisterFamilies());
}

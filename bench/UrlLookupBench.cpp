// LookupUrlInfo end to end, per URL, with a callback: answered from the answer cache, and
// answered by the fake cloud service over the framed stream on loopback, each with worker
// threads and in event mode on SelectPoll; beside the thread mode's cache answers, the bare
// hand-off to a sleeping thread and back that a host waiting for each callback pays anyway. A cache
// answer costs the normalisation, the lookup prefixes and three local searches; a service answer
// adds the request, the exchange and the reply's parsing.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "RatioReporter.h"
#include "UrlAnswers.h"
#include "orvex/ConfigData.h"
#include "orvex/Frame.h"
#include "orvex/Poll.h"
#include "orvex/UrlLookup.h"
#include "tests/support/FakeCloudService.h"

namespace {

using OrvexTest::FakeCloudService;

enum class Mode { Threads, Event };
constexpr const char* kUrl = "www.example.com/news/today";

// Where a lookup's callback reports; the loop's thread or a worker calls it.
struct Completion {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    Orvex::SelectPoll* poll = nullptr;
};
Completion g_completion;

void OnLookup(Orvex::UrlInfoRequest*, unsigned) {
    {
        std::lock_guard<std::mutex> lock(g_completion.mutex);
        g_completion.finished = true;
    }
    if (g_completion.poll) g_completion.poll->Exit();
    g_completion.done.notify_one();
}

// The library started against the fake service in one mode.
class Library {
  public:
    Library(Mode mode, bool cache) : m_mode(mode) {
        m_service.On("1.0/url", "getinfo", OrvexBench::AnswerAllUrls);
        Orvex::ConfigData data;
        data.LogFile = "";
        data.LogLevel = 0;
        data.OrvexServer = m_service.address();
        data.OrvexPort = m_service.FramedPort();
        data.ThreadPoolSize = mode == Mode::Threads ? 2 : 0;
        data.EnableUrlDb = data.EnableIp = data.EnableMd5 = data.EnablePhishing = 0;
        data.EnableMobile = data.EnableCDB = data.EnableZadurOzezo = 0;
        data.UrlCacheSizeMBytes = cache ? 4 : 0;
        Orvex::SetConfigurationData(&data);
        if (mode == Mode::Event) {
            Orvex::SetPoller(&m_poll);
            g_completion.poll = &m_poll;
        }
        m_ok = Orvex::Initialize();
    }
    ~Library() {
        Orvex::Shutdown();
        g_completion.poll = nullptr;
        Orvex::ConfigData defaults;
        defaults.LogFile = "";
        Orvex::SetConfigurationData(&defaults);
    }
    bool ok() const { return m_ok; }

    // One lookup of url with a callback, waited for; true when it was answered (status 1 or 2).
    bool Lookup(const char* url) {
        Orvex::UrlInfoRequest record;
        strcpy(record.url, url);
        {
            std::lock_guard<std::mutex> lock(g_completion.mutex);
            g_completion.finished = false;
        }
        if (!Orvex::LookupUrlInfo(&record, 1, &OnLookup)) return false;
        if (m_mode == Mode::Event) {
            // A cache answer calls back inside LookupUrlInfo; a service answer on the loop.
            bool finished;
            {
                std::lock_guard<std::mutex> lock(g_completion.mutex);
                finished = g_completion.finished;
            }
            if (!finished) m_poll.EventLoop();
        } else {
            std::unique_lock<std::mutex> lock(g_completion.mutex);
            g_completion.done.wait(lock, [] { return g_completion.finished; });
        }
        return record.status == Orvex::StatusCloud || record.status == Orvex::StatusCache;
    }

  private:
    Mode m_mode;
    FakeCloudService m_service;
    Orvex::SelectPoll m_poll;
    bool m_ok = false;
};

void Run(benchmark::State& state, Mode mode, bool fromCache) {
    Library library(mode, fromCache);
    if (!library.ok() || !library.Lookup(kUrl)) {
        state.SkipWithError("the library did not answer");
        return;
    }
    for (auto _ : state) {
        if (!library.Lookup(kUrl)) {
            state.SkipWithError("a lookup failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_LookupUrlInfoFromCache_Threads(benchmark::State& state) {
    Run(state, Mode::Threads, true);
}
void BM_LookupUrlInfoFromCache_Event(benchmark::State& state) {
    Run(state, Mode::Event, true);
}
void BM_LookupUrlInfoFromService_Threads(benchmark::State& state) {
    Run(state, Mode::Threads, false);
}
void BM_LookupUrlInfoFromService_Event(benchmark::State& state) {
    Run(state, Mode::Event, false);
}

// What thread mode cannot avoid when the host waits for each callback: a job handed to a
// sleeping thread, which reports through the same completion as a lookup's callback.
void BM_BareHandOff(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable ready;
    bool job = false;
    bool stop = false;
    std::thread worker([&] {
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                ready.wait(lock, [&] { return job || stop; });
                if (stop) return;
                job = false;
            }
            OnLookup(nullptr, 0);
        }
    });
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> lock(g_completion.mutex);
            g_completion.finished = false;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            job = true;
        }
        ready.notify_one();
        std::unique_lock<std::mutex> lock(g_completion.mutex);
        g_completion.done.wait(lock, [] { return g_completion.finished; });
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    ready.notify_one();
    worker.join();
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_BareHandOff)->UseRealTime();
BENCHMARK(BM_LookupUrlInfoFromCache_Threads)->UseRealTime();
BENCHMARK(BM_LookupUrlInfoFromCache_Event)->UseRealTime();
BENCHMARK(BM_LookupUrlInfoFromService_Threads)->UseRealTime();
BENCHMARK(BM_LookupUrlInfoFromService_Event)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return OrvexBench::RunWithRatios(
        argc, argv,
        {
            {"from the cache, thread mode / event mode (per second)",
             "BM_LookupUrlInfoFromCache_Threads/real_time",
             "BM_LookupUrlInfoFromCache_Event/real_time", "items_per_second"},
            {"from the cache, thread mode / a bare hand-off to a sleeping thread and back "
             "(per second)",
             "BM_LookupUrlInfoFromCache_Threads/real_time", "BM_BareHandOff/real_time",
             "items_per_second"},
            {"from the service, thread mode / event mode (per second)",
             "BM_LookupUrlInfoFromService_Threads/real_time",
             "BM_LookupUrlInfoFromService_Event/real_time", "items_per_second"},
            {"event mode, from the service / from the cache (per second)",
             "BM_LookupUrlInfoFromService_Event/real_time",
             "BM_LookupUrlInfoFromCache_Event/real_time", "items_per_second"},
        });
}

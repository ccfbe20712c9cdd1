// The exported frame: configuration, start-up and shut-down of the core, the version, and the
// connection test.
#include <atomic>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Configuration.h"
#include "core/ModuleHooks.h"
#include "engine/FileTask.h"
#include "engine/Stats.h"
#include "engine/TaskManager.h"
#include "engine/Threadpool.h"
#include "file/Md5FileCache.h"
#include "ip/IpDb.h"
#include "mobile/MobileCache.h"
#include "net/TCPConnection.h"
#include "orvex/Frame.h"
#include "phishing/PhishingCache.h"
#include "tests/engine/EngineFixture.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"
#include "url/UrlCache.h"

namespace OrvexTest {
namespace {

// Guards g_updates, because the statistics loop calls CountUpdate on its own thread while the test
// thread polls Updates().
std::mutex g_updatesMutex;
// Never set back to zero, so a test takes the value first and compares with that: before + 1 means
// one new update, however many earlier tests counted.
int g_updates = 0;
void CountUpdate(const Orvex::StatsRequest&) {
    std::lock_guard<std::mutex> lock(g_updatesMutex);
    ++g_updates;
}
int Updates() {
    std::lock_guard<std::mutex> lock(g_updatesMutex);
    return g_updates;
}

// A background loop that submits lookups until the pool stops, as the database loops submit
// their downloads.
class SubmittingLoop : public Orvex::FileTask {
  public:
    // Keeps a share of outcome but only a plain pointer to the counter, so the counter must live
    // until the pool has stopped this loop. The test calls Shutdown before its counter goes out of
    // scope.
    SubmittingLoop(std::shared_ptr<PingOutcome> outcome, std::atomic<int>* submitted)
        : m_outcome(std::move(outcome)), m_submitted(submitted) {}
    bool Run() override {
        while (!ShouldCloseThread()) {
            Orvex::TaskManager::Instance().Submit(new PingTask(m_outcome, "background"));
            // Counted after Submit returns, so the number can trail the submitted tasks by one
            // while the loop runs. It is exact only once the thread has ended.
            ++*m_submitted;
            usleep(1000);
        }
        return true;
    }

  private:
    std::shared_ptr<PingOutcome> m_outcome;
    std::atomic<int>* m_submitted;
};

// Gives each test a fake service and a configuration that points at it. m_service is declared
// before m_config because the configuration is built from the service's address and port.
class FrameThreadedTest : public ::testing::Test {
  protected:
    FrameThreadedTest() : m_config(EngineConfig(m_service.address(), m_service.FramedPort())) {}
    // The body runs before the members are destroyed, so the library stops while the service and
    // the configuration still exist. Some tests have already called Shutdown and others never
    // called Initialize, so Shutdown must accept both.
    ~FrameThreadedTest() override {
        Orvex::Shutdown();
        Orvex::Stats::Instance().Initialize();
    }
    // A fresh copy of the base settings: no workers and no module switched on. Changes to it count
    // only after SetConfigurationData, which the tests call before Initialize.
    Orvex::ConfigData Config() const {
        return EngineConfig(m_service.address(), m_service.FramedPort());
    }

    FakeCloudService m_service;
    ScopedConfig m_config;
};

// The version can be asked for before Initialize, and starting the library does not change it.
TEST_F(FrameThreadedTest, VersionText) {
    EXPECT_STREQ("5.25.0.0", Orvex::OrvexVersion());
    ASSERT_TRUE(Orvex::Initialize());
    EXPECT_STREQ("5.25.0.0", Orvex::OrvexVersion());
}

TEST_F(FrameThreadedTest, EveryModuleOffStillStartsTheCore) {
    // Taken before Initialize, so threads that already exist drop out of the comparison.
    int before = ThreadCount();
    ASSERT_TRUE(Orvex::Initialize());
    EXPECT_TRUE(Orvex::Threadpool::Instance().IsRunning());
    // The task manager's pool holds two even with no worker thread, so this number is not the
    // worker count. Shutdown brings it back to zero.
    EXPECT_EQ(2u, Orvex::TaskManager::Instance().PoolSize());
    EXPECT_EQ(before, ThreadCount()) << "no worker, no background thread";
    Orvex::Shutdown();
    EXPECT_FALSE(Orvex::Threadpool::Instance().IsRunning());
    EXPECT_EQ(0u, Orvex::TaskManager::Instance().PoolSize());
}

TEST_F(FrameThreadedTest, StartAndStopRepeatedlyWithOtherPoolSizes) {
    int before = ThreadCount();
    // The order makes the pool shrink, vanish and grow again, so state left over from a larger or
    // an empty pool would show in the next round.
    for (uint8_t workers : {4, 0, 2, 0, 3}) {
        SCOPED_TRACE(int(workers));
        Orvex::ConfigData data = Config();
        data.ThreadPoolSize = workers;
        Orvex::SetConfigurationData(&data);
        ASSERT_TRUE(Orvex::Initialize());
        // A joined thread may still be listed for a moment (long enough to see under emulation).
        EXPECT_TRUE(OrvexTest::WaitFor([&] { return ThreadCount() == before + workers; }))
            << ThreadCount();
        EXPECT_EQ(workers, Orvex::Threadpool::Instance().GetThreadPoolSize());
        Orvex::Shutdown();
        // The baseline is taken once for all rounds. A thread left over from the round with 4
        // workers would make the round with 0 see before + 1, so each round has to come back to
        // the baseline.
        EXPECT_TRUE(OrvexTest::WaitFor([&] { return ThreadCount() == before; })) << ThreadCount();
    }
}

// Shutdown stops the threads before it drops the task manager's connections, so a background
// thread that submits work meanwhile never reaches a connection that is gone, and no task leaks.
TEST_F(FrameThreadedTest, BackgroundSubmissionsDuringShutdown) {
    m_service.On("1.0/test", "ping", PingAnswer);
    // Covers both a pool that has worker threads and one that has none.
    for (uint8_t workers : {2, 0}) {
        SCOPED_TRACE(int(workers));
        Orvex::ConfigData data = Config();
        data.ThreadPoolSize = workers;
        Orvex::SetConfigurationData(&data);
        ASSERT_TRUE(Orvex::Initialize());
        auto outcome = std::make_shared<PingOutcome>();
        std::atomic<int> submitted{0};
        ASSERT_TRUE(Orvex::Threadpool::Instance().AddBackgroundTask(
            new SubmittingLoop(outcome, &submitted)));
        // Waits until the loop has had five answers, so Shutdown meets submissions in full flow
        // and not a loop that has yet to begin.
        ASSERT_TRUE(outcome->WaitForCallbacks(5));
        Orvex::Shutdown();
        // Read after Shutdown, when the loop can no longer add to the counter. With 40 tasks
        // submitted, 40 must be destroyed; 39 would mean one leaked.
        EXPECT_EQ(submitted.load(), outcome->destroyed());
        // A task dropped during shut-down may be destroyed without its callback, so fewer
        // callbacks than submissions are allowed, but never more.
        EXPECT_LE(outcome->callbacks(), submitted.load());
    }
}

TEST_F(FrameThreadedTest, LookupsWorkAfterARestartWithAnotherPoolSize) {
    m_service.On("1.0/test", "ping", PingAnswer);
    for (uint8_t workers : {2, 0, 3}) {
        SCOPED_TRACE(int(workers));
        Orvex::ConfigData data = Config();
        data.ThreadPoolSize = workers;
        Orvex::SetConfigurationData(&data);
        ASSERT_TRUE(Orvex::Initialize());
        auto outcome = std::make_shared<PingOutcome>();
        for (int i = 0; i < 4; ++i) {
            Orvex::TaskManager::Instance().Submit(new PingTask(outcome, "x"));
        }
        // Waits for destruction and not for the callbacks, because a destroyed task can call back
        // no more. The count of 4 below is then final, and a task calling back twice would show as
        // 5.
        ASSERT_TRUE(outcome->WaitForDestroyed(4));
        EXPECT_EQ(4, outcome->callbacks());
        EXPECT_EQ(Orvex::StatusCloud, outcome->status());
        Orvex::Shutdown();
    }
}

TEST_F(FrameThreadedTest, NoDatabaseTaskWithoutWorkersButTheStatisticsLoopRuns) {
    m_service.On("1.0/url", "getscparams", [](const FakeCloudService::Request&) {
        return FakeCloudService::Reply(
            R"({"status":200,"results":[{"queries":{"getscparams":{"major":1}}}]})");
    });
    Orvex::ConfigData data = Config();
    data.ThreadPoolSize = 0;
    data.EnableUrl = data.EnableIp = 1;
    // Both databases are switched on, yet with a pool size of 0 neither may add a thread. The
    // count below therefore rises by one and not by more.
    data.EnableUrlDb = data.EnableIpDb = 1;
    data.EnableZadurOzezo = 1;
    Orvex::SetConfigurationData(&data);
    int before = ThreadCount();
    ASSERT_TRUE(Orvex::Initialize());
    EXPECT_EQ(before + 1, ThreadCount()) << "only the statistics loop";
    EXPECT_TRUE(m_service.WaitForRequests(1, kWaitMs));
    // Looks at the first request the service received, so a database request sent ahead of the
    // statistics exchange would fail here.
    EXPECT_EQ("getscparams", m_service.Requests().at(0).query);
}

// The host drives the library from its own loop, which is not even running here: the statistics
// exchange still completes, on its own thread, blocking.
TEST_F(FrameThreadedTest, StatisticsExchangeWorksBlockingWithAPollerSet) {
    m_service.On("1.0/url", "getscparams", [](const FakeCloudService::Request&) {
        return FakeCloudService::Reply(
            R"({"status":200,"results":[{"queries":{"getscparams":{"major":1}}}]})");
    });
    Orvex::SelectPoll poll;
    // The library now refers to a local object. The fixture's destructor runs after poll is gone,
    // so this test calls Shutdown itself.
    Orvex::SetPoller(&poll);
    Orvex::ConfigData data = Config();
    data.EnableZadurOzezo = 1;
    Orvex::SetConfigurationData(&data);
    int before = Updates();
    ASSERT_TRUE(Orvex::Initialize());
    Orvex::Stats::Instance().SetUpdateCallback(CountUpdate);
    // Polls every 10 ms for about kWaitMs in total, and stops early once the update is seen. If a
    // wait of 5000 ms were set, that would be 500 rounds.
    for (int i = 0; i < kWaitMs / 10 && Updates() == before; ++i) usleep(10000);
    EXPECT_EQ(before + 1, Updates());
    Orvex::Shutdown();
    EXPECT_FALSE(Orvex::TCPConnection::HasPoll()) << "Shutdown forgets the poller";
}

// Initialize is not called: the connection test needs only the configuration. The reachable case
// must open a connection without sending a request, hence the zero count at the end.
TEST_F(FrameThreadedTest, TestServerConnection) {
    const struct {
        const char* name;
        std::string server;
        uint16_t port;
        bool reachable;
    } cases[] = {
        {"open port", m_service.address(), m_service.FramedPort(), true},
        {"closed port", "127.0.0.1", ClosedPort(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Orvex::ConfigData data = EngineConfig(c.server, c.port);
        Orvex::SetConfigurationData(&data);
        EXPECT_EQ(c.reachable, Orvex::TestServerConnection());
    }
    EXPECT_EQ(0u, m_service.RequestCount()) << "nothing is sent";
}

TEST_F(FrameThreadedTest, TestServerConnectionOn443IsPlainAndBlocking) {
    FakeCloudService::Options options;
    // The test needs a listener on port 443 itself. Where the service could not open one, the test
    // is skipped with the reason.
    options.httpsPort = 443;
    FakeCloudService service(options);
    if (!service.HasHttp()) GTEST_SKIP() << service.HttpError();
    Orvex::SelectPoll poll;
    Orvex::SetPoller(&poll);  // not running: a connection following it would never finish
    Orvex::ConfigData data = EngineConfig(service.address(), 443);
    Orvex::SetConfigurationData(&data);
    EXPECT_TRUE(Orvex::TestServerConnection());
    // Takes the poller away before poll goes out of scope, as no Shutdown comes before that point.
    Orvex::SetPoller(nullptr);
    EXPECT_EQ(0u, service.RequestCount());
}

TEST_F(FrameThreadedTest, Configuration) {
    CapturedLog log(1);
    EXPECT_FALSE(Orvex::SetConfiguration(nullptr));
    TempDir dir;
    EXPECT_FALSE(Orvex::SetConfiguration(dir.File("missing.cfg").c_str()));
    EXPECT_TRUE(log.Contains("Cannot open file"));
    // A null pointer changes nothing: the server set by the fixture is still in force afterwards.
    Orvex::SetConfigurationData(nullptr);
    EXPECT_EQ(m_service.address(), Orvex::Configuration::Instance().GetServer());

    // A readable file replaces the server set before, which shows that SetConfiguration really
    // applies what it reads.
    std::string file = dir.Write("orvex.cfg", "OrvexServer = 192.0.2.7\nLogFile = stderr\n");
    EXPECT_TRUE(Orvex::SetConfiguration(file.c_str()));
    EXPECT_EQ("192.0.2.7", Orvex::Configuration::Instance().GetServer());
}

// The start-up hooks run in their order and Initialize stops at the first that fails: those
// before it have run, none after it has (the host then calls Shutdown).
std::vector<std::string> g_hookCalls;
// Leaves a trace before it fails, so the test can tell a hook that ran and failed from one that
// never ran.
bool FailingHook() {
    g_hookCalls.push_back("failing");
    return false;
}
// Reports success, so its entry in the list could only mean that Initialize went on past the
// failure.
bool RecordingHook() {
    g_hookCalls.push_back("later");
    return true;
}

TEST_F(FrameThreadedTest, InitializeStopsAtTheFirstHookThatFails) {
    // Places in Initialize's order: 0 the core, 1 URL, 2 IP, 3 apps, 4 files, 5 phishing, 6 CDB.
    constexpr size_t kFailing = 2;
    constexpr size_t kLater = 4;
    Orvex::ConfigData data = Config();
    data.EnableUrl = 1;
    data.EnablePhishing = 1;
    Orvex::SetConfigurationData(&data);
    g_hookCalls.clear();
    // ReplaceStartHook returns the hook it replaces. The hooks are global, so both are put back
    // right after Initialize, or later tests would start with the fakes.
    Orvex::StartHook failing = Orvex::ReplaceStartHook(kFailing, &FailingHook);
    Orvex::StartHook later = Orvex::ReplaceStartHook(kLater, &RecordingHook);
    EXPECT_FALSE(Orvex::Initialize());
    Orvex::ReplaceStartHook(kFailing, failing);
    Orvex::ReplaceStartHook(kLater, later);
    // Compares the whole list: the failing hook ran exactly once and the later one not at all.
    EXPECT_EQ(std::vector<std::string>{"failing"}, g_hookCalls);
    EXPECT_TRUE(Orvex::Threadpool::Instance().IsRunning()) << "the core started before";
    EXPECT_EQ(2u, Orvex::TaskManager::Instance().PoolSize());
    Orvex::UrlInfoRequest request;
    strcpy(request.url, "example.com/started");
    EXPECT_TRUE(Orvex::UrlCache::Instance().Add(&request, 0)) << "the URL module started before";
    EXPECT_EQ(1u, Orvex::UrlCache::Instance().GetCacheRecordCount());
    Orvex::OrvexPhishing phishing;
    phishing.url = "example.com/not-started";
    // The phishing module is enabled in the settings but its start hook was never reached, so its
    // cache takes no record and the count stays 0.
    Orvex::PhishingCache::Instance().Add(phishing, 5, "");
    EXPECT_EQ(0u, Orvex::PhishingCache::Instance().RecordCount()) << "phishing comes after";
    // Shutdown has to cope with a library that is only partly started, and empties the URL cache
    // that did start.
    Orvex::Shutdown();
    EXPECT_EQ(0u, Orvex::UrlCache::Instance().GetCacheRecordCount());
    EXPECT_FALSE(Orvex::Threadpool::Instance().IsRunning());
}

// The shut-down hooks read the settings when they run: a module switched off after Initialize
// is skipped by Shutdown, one left on is stopped. Each module is seen through its cache.
TEST_F(FrameThreadedTest, ShutdownSkipsAModuleSwitchedOffAfterInitialize) {
    struct Module {
        const char* name;
        // A pointer to member, so that one loop can switch any module's flag through
        // data.*module.enable.
        uint8_t Orvex::ConfigData::*enable;
        std::function<void()> add;  // one entry into the module's cache
        std::function<uint32_t()> count;
        std::function<void()> clear;  // what its shut-down would have done
    };
    const Module modules[] = {
        {"URL", &Orvex::ConfigData::EnableUrl,
         [] {
             Orvex::UrlInfoRequest request;
             strcpy(request.url, "example.com/a");
             Orvex::UrlCache::Instance().Add(&request, 0);
         },
         [] { return Orvex::UrlCache::Instance().GetCacheRecordCount(); },
         [] { Orvex::UrlCache::Instance().Clear(); }},
        {"IP", &Orvex::ConfigData::EnableIp,
         [] {
             Orvex::IpInfo record;
             record.ip = 0x08080808u;
             record.reputationdata = std::make_shared<Orvex::IpReputationData>();
             // The largest value the field can hold, so expiry cannot be the reason why the record
             // disappears.
             record.reputationdata->expires = std::numeric_limits<int32_t>::max();
             Orvex::IpDb::Instance().AddReputation(record);
         },
         [] { return static_cast<uint32_t>(Orvex::IpDb::Instance().ReputationCacheCount()); },
         [] { Orvex::IpDb::Instance().Shutdown(); }},
        {"files", &Orvex::ConfigData::EnableMd5,
         [] {
             Orvex::Md5FileInformation record;
             strcpy(record.md5, "0123456789abcdef0123456789abcdef");
             record.det[0] = 'C';
             Orvex::Md5FileCache::Instance().Add(record);
         },
         [] { return Orvex::Md5FileCache::Instance().RecordCount(); },
         [] { Orvex::Md5FileCache::Instance().Shutdown(); }},
        {"phishing", &Orvex::ConfigData::EnablePhishing,
         [] {
             Orvex::OrvexPhishing record;
             record.url = "example.com/a";
             Orvex::PhishingCache::Instance().Add(record, 5, "");
         },
         [] { return Orvex::PhishingCache::Instance().RecordCount(); },
         [] { Orvex::PhishingCache::Instance().Shutdown(); }},
        {"apps", &Orvex::ConfigData::EnableMobile,
         [] {
             Orvex::MobileAppInfo record;
             record.id = "app-1";
             Orvex::MobileCache::Instance().Add(record);
         },
         [] {
             // Counts by looking up the single app that add stores: found gives 1, not found gives
             // 0.
             Orvex::MobileAppInfo probe;
             probe.id = "app-1";
             return Orvex::MobileCache::Instance().Lookup(&probe, false) ? 1u : 0u;
         },
         [] { Orvex::MobileCache::Instance().Shutdown(); }},
    };
    for (const Module& module : modules) {
        for (bool switchedOff : {false, true}) {
            SCOPED_TRACE(std::string(module.name) + (switchedOff ? " switched off" : " left on"));
            Orvex::ConfigData data = Config();
            data.*module.enable = 1;
            Orvex::SetConfigurationData(&data);
            ASSERT_TRUE(Orvex::Initialize());
            module.add();
            // Exactly 1 also proves that the cache was empty at the start, so an entry left by an
            // earlier round would stop the test here.
            ASSERT_EQ(1u, module.count());
            if (switchedOff) {
                // Changed only after Initialize, so the module is running while the settings say
                // it is off.
                data.*module.enable = 0;
                Orvex::SetConfigurationData(&data);
            }
            Orvex::Shutdown();
            // For the URL module left on, the count goes from 1 to 0; switched off before
            // Shutdown, it stays at 1 because its hook did nothing.
            EXPECT_EQ(switchedOff ? 1u : 0u, module.count());
            // Removes the entry that a skipped shut-down leaves behind. The caches are shared by
            // the whole process, and other tests count their records from zero.
            module.clear();
        }
    }
}

}  // namespace
}  // namespace OrvexTest

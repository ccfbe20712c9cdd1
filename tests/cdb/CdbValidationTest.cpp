// What the eight exported CDB functions accept: the threat-level and section tables, the item
// tests of every kind, the module switch and null requests. A refused request gets status 6 with
// nothing sent and no callback; an accepted one is asked (the service knows nothing: status 5).
#include <gtest/gtest.h>

#include <climits>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/TaskManager.h"
#include "tests/cdb/CdbLookupFixture.h"
#include "tests/support/WaitFor.h"

namespace OrvexTest {
namespace {

using Orvex::CdbConnectionRequest;
using ConnectionLookup = bool (*)(CdbConnectionRequest*, Orvex::CdbConnectionCallback);

class CdbValidationTest : public ::testing::Test {
  protected:
    CdbValidationTest() : m_service(FramedOnly()), m_cdb(m_service) {}
    void SetUp() override {
        CallbackLog::Instance().Clear();
        LookupCounters::Take();
    }

    Orvex::ConfigData Config(bool cdb = true) const {
        Orvex::ConfigData data = EngineConfig(m_service.address(), m_service.FramedPort());
        data.EnableCDB = cdb ? 1 : 0;
        return data;
    }

    // Runs lookup on request synchronously: whether it was refused as invalid (status 6, false,
    // nothing sent) or asked (status 5 from the empty reply, true, one request).
    template <typename Request, typename Callback>
    void Expect(bool (*lookup)(Request*, Callback), Request& request, bool valid,
                const std::string& name) {
        size_t before = m_service.RequestCount();
        request.status = Orvex::StatusCloud;  // left from an earlier lookup
        bool result = lookup(&request, nullptr);
        EXPECT_EQ(result, valid) << name;
        EXPECT_EQ(request.status, valid ? Orvex::StatusNoResult : Orvex::StatusInvalid) << name;
        EXPECT_EQ(m_service.RequestCount() - before, valid ? 1u : 0u) << name;
    }

    FakeCloudService m_service;
    FakeCdbService m_cdb;
};

TEST(CdbThreatLevelTest, FromAnyToFour) {
    const struct {
        int32_t level;
        bool valid;
    } cases[] = {{INT32_MIN, false}, {-2, false}, {-1, true}, {0, true},  {1, true},
                 {2, true},          {3, true},   {4, true},  {5, false}, {INT32_MAX, false}};
    for (const auto& c : cases) EXPECT_EQ(Orvex::IsValidThreatLevel(c.level), c.valid) << c.level;
}

TEST_F(CdbValidationTest, UrlStatistics) {
    LookupModeRun run(LookupMode::Sync, Config());
    const struct {
        std::string url;
        bool valid;
        std::string host;  // afterwards
    } cases[] = {
        {"http://www.example.com/a", true, "example.com"},
        {"abc.test/x", true, "abc.test"},
        {"[broken", false, "kept"},
        {"", false, "kept"},
    };
    for (const auto& c : cases) {
        Orvex::CdbUrlStatsRequest request;
        SetText(request.url, c.url);
        request.host = "kept";
        Expect(&Orvex::CdbLookupUrlStats, request, c.valid, c.url);
        EXPECT_EQ(request.host, c.host) << c.url;
    }
    Orvex::CdbUrlStatsRequest unterminated;
    memset(unterminated.url, 'a', sizeof(unterminated.url));
    Expect(&Orvex::CdbLookupUrlStats, unterminated, false, "unterminated");
}

// Private and loopback addresses by the number the text stands for, so 127.1.2.3 is refused
// although it does not start with 127.0.0.
const struct {
    const char* ip;
    bool valid;
} kAddressCases[] = {
    {"8.8.8.8", true},
    {"172.32.0.1", true},
    {"11.0.0.1", true},
    {"10.1.2.3", false},
    {"127.0.0.5", false},
    {"127.1.2.3", false},
    {"0.1.2.3", false},
    {"172.16.0.1", false},
    {"172.31.255.255", false},
    {"192.168.1.1", false},
    {"300.1.1.1", false},
    {"1.2.3", false},
    {"", false},
    {"abc", false},
    {"010.1.2.3", false},
};

TEST_F(CdbValidationTest, IpStatistics) {
    LookupModeRun run(LookupMode::Sync, Config());
    for (const auto& c : kAddressCases) {
        Orvex::CdbIpStatsRequest request;
        SetText(request.ip, c.ip);
        Expect(&Orvex::CdbLookupIpStats, request, c.valid, c.ip);
    }
    Orvex::CdbIpStatsRequest unterminated;
    memcpy(unterminated.ip, "8.8.8.8.8.8.8.8.", sizeof(unterminated.ip));
    Expect(&Orvex::CdbLookupIpStats, unterminated, false, "unterminated");
}

TEST_F(CdbValidationTest, AppAndFileStatistics) {
    LookupModeRun run(LookupMode::Sync, Config());
    for (const std::string& item : {std::string(""), std::string("x")}) {
        Orvex::CdbAppStatsRequest app;
        app.item = item;
        Expect(&Orvex::CdbLookupAppStats, app, !item.empty(), "app " + item);
        Orvex::CdbFileStatsRequest file;
        file.item = item;
        Expect(&Orvex::CdbLookupFileStats, file, !item.empty(), "file " + item);
    }
}

struct ConnectionKind {
    const char* name;
    ConnectionLookup lookup;
    const char* item;  // a valid one
    std::vector<int32_t> accepted;
};

const ConnectionKind kConnectionKinds[] = {
    {"url", &Orvex::CdbLookupUrlConn, "http://example.com/a", {0, 1, 2, 3, 4}},
    {"ip", &Orvex::CdbLookupIpConn, "8.8.8.8", {0, 4, 5}},
    {"app", &Orvex::CdbLookupAppConn, "com.example", {1, 5}},
    {"file", &Orvex::CdbLookupFileConn, "0123abcd", {1, 4, 5}},
};

TEST_F(CdbValidationTest, ConnectionSections) {
    LookupModeRun run(LookupMode::Sync, Config());
    for (const ConnectionKind& kind : kConnectionKinds) {
        for (int32_t section = -1; section <= 9; ++section) {
            const bool known = section >= 0 && section <= 5;
            bool accepted = !known;  // a number outside 0 to 5 is sent as an empty section
            for (int32_t a : kind.accepted) accepted = accepted || a == section;
            CdbConnectionRequest request;
            request.item = kind.item;
            request.section = static_cast<Orvex::CdbSection>(section);
            request.threat_level = -1;
            Expect(kind.lookup, request, accepted,
                   std::string(kind.name) + " section " + std::to_string(section));
        }
    }
}

TEST_F(CdbValidationTest, ConnectionThreatLevels) {
    LookupModeRun run(LookupMode::Sync, Config());
    for (const ConnectionKind& kind : kConnectionKinds) {
        for (int32_t level : {INT32_MIN, -2, -1, 0, 4, 5, INT32_MAX}) {
            CdbConnectionRequest request;
            request.item = kind.item;
            request.section = static_cast<Orvex::CdbSection>(kind.accepted[0]);
            request.threat_level = level;
            Expect(kind.lookup, request, Orvex::IsValidThreatLevel(level),
                   std::string(kind.name) + " level " + std::to_string(level));
        }
    }
}

TEST_F(CdbValidationTest, ConnectionItems) {
    LookupModeRun run(LookupMode::Sync, Config());
    for (const auto& c : kAddressCases) {
        CdbConnectionRequest request;
        request.item = c.ip;
        request.section = Orvex::CdbIpClassC;
        Expect(&Orvex::CdbLookupIpConn, request, c.valid, std::string("ip ") + c.ip);
    }
    const struct {
        const char* name;
        ConnectionLookup lookup;
        std::string item;
        Orvex::CdbSection section;
        bool valid;
    } cases[] = {
        {"url broken", &Orvex::CdbLookupUrlConn, "[broken", Orvex::CdbDomain, false},
        {"url empty", &Orvex::CdbLookupUrlConn, "", Orvex::CdbDomain, false},
        {"app empty", &Orvex::CdbLookupAppConn, "", Orvex::CdbDomain, false},
        {"file empty", &Orvex::CdbLookupFileConn, "", Orvex::CdbDomain, false},
        {"app named", &Orvex::CdbLookupAppConn, "a", Orvex::CdbDomain, true},
        {"file named", &Orvex::CdbLookupFileConn, "a", Orvex::CdbDomain, true},
    };
    for (const auto& c : cases) {
        CdbConnectionRequest request;
        request.item = c.item;
        request.section = c.section;
        request.host = "kept";
        Expect(c.lookup, request, c.valid, c.name);
        if (!c.valid) {
            EXPECT_EQ(request.host, "kept") << c.name;
        }
    }
}

TEST_F(CdbValidationTest, InvalidRequestsAreNotCalledBackOrCounted) {
    LookupModeRun run(LookupMode::Threaded, Config());
    Orvex::CdbIpStatsRequest ip;
    SetText(ip.ip, "192.168.0.1");
    EXPECT_FALSE(Orvex::CdbLookupIpStats(&ip, &RecordOneCallback<Orvex::CdbIpStatsRequest>));
    CdbConnectionRequest connection;
    connection.item = "com.example";
    connection.section = Orvex::CdbApp;
    EXPECT_FALSE(Orvex::CdbLookupAppConn(&connection, &RecordOneCallback<CdbConnectionRequest>));
    run.Stop();
    EXPECT_EQ(ip.status, Orvex::StatusInvalid);
    EXPECT_EQ(connection.status, Orvex::StatusInvalid);
    EXPECT_EQ(CallbackLog::Instance().Calls(&ip), 0);
    EXPECT_EQ(CallbackLog::Instance().Calls(&connection), 0);
    LookupCounters counters = LookupCounters::Take();
    EXPECT_EQ(counters[LookupCounters::kCdbIp] + counters[LookupCounters::kCdbConnection] +
                  counters[LookupCounters::kNet],
              0);
    EXPECT_EQ(m_service.RequestCount(), 0u);
}

TEST_F(CdbValidationTest, NullRequestsAndTheModuleOff) {
    for (bool cdb : {true, false}) {
        SCOPED_TRACE(cdb ? "on" : "off");
        LookupModeRun run(LookupMode::Sync, Config(cdb));
        Orvex::CdbUrlStatsRequest url;
        SetText(url.url, "example.com/a");
        Orvex::CdbIpStatsRequest ip;
        SetText(ip.ip, "8.8.8.8");
        Orvex::CdbAppStatsRequest app;
        app.item = "a";
        Orvex::CdbFileStatsRequest file;
        file.item = "f";
        url.status = ip.status = app.status = file.status = Orvex::StatusRtu;
        if (!cdb) {
            EXPECT_FALSE(Orvex::CdbLookupUrlStats(&url, nullptr));
            EXPECT_FALSE(Orvex::CdbLookupIpStats(&ip, nullptr));
            EXPECT_FALSE(Orvex::CdbLookupAppStats(&app, nullptr));
            EXPECT_FALSE(Orvex::CdbLookupFileStats(&file, nullptr));
            EXPECT_EQ(url.host, "");
        }
        EXPECT_FALSE(Orvex::CdbLookupUrlStats(nullptr, nullptr));
        EXPECT_FALSE(Orvex::CdbLookupIpStats(nullptr, nullptr));
        EXPECT_FALSE(Orvex::CdbLookupAppStats(nullptr, nullptr));
        EXPECT_FALSE(Orvex::CdbLookupFileStats(nullptr, nullptr));
        for (const ConnectionKind& kind : kConnectionKinds) {
            EXPECT_FALSE(kind.lookup(nullptr, nullptr)) << kind.name;
            if (cdb) continue;
            CdbConnectionRequest request;
            request.item = kind.item;
            request.section = static_cast<Orvex::CdbSection>(kind.accepted[0]);
            request.status = Orvex::StatusRtu;
            EXPECT_FALSE(kind.lookup(&request, nullptr)) << kind.name;
            EXPECT_EQ(request.status, Orvex::StatusRtu) << kind.name;
            EXPECT_EQ(request.host, "") << kind.name;
        }
        for (int32_t status : {url.status, ip.status, app.status, file.status}) {
            EXPECT_EQ(status, Orvex::StatusRtu);
        }
    }
    EXPECT_EQ(m_service.RequestCount(), 0u);
}

// Host threads hold every pooled connection while the service keeps their replies back; a
// synchronous lookup made meanwhile finds no free connection, returns false and tells so in its
// status instead of leaving it pending.
TEST_F(CdbValidationTest, ASynchronousLookupFailsWhileThreadedHostsHoldEveryConnection) {
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    int held = 0;  // REQUIRES: mutex
    m_service.On(FakeCdbService::kPath, "getfilestats", [&](const FakeCloudService::Request&) {
        std::unique_lock<std::mutex> lock(mutex);
        ++held;
        released.wait(lock, [&] { return open; });
        return FakeCloudService::Reply(R"({"status":200,"results":[]})");
    });
    Orvex::ConfigData data = Config();
    data.RcvTimeout = 60;  // the held replies come when the test says so, never by a time-out
    LookupModeRun run(LookupMode::Sync, data);
    const uint32_t pool = Orvex::TaskManager::Instance().PoolSize();
    std::vector<Orvex::CdbFileStatsRequest> holders(pool);
    std::vector<std::thread> threads;
    for (Orvex::CdbFileStatsRequest& holder : holders) {
        holder.item = "held";
        threads.emplace_back([&holder] { Orvex::CdbLookupFileStats(&holder, nullptr); });
    }
    EXPECT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return held == static_cast<int>(pool);
    }));

    Orvex::CdbAppStatsRequest stats;
    stats.item = "com.example";
    stats.status = Orvex::StatusCloud;  // left from an earlier lookup
    EXPECT_FALSE(Orvex::CdbLookupAppStats(&stats, nullptr));
    CdbConnectionRequest connection;
    connection.item = "com.example";
    connection.section = Orvex::CdbDomain;
    EXPECT_FALSE(Orvex::CdbLookupAppConn(&connection, nullptr));
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
    }
    released.notify_all();
    for (std::thread& thread : threads) thread.join();
    run.Stop();

    EXPECT_EQ(stats.status, Orvex::StatusFailed);
    EXPECT_EQ(connection.status, Orvex::StatusFailed);
    for (const Orvex::CdbFileStatsRequest& holder : holders) {
        EXPECT_EQ(holder.status, Orvex::StatusNoResult);
    }
    LookupCounters counters = LookupCounters::Take();
    EXPECT_EQ(counters[LookupCounters::kCdbApp] + counters[LookupCounters::kCdbConnection], 0);
}

}  // namespace
}  // namespace OrvexTest

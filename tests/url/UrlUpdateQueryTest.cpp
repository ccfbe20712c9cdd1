#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/DbUpdate.h"
#include "engine/TaskManager.h"
#include "orvex/Frame.h"
#include "tests/engine/EngineFixture.h"
#include "tests/engine/UpdateQueryFixture.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/FakeCloudService.h"
#include "url/UrlUpdateQuery.h"
#include "url/UrlUpdateTask.h"

namespace OrvexTest {
namespace {

using Orvex::DbUpdate;
using Orvex::UpdateData;
using Orvex::UrlUpdateQuery;
using Orvex::UrlUpdateTask;

class UrlUpdateQueryTest : public ::testing::Test {
  protected:
    UrlUpdateQueryTest() : m_config(Config(m_service)) { EXPECT_TRUE(Orvex::Initialize()); }
    ~UrlUpdateQueryTest() override { Orvex::Shutdown(); }

    static Orvex::ConfigData Config(const FakeCloudService& service) {
        Orvex::ConfigData data = EngineConfig(service.address(), service.FramedPort());
        data.UrlDatabaseType = 5;
        return data;
    }

    void Answer(const std::string& reply) {
        m_service.On("1.0/localdb", "geturlfile",
                     [reply](const FakeCloudService::Request&) { return reply; });
    }

    DbUpdate Ask(int32_t major = 0, int32_t minor = 0, int32_t update = 0) {
        return RunUpdateQuery<UrlUpdateTask>(major, minor, update);
    }

    FakeCloudService m_service;
    ScopedConfig m_config;
};

TEST_F(UrlUpdateQueryTest, RequestNamesTypeAndVersion) {
    Answer(R"({"status":200,"results":[]})");
    Ask(3, 12, 7);
    Ask();
    ASSERT_EQ(2u, m_service.RequestCount());
    FakeCloudService::Request request = m_service.Requests()[0];
    EXPECT_EQ("1.0/localdb", request.path);
    EXPECT_EQ(R"({"localdbs":["5|3|12|7"],"queries":["geturlfile"],"oemid":"oem-secret",)"
              R"("deviceid":"device-secret","uid":"uid-secret","nocache":1})",
              request.body);
    EXPECT_EQ(nullptr, request.Member("requestid"));
    EXPECT_NE(std::string::npos, m_service.Requests()[1].body.find(R"("localdbs":["5|0|0|0"])"));
}

// A URL answer's item: no database id.
UpdateItem Item(const std::string& name, const std::string& md5, const std::string& location,
                const std::string& newMd5, int32_t order) {
    return UpdateItem{name, md5, location, order, -1, newMd5};
}

TEST_F(UrlUpdateQueryTest, ReplyTable) {
    const std::string upper = "0123456789ABCDEF0123456789ABCDEF";
    const std::string lower = "0123456789abcdef0123456789abcdef";
    const std::string other = "fedcba9876543210fedcba9876543210";
    const std::string wrap = R"({"status":200,"results":[{"queries":{"geturlfile":)";
    struct Case {
        const char* name;
        std::string reply;
        Orvex::LookupStatus status;
        std::vector<UpdateItem> files;
        std::vector<UpdateItem> rtus;
    };
    const Case cases[] = {
        {"two patch parts, upper-case sums lower-cased",
         wrap + R"({"new_md5":")" + upper + R"(","files":[)" +
             R"({"order":2,"name":"part_ovdb_5.101.db","md5":")" + upper +
             R"(","location":"http://h/part_ovdb_5.101.db"},)" +
             R"({"order":1,"name":"part_ovdb_5.102.db","md5":")" + other +
             R"(","location":"http://h/part_ovdb_5.102.db"}]}}}]})",
         Orvex::StatusCloud,
         {Item("part_ovdb_5.101.db", lower, "http://h/part_ovdb_5.101.db", lower, 2),
          Item("part_ovdb_5.102.db", other, "http://h/part_ovdb_5.102.db", lower, 1)},
         {}},
        {"RTU items sorted by order, named by the location's last segment",
         wrap + R"({"url_updates":[)" +
             R"({"order":3,"contentlocation":"https://u.example.com/rtu/url_3.txt?x=1",)" +
             R"("contentchecksum":")" + upper + R"("},)" +
             R"({"order":1,"contentlocation":"url_1.txt","contentchecksum":")" + other + R"("},)" +
             R"({"order":2,"contentlocation":"http://h/url_2.txt"}]}}}]})",
         Orvex::StatusCloud,
         {},
         {Item("", other, "url_1.txt", "", 1), Item("url_2.txt", "", "http://h/url_2.txt", "", 2),
          Item("url_3.txt", lower, "https://u.example.com/rtu/url_3.txt?x=1", "", 3)}},
        {"neither files nor RTU items", wrap + R"({}}}]})", Orvex::StatusCloud, {}, {}},
        {"missing members and members of other types",
         wrap + R"({"files":[{},{"order":"7","name":5,"md5":null,"location":[]},3]}}}]})",
         Orvex::StatusCloud,
         {Item("", "", "", "", 0), Item("", "", "", "", 0), Item("", "", "", "", 0)},
         {}},
        {"no results", R"({"status":200})", Orvex::StatusPending, {}, {}},
        {"empty results", R"({"status":200,"results":[]})", Orvex::StatusPending, {}, {}},
        {"no queries", R"({"status":200,"results":[{}]})", Orvex::StatusPending, {}, {}},
        {"no geturlfile",
         R"({"status":200,"results":[{"queries":{"getinfo":{}}}]})",
         Orvex::StatusPending,
         {},
         {}},
        {"geturlfile not an object",
         R"({"status":200,"results":[{"queries":{"geturlfile":1}}]})",
         Orvex::StatusPending,
         {},
         {}},
        {"status 500", R"({"status":500,"results":[]})", Orvex::StatusFailed, {}, {}},
        {"not JSON", "nonsense", Orvex::StatusFailed, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Answer(c.reply);
        DbUpdate update = Ask(5, 100, 0);
        EXPECT_EQ(c.status, update.status);
        EXPECT_EQ(c.files, ItemsOf(update.files));
        EXPECT_EQ(c.rtus, ItemsOf(update.rtus));
    }
}

TEST_F(UrlUpdateQueryTest, TheReplyIsReadWithItsTraceLine) {
    Answer(R"({"status":200,"results":[{"queries":{"geturlfile":{}}}]})");
    CapturedLog log(5);
    EXPECT_EQ(Orvex::StatusCloud, Ask().status);
    EXPECT_EQ(1u, log.Count("UrlUpdateQuery: Receive\n")) << log.Text();
}

TEST_F(UrlUpdateQueryTest, AConnectionClosedBeforeTheReplyIsAskedOnceMore) {
    Answer(R"({"status":200,"results":[{"queries":{"geturlfile":{"files":[{"name":"f"}]}}}]})");
    m_service.QueueFault(FakeCloudService::Fault::CloseBeforeReply);
    DbUpdate update = Ask();
    EXPECT_EQ(2u, m_service.RequestCount());
    EXPECT_EQ(Orvex::StatusCloud, update.status);
    ASSERT_EQ(1u, update.files.size());
    EXPECT_EQ("f", update.files[0].name);
}

TEST_F(UrlUpdateQueryTest, NoServiceFailsTheUpdate) {
    ScopedConfig config(EngineConfig("127.0.0.1", ClosedPort()));
    Orvex::Shutdown();
    ASSERT_TRUE(Orvex::Initialize());
    EXPECT_EQ(Orvex::StatusFailed, Ask().status);
}

TEST(UrlUpdateQuery, RtuNameFromLocation) {
    const struct {
        const char* location;
        const char* name;
    } cases[] = {
        {"https://updates.example.com/rtu/url_5.txt?x=1", "url_5.txt"},
        {"https://updates.example.com/url_5.txt", "url_5.txt"},
        {"http://h/a/b/c/url_8.txt", "url_8.txt"},
        {"http://h/x?y/z", "x"},
        {"/rtu/url_9.txt", "url_9.txt"},
        {"url_6.txt", ""},
        {"https://updates.example.com", ""},
        {"https://updates.example.com/", ""},
        {"https://updates.example.com/rtu/", ""},
        {"https://updates.example.com/?name=x", ""},
        {"http://h/a/..", ".."},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.name, UrlUpdateQuery::RtuNameFromLocation(c.location)) << c.location;
    }
}

TEST(UrlUpdateQuery, UpdateDataLessOrdersByDatabaseThenOrder) {
    auto item = [](int32_t localdb, int32_t order) {
        UpdateData data;
        data.localdb = localdb;
        data.order = order;
        return data;
    };
    EXPECT_TRUE(Orvex::UpdateDataLess(item(-1, 5), item(0, 1)));
    EXPECT_TRUE(Orvex::UpdateDataLess(item(2, -3), item(2, 1)));
    EXPECT_FALSE(Orvex::UpdateDataLess(item(2, 1), item(2, 1)));
    EXPECT_FALSE(Orvex::UpdateDataLess(item(3, 0), item(2, 9)));
}

}  // namespace
}  // namespace OrvexTest

// The "getipfile" request and the reading of its answer, against the fake cloud service.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "core/DbUpdate.h"
#include "engine/TaskManager.h"
#include "ip/IpUpdateTask.h"
#include "orvex/Frame.h"
#include "tests/engine/EngineFixture.h"
#include "tests/engine/UpdateQueryFixture.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/FakeCloudService.h"
#include "tests/support/FakeIpUpdateService.h"

namespace OrvexTest {
namespace {

using Orvex::DbUpdate;
using Orvex::IpUpdateTask;

class IpUpdateQueryTest : public ::testing::Test {
  protected:
    IpUpdateQueryTest() : m_updates(m_service), m_config(Config(m_service, 4097)) {
        EXPECT_TRUE(Orvex::Initialize());
    }
    ~IpUpdateQueryTest() override { Orvex::Shutdown(); }

    static Orvex::ConfigData Config(const FakeCloudService& service, uint32_t mask) {
        Orvex::ConfigData data = EngineConfig(service.address(), service.FramedPort());
        data.IpFileMask = mask;
        return data;
    }

    DbUpdate Ask(int32_t major = 0, int32_t minor = 0, int32_t update = 0) {
        return RunUpdateQuery<IpUpdateTask>(major, minor, update);
    }

    FakeCloudService m_service;
    FakeIpUpdateService m_updates;
    ScopedConfig m_config;
};

TEST_F(IpUpdateQueryTest, RequestNamesEveryTypeOfTheMaskWithTheVersion) {
    const struct {
        uint32_t mask;
        const char* localdbs;
    } cases[] = {
        {0, "[]"},
        {1, R"(["0|5|2|7"])"},
        {4097, R"(["0|5|2|7","12|5|2|7"])"},
        {0x80000001u, R"(["0|5|2|7","31|5|2|7"])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        m_config.Apply(Config(m_service, c.mask));
        size_t before = m_service.RequestCount();
        Ask(5, 2, 7);
        ASSERT_EQ(before + 1, m_service.RequestCount());
        FakeCloudService::Request request = m_service.Requests().back();
        EXPECT_EQ("1.0/localdb", request.path);
        EXPECT_EQ(std::string(R"({"localdbs":)") + c.localdbs +
                      R"(,"queries":["getipfile"],"oemid":"oem-secret",)"
                      R"("deviceid":"device-secret","uid":"uid-secret","nocache":1})",
                  request.body);
    }
    m_config.Apply(Config(m_service, 4097));
    Ask();
    EXPECT_EQ((std::vector<std::string>{"0|0|0|0", "12|0|0|0"}), m_updates.Requests().back());
}

// Types whose files are at a version of their own are asked for at it, the others at the
// version given; the update number is the same for all. Type 31 holds database 12.
TEST_F(IpUpdateQueryTest, ATypeWithAVersionOfItsOwnIsAskedAtIt) {
    const struct {
        const char* name;
        uint32_t mask;
        Orvex::IpTypeVersions versions;
        std::vector<std::string> localdbs;
    } cases[] = {
        {"none of its own", 0xbu, {}, {"0|5|2|7", "1|5|2|7", "3|5|2|7"}},
        {"one type ahead", 0xbu, {{0, {5, 2}}, {1, {6, 0}}, {3, {5, 2}}},
         {"0|5|2|7", "1|6|0|7", "3|5|2|7"}},
        {"a type not kept", 0x1u, {{0, {5, 3}}, {4, {9, 9}}}, {"0|5|3|7"}},
        {"database 12", 4097u, {{31, {6, 1}}}, {"0|5|2|7", "12|6|1|7"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_config.Apply(Config(m_service, c.mask));
        RunUpdateQuery<IpUpdateTask>(5, 2, 7, c.versions);
        EXPECT_EQ(c.localdbs, m_updates.Requests().back());
    }
}

TEST_F(IpUpdateQueryTest, TheRequestAndTheReplyHaveTheirTraceLines) {
    m_updates.Set({});
    CapturedLog log(5);
    EXPECT_EQ(Orvex::StatusCloud, Ask().status);
    EXPECT_EQ(1u, log.Count("IpUpdateQuery: Prepare\n")) << log.Text();
    EXPECT_EQ(1u, log.Count("IpUpdateQuery: Receive\n")) << log.Text();
}

TEST_F(IpUpdateQueryTest, NoRequestIdIsSent) {
    Ask(1, 2, 3);
    EXPECT_EQ(nullptr, m_service.Requests().back().Member("requestid"));
}

// An IP answer's item: no new MD5 sum.
UpdateItem Item(const std::string& name, const std::string& md5, const std::string& location,
                int32_t order, int32_t localdb) {
    return UpdateItem{name, md5, location, order, localdb, ""};
}

// One "files" or "ip_updates" item as the service writes it.
std::string ItemText(const std::string& name, int order, const std::string& md5 = "") {
    return R"({"order":)" + std::to_string(order) + R"(,"name":")" + name + R"(","md5":")" + md5 +
           R"(","location":"http://h/)" + name + R"("})";
}

// One element of "results".
std::string Element(const std::string& localdb, const std::string& getipfile) {
    return R"({"localdb":)" + localdb + R"(,"queries":{"getipfile":{)" + getipfile + "}}}";
}

std::string Reply(const std::vector<std::string>& elements) {
    std::string text = R"({"status":200,"results":[)";
    for (size_t i = 0; i < elements.size(); ++i) text += (i ? "," : "") + elements[i];
    return text + "]}";
}

TEST_F(IpUpdateQueryTest, ReplyTable) {
    const std::string upper = "0123456789ABCDEF0123456789ABCDEF";
    const std::string lower = "0123456789abcdef0123456789abcdef";
    const std::string file0 = R"("files":[)" + ItemText("tq_ip_0_5_3.txt", 1, upper) + "]";
    const std::string file12 = R"("files":[)" + ItemText("part_12_5_3.dif", 2) + "]";
    const std::string rtus456 = R"("ip_updates":[)" + ItemText("ip_rtu.v_4", 4) + "," +
                                ItemText("ip_rtu.v_5", 5) + "," + ItemText("ip_rtu.v_6", 6) + "]";
    const std::string rtus9 = R"("ip_updates":[)" + ItemText("ip_rtu.v_9", 9) + "]";
    const UpdateItem tq0 = Item("tq_ip_0_5_3.txt", lower, "http://h/tq_ip_0_5_3.txt", 1, 0);
    const UpdateItem part12 = Item("part_12_5_3.dif", "", "http://h/part_12_5_3.dif", 2, 12);
    auto rtu = [](int order) {
        std::string name = "ip_rtu.v_" + std::to_string(order);
        return Item(name, "", "http://h/" + name, order, -1);
    };
    struct Case {
        const char* name;
        std::string reply;
        Orvex::LookupStatus status;
        std::vector<UpdateItem> files;
        std::vector<UpdateItem> rtus;
        std::vector<int32_t> version;  // major, minor, update after the answer (asked 5.2.7)
    };
    const Case cases[] = {
        {"two types, upper-case sum lower-cased",
         Reply({Element(R"("0")", file0), Element(R"("12")", file12)}),
         Orvex::StatusCloud,
         {tq0, part12},
         {},
         {5, 2, 7}},
        {"file_status 700 is read, 701 is skipped",
         Reply({Element(R"("0")", R"("file_status":700,)" + file0),
                Element(R"("12")", R"("file_status":701,"new_major":9,)" + file12 + "," + rtus9)}),
         Orvex::StatusCloud,
         {tq0},
         {},
         {5, 2, 7}},
        {"RTU orders 4, 5, 6 with new_major 5 give update 6",
         Reply({Element(R"("0")", R"("new_major":5,"new_minor":3,)" + rtus456)}),
         Orvex::StatusCloud,
         {},
         {rtu(4), rtu(5), rtu(6)},
         {5, 3, 6}},
        {"without new_major the version stays as asked",
         Reply({Element(R"("0")", rtus456)}),
         Orvex::StatusCloud,
         {},
         {rtu(4), rtu(5), rtu(6)},
         {5, 2, 7}},
        {"the first element with a new_major sets the version",
         Reply({Element(R"("0")", R"("new_minor":8,)" + file0),
                Element(R"("12")", R"("new_major":6,"new_minor":1,)" + file12),
                Element(R"("1")", R"("new_major":7,"new_minor":2)")}),
         Orvex::StatusCloud,
         {tq0, part12},
         {},
         {6, 1, 0}},
        {"update_status 200 gives files only, the next element's RTU items are read",
         Reply({Element(R"("0")", R"("update_status":200,)" + file0 + "," + rtus9),
                Element(R"("12")", R"("update_status":201,)" + file12 + "," + rtus456)}),
         Orvex::StatusCloud,
         {tq0, part12},
         {rtu(4), rtu(5), rtu(6)},
         {5, 2, 7}},
        {"only the first element with RTU items gives them",
         Reply({Element(R"("0")", rtus9), Element(R"("12")", rtus456)}),
         Orvex::StatusCloud,
         {},
         {rtu(9)},
         {5, 2, 7}},
        {"localdb as a number gives database id -1",
         Reply({Element("12", file12)}),
         Orvex::StatusCloud,
         {Item("part_12_5_3.dif", "", "http://h/part_12_5_3.dif", 2, -1)},
         {},
         {5, 2, 7}},
        {"members missing or of other types",
         Reply({R"({"queries":{"getipfile":{"new_major":"9","files":[{},)"
                R"({"order":"7","name":5,"md5":null,"location":[]}]}}})"}),
         Orvex::StatusCloud,
         {Item("", "", "", 0, -1), Item("", "", "", 0, -1)},
         {},
         {5, 2, 7}},
        {"neither files nor RTU items",
         Reply({Element(R"("0")", "")}),
         Orvex::StatusCloud,
         {},
         {},
         {5, 2, 7}},
        {"empty results", Reply({}), Orvex::StatusCloud, {}, {}, {5, 2, 7}},
        {"no results", R"({"status":200})", Orvex::StatusPending, {}, {}, {5, 2, 7}},
        {"an element without queries, after one that was read",
         Reply({Element(R"("0")", file0), "{}"}),
         Orvex::StatusPending,
         {tq0},
         {},
         {5, 2, 7}},
        {"no getipfile",
         Reply({R"({"queries":{"geturlfile":{}}})"}),
         Orvex::StatusPending,
         {},
         {},
         {5, 2, 7}},
        {"status 500", R"({"status":500,"results":[]})", Orvex::StatusFailed, {}, {}, {5, 2, 7}},
        {"not JSON", "nonsense", Orvex::StatusFailed, {}, {}, {5, 2, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_updates.SetReply(c.reply);
        DbUpdate update = Ask(5, 2, 7);
        EXPECT_EQ(c.status, update.status);
        EXPECT_EQ(c.files, ItemsOf(update.files));
        EXPECT_EQ(c.rtus, ItemsOf(update.rtus));
        EXPECT_EQ(c.version, (std::vector<int32_t>{update.major, update.minor, update.update}));
    }
}

TEST_F(IpUpdateQueryTest, TheFixturesAnswerReadsBack) {
    IpUpdateElement element;
    element.localdb = "3";
    element.newMajor = 4;
    element.newMinor = 1;
    element.files = {{"tq_ip_3_4_1.txt", "ab", "http://h/a", 1}};
    element.rtus = {{"ip_rtu.v_2", "cd", "http://h/r", 2}};
    m_updates.Set({element});
    DbUpdate update = Ask();
    EXPECT_EQ(Orvex::StatusCloud, update.status);
    EXPECT_EQ((std::vector<UpdateItem>{Item("tq_ip_3_4_1.txt", "ab", "http://h/a", 1, 3)}),
              ItemsOf(update.files));
    EXPECT_EQ((std::vector<UpdateItem>{Item("ip_rtu.v_2", "cd", "http://h/r", 2, -1)}),
              ItemsOf(update.rtus));
    EXPECT_EQ((std::vector<int32_t>{4, 1, 2}),
              (std::vector<int32_t>{update.major, update.minor, update.update}));
}

// The exchange itself (a repeated request after a closed connection, a failed connection) is
// UpdateQueryTask's, tested with the URL query.

}  // namespace
}  // namespace OrvexTest

// Replies of very many results are read to the end in one pass: a reader that indexed each
// result from the start of the array would hold its thread for minutes on such a reply.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/DbUpdate.h"
#include "engine/Query.h"
#include "orvex/UrlWhois.h"
#include "tests/support/CannedReplyProtocol.h"
#include "url/UrlUpdateQuery.h"
#include "url/WhoisBasicQuery.h"

namespace OrvexTest {
namespace {

constexpr int kManyResults = 200000;

TEST(ManyResultsTest, WhoisFindsTheLastOfManyResults) {
    std::string reply = "{\"status\":200,\"results\":[";
    for (int i = 0; i < kManyResults; ++i) {
        reply += "{\"url\":\"host" + std::to_string(i) +
                 ".example\",\"queries\":{\"getwhoisinfo\":{\"errorcode\":0}}},";
    }
    // The last one is an error answer: the smallest answer that shows it was found.
    reply +=
        "{\"url\":\"last.example\",\"queries\":{\"getwhoisinfo\":{\"errorcode\":3,"
        "\"errormsg\":\"found last\"}}}]}";
    Orvex::WhoisBasicRequest record;
    record.host = "last.example";
    Orvex::WhoisBasicQuery query;
    ASSERT_TRUE(query.Prepare(&record, 1));
    CannedReplyProtocol protocol(reply);
    Orvex::Query::BlockingScope blocking;
    query.SetProtocol(&protocol);
    ASSERT_TRUE(query.Receive());
    ASSERT_TRUE(query.GetNext(record));
    EXPECT_EQ(record.status, Orvex::StatusFailed);
    EXPECT_EQ(record.whois.errormsg, "found last");
}

TEST(ManyResultsTest, UpdateReadsEveryOneOfManyFilesAndRtuItems) {
    std::string files;
    std::string rtus;
    for (int i = 0; i < kManyResults; ++i) {
        const std::string n = std::to_string(i);
        files += std::string(i ? "," : "") + "{\"order\":" + n + ",\"name\":\"f" + n +
                 ".db\",\"md5\":\"\",\"location\":\"http://h/f" + n + ".db\"}";
        rtus += std::string(i ? "," : "") + "{\"order\":" + n +
                ",\"contentlocation\":\"http://h/rtu_" + n + ".txt\",\"contentchecksum\":\"\"}";
    }
    const std::string reply =
        "{\"status\":200,\"results\":[{\"queries\":{\"geturlfile\":{"
        "\"files\":[" +
        files + "],\"url_updates\":[" + rtus + "]}}}]}";
    Orvex::UrlUpdateQuery query;
    ASSERT_TRUE(query.Prepare(5, 1, 3));
    CannedReplyProtocol protocol(reply);
    Orvex::Query::BlockingScope blocking;
    query.SetProtocol(&protocol);
    ASSERT_TRUE(query.Receive());
    std::vector<Orvex::UpdateData> fileItems;
    std::vector<Orvex::UpdateData> rtuItems;
    ASSERT_TRUE(query.GetResult(fileItems, rtuItems));
    ASSERT_EQ(fileItems.size(), static_cast<size_t>(kManyResults));
    ASSERT_EQ(rtuItems.size(), static_cast<size_t>(kManyResults));
    EXPECT_EQ(fileItems.back().name, "f" + std::to_string(kManyResults - 1) + ".db");
    EXPECT_EQ(rtuItems.back().order, kManyResults - 1);
}

}  // namespace
}  // namespace OrvexTest

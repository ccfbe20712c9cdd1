// A reply of very many results is read to the end in one pass: a reader that indexed each
// result from the start of the array would hold its thread for minutes on such a reply.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/Query.h"
#include "ip/IpReputationQuery.h"
#include "orvex/IpInfo.h"
#include "tests/support/CannedReplyProtocol.h"

namespace OrvexTest {
namespace {

TEST(IpManyResultsTest, EveryOneOfManyResultsIsRead) {
    constexpr uint32_t kManyResults = 200000;
    std::string reply = "{\"status\":200,\"results\":[";
    for (uint32_t i = 1; i <= kManyResults; ++i) {
        reply += std::string(i > 1 ? "," : "") + "{\"ip\":\"" + std::to_string(i) +
                 "\",\"queries\":{\"getinfo\":{\"ip_status\":0,\"reputation\":7}}}";
    }
    reply += "]}";
    Orvex::IpReputationQuery query;
    ASSERT_TRUE(query.Prepare(std::set<uint32_t>{1u}, 0));
    CannedReplyProtocol protocol(reply);
    Orvex::Query::BlockingScope blocking;
    query.SetProtocol(&protocol);
    ASSERT_TRUE(query.Receive());
    uint32_t read = 0;
    Orvex::IpInfo scratch;
    for (Orvex::NextItem next; (next = query.GetNext(scratch)) != Orvex::NextItem::End;) {
        ASSERT_EQ(next, Orvex::NextItem::Read);
        ++read;
        EXPECT_EQ(scratch.ip, read);
    }
    EXPECT_EQ(read, kManyResults);
}

}  // namespace
}  // namespace OrvexTest

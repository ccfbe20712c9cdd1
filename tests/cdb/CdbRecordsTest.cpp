// The CDB records as the host gets them: empty after construction, of the kind their type says,
// and destroyed through the base record.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "orvex/CdbLookup.h"

namespace OrvexTest {
namespace {

TEST(CdbRecordsTest, ConstructedEmpty) {
    Orvex::CdbFileInfo file;
    EXPECT_EQ(file.type, Orvex::CdbFileType);
    EXPECT_EQ(file.file_size, 0u);
    EXPECT_EQ(file.quelo_file_size, 0u);
    EXPECT_EQ(file.crc32, 0u);
    EXPECT_FALSE(file.is_external);
    EXPECT_TRUE(file.ips.empty());

    Orvex::CdbIpInfo ip;
    EXPECT_EQ(ip.type, Orvex::CdbIpType);
    EXPECT_STREQ(ip.ip, "");
    EXPECT_EQ(ip.threat_mask, 0u);
    EXPECT_EQ(ip.geo.asn, 0u);
    EXPECT_EQ(ip.rep.ip_status, 0);

    Orvex::CdbUrlInfo url;
    EXPECT_EQ(url.type, Orvex::CdbUrlType);
    EXPECT_FALSE(url.whois.valid);
    EXPECT_EQ(url.num_exe, 0u);

    Orvex::CdbAppInfo app;
    EXPECT_EQ(app.type, Orvex::CdbAppType);
    EXPECT_EQ(app.reputation, 0);

    Orvex::CdbIpEntry entry;
    EXPECT_STREQ(entry.uri, "");
    EXPECT_EQ(entry.reputation, 0);
}

TEST(CdbRecordsTest, RequestsConstructedPending) {
    Orvex::CdbUrlStatsRequest url;
    EXPECT_EQ(url.status, Orvex::StatusPending);
    EXPECT_EQ(url.requestid, 0u);
    EXPECT_STREQ(url.url, "");
    for (uint32_t count : url.app) EXPECT_EQ(count, 0u);
    for (uint32_t count : url.city.counts) EXPECT_EQ(count, 0u);

    Orvex::CdbIpStatsRequest ip;
    EXPECT_STREQ(ip.ip, "");
    for (uint32_t count : ip.ip_classC) EXPECT_EQ(count, 0u);
    EXPECT_EQ(ip.status, Orvex::StatusPending);

    Orvex::CdbConnectionRequest connection;
    EXPECT_EQ(connection.status, Orvex::StatusPending);
    EXPECT_EQ(connection.limit, 0u);
    for (const auto& list : connection.results) EXPECT_TRUE(list.empty());
}

// Under the address sanitizer a leak here fails the run.
TEST(CdbRecordsTest, DestroyedThroughTheBase) {
    std::unique_ptr<Orvex::CdbInfo> record(new Orvex::CdbUrlInfo());
    auto* url = static_cast<Orvex::CdbUrlInfo*>(record.get());
    url->ips.resize(40);
    url->categories.resize(40);
    url->whois.registrant_street1.assign(500, 'x');
    url->url.assign(500, 'y');
    record.reset();

    std::shared_ptr<Orvex::CdbInfo> shared = std::make_shared<Orvex::CdbAppInfo>();
    std::static_pointer_cast<Orvex::CdbAppInfo>(shared)->permissions.assign(30,
                                                                            std::string(100, 'p'));
    EXPECT_EQ(shared->type, Orvex::CdbAppType);
}

}  // namespace
}  // namespace OrvexTest

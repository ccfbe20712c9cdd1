// A synchronous lookup that finds every pooled connection busy ends failed: its records say 7,
// as for any other failure, and are never left pending. One case per lookup family.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/TaskManager.h"
#include "orvex/FileLookup.h"
#include "orvex/Frame.h"
#include "orvex/IpLookup.h"
#include "orvex/MobileLookup.h"
#include "orvex/Phishing.h"
#include "orvex/UrlLookup.h"
#include "tests/engine/EngineFixture.h"
#include "tests/support/CapturedLog.h"

namespace OrvexTest {
namespace {

TEST(RunLookupTest, ASynchronousLookupWithoutAFreeConnectionFailsItsRecords) {
    Orvex::ConfigData data = EngineConfig("127.0.0.1", 1);
    data.EnableUrl = data.EnableIp = data.EnableMd5 = data.EnablePhishing = data.EnableMobile = 1;
    data.CloudLookups = 1;
    ScopedConfig config(data);
    ASSERT_TRUE(Orvex::Initialize());
    std::vector<Orvex::OrvexProtocol*> held;
    while (Orvex::OrvexProtocol* protocol = Orvex::TaskManager::Instance().GetProtocol()) {
        held.push_back(protocol);
    }
    ASSERT_FALSE(held.empty());
    CapturedLog log(1);

    struct Case {
        const char* family;
        std::function<bool(int32_t&)> lookup;  // makes the lookup, gives the record's status
    };
    const Case cases[] = {
        {"URL",
         [](int32_t& status) {
             Orvex::UrlInfoRequest record;
             std::strcpy(record.url, "example.com/a");
             bool result = Orvex::LookupUrlInfo(&record, 1, nullptr);
             status = record.status;
             return result;
         }},
        {"IP",
         [](int32_t& status) {
             Orvex::IpInfo record;
             record.ip = 0x08080808u;
             bool result = Orvex::GetIpReputationInfo(&record, 1, nullptr);
             status = record.status;
             return result;
         }},
        {"file",
         [](int32_t& status) {
             Orvex::Md5FileInformation record;
             std::strcpy(record.md5, "0123456789abcdef0123456789abcdef");
             bool result = Orvex::GetMd5FileInfo(&record, 1, nullptr);
             status = record.status;
             return result;
         }},
        {"app",
         [](int32_t& status) {
             Orvex::MobileAppInfo record;
             record.id = "com.example.app";
             bool result = Orvex::GetMobileAppInfo(&record, 1, true, nullptr);
             status = record.status;
             return result;
         }},
        {"phishing",
         [](int32_t& status) {
             Orvex::OrvexPhishing record;
             record.url = "http://example.com/a";
             bool result = Orvex::GetPhishScore(&record, 1, nullptr);
             status = record.status;
             return result;
         }},
    };
    for (const Case& c : cases) {
        int32_t status = -1;
        EXPECT_FALSE(c.lookup(status)) << c.family;
        EXPECT_EQ(status, Orvex::StatusFailed) << c.family;
    }
    EXPECT_TRUE(log.Contains("TaskManager: could not get protocol for task"));
    for (Orvex::OrvexProtocol* protocol : held)
        Orvex::TaskManager::Instance().ReleaseProtocol(protocol);
    Orvex::Shutdown();
}

}  // namespace
}  // namespace OrvexTest

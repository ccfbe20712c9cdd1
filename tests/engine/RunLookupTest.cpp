// A synchronous lookup that finds every pooled connection busy ends failed: its records say 7,
// as for any other failure, and are never left pending. One case per lookup family.
#include <gtest/gtest.h>

#include <cstring>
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

    // Each family's synchronous lookup of one record: false, and the record failed (7).
    // The status is read only after the lookup returned.
    auto expectFailed = [](const char* family, bool result, const auto& record) {
        EXPECT_FALSE(result) << family;
        EXPECT_EQ(record.status, Orvex::StatusFailed) << family;
    };
    Orvex::UrlInfoRequest url;
    std::strcpy(url.url, "example.com/a");
    expectFailed("URL", Orvex::LookupUrlInfo(&url, 1, nullptr), url);
    Orvex::IpInfo ip;
    ip.ip = 0x08080808u;
    expectFailed("IP", Orvex::GetIpReputationInfo(&ip, 1, nullptr), ip);
    Orvex::Md5FileInformation file;
    std::strcpy(file.md5, "0123456789abcdef0123456789abcdef");
    expectFailed("file", Orvex::GetMd5FileInfo(&file, 1, nullptr), file);
    Orvex::MobileAppInfo app;
    app.id = "com.example.app";
    expectFailed("app", Orvex::GetMobileAppInfo(&app, 1, true, nullptr), app);
    Orvex::OrvexPhishing phishing;
    phishing.url = "http://example.com/a";
    expectFailed("phishing", Orvex::GetPhishScore(&phishing, 1, nullptr), phishing);
    EXPECT_TRUE(log.Contains("TaskManager: could not get protocol for task"));
    for (Orvex::OrvexProtocol* protocol : held)
        Orvex::TaskManager::Instance().ReleaseProtocol(protocol);
    Orvex::Shutdown();
}

}  // namespace
}  // namespace OrvexTest

// Shared pieces of the app lookup tests: the library started for app lookups against the fake
// service in each of the three modes (tests/support/LookupModeRun.h), the lookup of each platform
// as a function of the modes' shape, records made from ids, the requests the service received,
// and the test's view of the app caches.
#ifndef ORVEX_TESTS_MOBILE_MOBILELOOKUPFIXTURE_H
#define ORVEX_TESTS_MOBILE_MOBILELOOKUPFIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/CriticalSection.h"
#include "mobile/MobileCache.h"
#include "orvex/MobileLookup.h"
#include "tests/support/FakeMobileService.h"
#include "tests/support/IcacheAging.h"
#include "tests/support/LookupCounters.h"
#include "tests/support/LookupModeRun.h"

namespace Orvex {

struct MobileCacheProbe {
    static MobileCache& Cache() { return MobileCache::Instance(); }
    // Every Android answer reads as expired; the index entries stay as they are.
    static void ExpireAndroidEntries() {
        StripedWriteLocker lock(&Cache().m_lock);
        OrvexTest::ExpireAllRecords(Cache().m_android);
    }
    static uint32_t IndexEntries() {
        StripedWriteLocker lock(&Cache().m_lock);
        return Cache().m_index ? Cache().m_index->record_count : 0;
    }
    static uint32_t AndroidEntries() {
        StripedWriteLocker lock(&Cache().m_lock);
        return Cache().m_android ? Cache().m_android->record_count : 0;
    }
    // What a platform's caches own.
    static uint64_t OwnedBytes(bool android) {
        StripedWriteLocker lock(&Cache().m_lock);
        return Cache().OwnedBytesLocked(android);
    }
    // Takes an app's entry out of its platform's cache.
    static void Remove(const std::string& id, bool android) {
        StripedWriteLocker lock(&Cache().m_lock);
        const Md5Key key = MobileCache::IdKey(id);
        icache_remove(android ? Cache().m_android : Cache().m_ios, &key);
    }
    // The distinct texts a platform's entries hold.
    static size_t Texts(bool android) {
        StripedWriteLocker lock(&Cache().m_lock);
        return (android ? Cache().m_androidBudget : Cache().m_iosBudget).texts.Count();
    }
    static bool HasCaches() {
        StripedWriteLocker lock(&Cache().m_lock);
        return Cache().m_android || Cache().m_index || Cache().m_ios;
    }
};

}  // namespace Orvex

namespace OrvexTest {

using Orvex::MobileAppInfo;

// Settings for app lookups against the service: both app caches of 1 MiB, short time-outs.
// Cloud lookups stay off: app lookups ask the service whatever that setting says.
inline Orvex::ConfigData MobileConfig(const FakeCloudService& service) {
    Orvex::ConfigData data = EngineConfig(service.address(), service.FramedPort());
    data.EnableMobile = 1;
    data.CloudLookups = 0;
    data.AndroidCacheSizeMBytes = 1;
    data.IosCacheSizeMBytes = 1;
    return data;
}

inline bool LookupAndroid(MobileAppInfo* records, unsigned count,
                          Orvex::MobileAppCallback callback) {
    return Orvex::GetMobileAppInfo(records, count, true, callback);
}

inline bool LookupIos(MobileAppInfo* records, unsigned count, Orvex::MobileAppCallback callback) {
    return Orvex::GetMobileAppInfo(records, count, false, callback);
}

inline std::vector<MobileAppInfo> AppRecords(const std::vector<std::string>& ids) {
    std::vector<MobileAppInfo> records(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) records[i].id = ids[i];
    return records;
}

// A test against the fake service with its app handler, in each mode.
class MobileServiceTest : public ::testing::TestWithParam<LookupMode> {
  protected:
    MobileServiceTest() : m_service(FramedOnly()), m_apps(m_service) {}
    void SetUp() override { CallbackLog::Instance().Clear(); }
    void TearDown() override { CallbackLog::Instance().Clear(); }

    Orvex::ConfigData Config() const { return MobileConfig(m_service); }
    std::vector<FakeCloudService::Request> AppRequests() const {
        std::vector<FakeCloudService::Request> out;
        for (const FakeCloudService::Request& request : m_service.Requests()) {
            if (request.path == "1.0/app" && request.query == "getinfo") out.push_back(request);
        }
        return out;
    }
    // The texts of the "apps" of a request.
    static std::vector<std::string> SentApps(const FakeCloudService::Request& request) {
        std::vector<std::string> out;
        const cJSON* app = nullptr;
        cJSON_ArrayForEach(app, request.Member("apps")) {
            out.push_back(cJSON_IsString(app) ? app->valuestring : "(not a string)");
        }
        return out;
    }
    // Every reply is this text.
    void ReplyWith(const std::string& reply) {
        m_service.On("1.0/app", "getinfo",
                     [reply](const FakeCloudService::Request&) { return reply; });
    }
    // A queued lookup called back exactly once; a synchronous one never.
    void ExpectOneCallback(const void* records) const {
        EXPECT_EQ(CallbackLog::Instance().Calls(records), GetParam() == LookupMode::Sync ? 0 : 1);
    }

    FakeCloudService m_service;
    FakeMobileService m_apps;
};

}  // namespace OrvexTest

#endif

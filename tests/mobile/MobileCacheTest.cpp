// The app caches on their own: alternate keys and the index, entries that stay, use while the
// caches are not set up, and the shut-down order.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/Configuration.h"
#include "engine/ResultCache.h"
#include "tests/mobile/MobileLookupFixture.h"

namespace OrvexTest {
namespace {

using Orvex::MobileCache;
using Orvex::MobileCacheProbe;

// An Android answer for id asked by altkey (empty: by its id).
MobileAppInfo AndroidAnswer(const std::string& id, const std::string& altkey,
                            const std::string& name) {
    MobileAppInfo answer;
    answer.id = answer.packagename = id;
    answer.appname = name;
    answer.altkey = altkey;
    answer.androiddata = std::make_shared<Orvex::AndroidData>();
    answer.androiddata->key = altkey;
    return answer;
}

// The app name a lookup by alternate key finds; empty on a miss.
std::string FoundByKey(const std::string& altkey) {
    MobileAppInfo record;
    record.altkey = altkey;
    return MobileCache::Instance().Lookup(&record, true) ? record.appname : "";
}

class MobileCacheTest : public ::testing::Test {
  protected:
    void Start(uint16_t androidMiB, uint16_t iosMiB) {
        Orvex::ConfigData data;
        data.LogFile = "";
        data.LogLevel = static_cast<uint16_t>(Orvex::LogLevel());
        data.AndroidCacheSizeMBytes = androidMiB;
        data.IosCacheSizeMBytes = iosMiB;
        m_config.Apply(data);
        ASSERT_TRUE(MobileCache::Instance().Init());
    }
    void TearDown() override { MobileCache::Instance().Shutdown(); }

    ScopedConfig m_config{Orvex::ConfigData()};
};

TEST_F(MobileCacheTest, AlternateKeysThatAreNotHexadecimalKeepTheirOwnEntries) {
    Start(1, 1);
    const std::string hex32 = "0123456789abcdef0123456789ABCDEF";
    struct Entry {
        std::string id;
        std::string altkey;
    };
    const Entry entries[] = {
        {"com.x", "xyz"},       {"com.y", "uvw"},       {"com.h", hex32}, {"com.p", "ab"},
        {"com.l", hex32 + "0"}, {"com.m", hex32 + "1"}, {"com.g", "g"},
    };
    for (const Entry& e : entries) MobileCache::Instance().Add(AndroidAnswer(e.id, e.altkey, e.id));
    struct Case {
        const char* name;
        std::string altkey;
        std::string found;
    };
    const Case cases[] = {
        {"a key that is not hexadecimal", "xyz", "com.x"},
        {"another such key", "uvw", "com.y"},
        {"one more", "g", "com.g"},
        {"32 hexadecimal digits", hex32, "com.h"},
        {"the same digits in another case", "0123456789ABCDEF0123456789abcdef", "com.h"},
        {"leading zeros read as the same number", "00ab", "com.p"},
        {"33 digits are no number", hex32 + "0", "com.l"},
        {"and differ in their last digit", hex32 + "1", "com.m"},
        {"an unknown key", "zzz", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(FoundByKey(c.altkey), c.found) << c.name;
    EXPECT_NE(MobileCache::AlternateKey("xyz"), MobileCache::AlternateKey("uvw"));
    EXPECT_EQ(MobileCache::AlternateKey("00ab"), MobileCache::AlternateKey("ab"));
}

TEST_F(MobileCacheTest, TheFirstAnswerStays) {
    Start(1, 1);
    MobileCache::Instance().Add(AndroidAnswer("com.a", "k1", "first"));
    MobileCache::Instance().Add(AndroidAnswer("com.a", "k2", "second"));
    MobileAppInfo record;
    record.id = "com.a";
    ASSERT_TRUE(MobileCache::Instance().Lookup(&record, true));
    EXPECT_EQ(record.appname, "first");
    EXPECT_EQ(FoundByKey("k1"), "first");
    EXPECT_EQ(FoundByKey("k2"), "");  // the refused answer left no index entry
    // A second app asked by the same key keeps the first app's index entry.
    MobileCache::Instance().Add(AndroidAnswer("com.b", "k1", "other"));
    EXPECT_EQ(FoundByKey("k1"), "first");
}

TEST_F(MobileCacheTest, AnExpiredAndroidEntryTakesItsIndexEntryWithIt) {
    Start(1, 1);
    MobileCache::Instance().Add(AndroidAnswer("com.a", "a1b2", "a"));
    EXPECT_EQ(MobileCacheProbe::IndexEntries(), 1u);
    EXPECT_EQ(FoundByKey("a1b2"), "a");
    MobileCacheProbe::ExpireAndroidEntries();
    EXPECT_EQ(FoundByKey("a1b2"), "");
    EXPECT_EQ(MobileCacheProbe::AndroidEntries(), 0u);
    EXPECT_EQ(MobileCacheProbe::IndexEntries(), 0u);
    // A new answer can take its place.
    MobileCache::Instance().Add(AndroidAnswer("com.a", "a1b2", "renewed"));
    EXPECT_EQ(FoundByKey("a1b2"), "renewed");
}

TEST_F(MobileCacheTest, AHostChangingTheSharedBlockCannotLeaveAnIndexEntryBehind) {
    struct Case {
        const char* name;
        const char* changedKey;  // what the host writes into the shared block's key
        bool dropBlock;          // the host also lets its records' block go
    };
    const Case cases[] = {
        {"a key changed to another text", "ffff", false},
        {"a key emptied", "", false},
        {"a key changed to another answer's", "c3d4", false},
        {"a key changed and the block let go", "9999", true},
    };
    for (const Case& c : cases) {
        Start(1, 1);
        MobileAppInfo answer = AndroidAnswer("com.a", "a1b2", "a");
        MobileCache::Instance().Add(answer);
        MobileCache::Instance().Add(AndroidAnswer("com.c", "c3d4", "c"));
        MobileAppInfo hit;
        hit.altkey = "a1b2";
        ASSERT_TRUE(MobileCache::Instance().Lookup(&hit, true)) << c.name;
        // The host writes through the block it shares with the cache.
        hit.androiddata->key = c.changedKey;
        if (c.dropBlock) {
            answer.androiddata.reset();
            hit.androiddata.reset();
        }
        MobileCacheProbe::ExpireAndroidEntries();
        // The first lookup meets the expired entry and takes it out; the second must not find
        // an index entry naming it.
        EXPECT_EQ(FoundByKey("a1b2"), "") << c.name;
        EXPECT_EQ(FoundByKey("a1b2"), "") << c.name;
        EXPECT_EQ(FoundByKey("c3d4"), "") << c.name;
        EXPECT_EQ(MobileCacheProbe::IndexEntries(), 0u) << c.name;
        EXPECT_EQ(MobileCacheProbe::AndroidEntries(), 0u) << c.name;
        MobileCache::Instance().Shutdown();
    }
}

TEST_F(MobileCacheTest, LongAnswersPastTheSettingStayWithinItAndTheKeptOnesAnswer) {
    Start(1, 1);
    constexpr int kAdds = 3000;
    const std::string longText(200, 'z');
    for (int i = 0; i < kAdds; ++i) {
        const std::string n = std::to_string(i);
        MobileAppInfo android = AndroidAnswer("com.app" + n, "k" + n, longText + n);
        android.categories = {longText, longText};
        android.androiddata->requestedpermissions = {longText, longText, longText};
        android.androiddata->googleplaydata.title = longText;
        MobileCache::Instance().Add(android);
        MobileAppInfo ios;
        ios.id = n;
        ios.appname = longText + n;
        ios.remarks = {longText, longText};
        MobileCache::Instance().Add(ios);
    }
    struct Case {
        const char* name;
        bool android;
    };
    for (const Case& c : {Case{"Android", true}, Case{"iOS", false}}) {
        EXPECT_LE(MobileCacheProbe::OwnedBytes(c.android), 1048576u) << c.name;
        int hits = 0;
        for (int i = 0; i < kAdds; ++i) {
            const std::string n = std::to_string(i);
            MobileAppInfo record;
            if (c.android)
                record.altkey = "k" + n;
            else
                record.id = n;
            if (!MobileCache::Instance().Lookup(&record, c.android)) continue;
            ++hits;
            EXPECT_EQ(record.appname, longText + n) << c.name;
        }
        EXPECT_GT(hits, 100) << c.name;
        EXPECT_LT(hits, kAdds) << c.name;
    }
    EXPECT_EQ(MobileCacheProbe::IndexEntries(), MobileCacheProbe::AndroidEntries());
}

// Many distinct texts grow a large cache's text table; the caches made again for a smaller
// setting must not carry it, or they start past their setting and refuse every answer for good.
TEST_F(MobileCacheTest, CachesMadeAgainForASmallerSettingTakeAnswers) {
    Start(32, 32);
    for (int i = 0; MobileCacheProbe::OwnedBytes(false) < 31 * 1048576u && i < 1000000; ++i) {
        MobileAppInfo ios;
        ios.id = std::to_string(i);
        ios.appname = "app" + ios.id;
        ios.reputation = "reputation" + ios.id;
        MobileCache::Instance().Add(ios);
    }
    ASSERT_GT(MobileCacheProbe::OwnedBytes(false), 31 * 1048576u);
    MobileCache::Instance().Shutdown();
    Start(1, 1);
    for (bool android : {true, false}) {
        MobileAppInfo answer = AndroidAnswer("com.after", "", "After");
        if (!android) answer.androiddata.reset();
        MobileCache::Instance().Add(answer);
        MobileAppInfo record;
        record.id = "com.after";
        EXPECT_TRUE(MobileCache::Instance().Lookup(&record, android)) << android;
        EXPECT_EQ(record.appname, "After") << android;
    }
}

TEST_F(MobileCacheTest, RepeatedTextsAreSharedAndOutliveTheirFirstAnswer) {
    Start(1, 1);
    const std::string category(100, 'C');
    const std::string reputation = "trusted";
    for (bool android : {true, false}) {
        for (const char* id : {"com.first", "com.second"}) {
            MobileAppInfo answer = android ? AndroidAnswer(id, "", "same name") : MobileAppInfo();
            answer.id = answer.packagename = id;
            answer.appname = "same name";
            answer.categories = {category, "Tools"};
            answer.reputation = reputation;
            MobileCache::Instance().Add(answer);
        }
        // Two ids (each both id and package name), the name, two categories, the reputation.
        EXPECT_EQ(MobileCacheProbe::Texts(android), 6u) << android;
        MobileCacheProbe::Remove("com.first", android);
        MobileAppInfo record;
        record.id = "com.second";
        ASSERT_TRUE(MobileCache::Instance().Lookup(&record, android)) << android;
        EXPECT_EQ(record.categories, (std::vector<std::string>{category, "Tools"})) << android;
        EXPECT_EQ(record.reputation, reputation) << android;
        EXPECT_EQ(record.appname, "same name") << android;
        EXPECT_EQ(MobileCacheProbe::Texts(android), 5u) << android;
    }
}

TEST_F(MobileCacheTest, StoredCopiesHaveNoRequestIdAndShareTheirBlock) {
    Start(1, 1);
    MobileAppInfo answer = AndroidAnswer("com.a", "", "a");
    answer.requestid = 77;
    answer.reserved = "travels";
    MobileCache::Instance().Add(answer);
    MobileAppInfo record;
    record.id = "com.a";
    record.requestid = 3;
    ASSERT_TRUE(MobileCache::Instance().Lookup(&record, true));
    EXPECT_EQ(record.requestid, 3u);
    EXPECT_EQ(record.reserved, "travels");
    EXPECT_EQ(record.androiddata, answer.androiddata);
    // iOS answers go to the iOS cache, where Android lookups without an Android cache look.
    MobileAppInfo ios;
    ios.id = "com.a";
    EXPECT_FALSE(MobileCache::Instance().Lookup(&ios, false));
}

TEST_F(MobileCacheTest, SizesOfZeroKeepNothing) {
    Start(0, 0);
    EXPECT_FALSE(MobileCacheProbe::HasCaches());
    MobileCache::Instance().Add(AndroidAnswer("com.a", "k", "a"));
    MobileAppInfo ios;
    ios.id = "1";
    MobileCache::Instance().Add(ios);
    MobileAppInfo record;
    record.id = "com.a";
    EXPECT_FALSE(MobileCache::Instance().Lookup(&record, true));
    EXPECT_FALSE(MobileCache::Instance().Lookup(&ios, false));
    EXPECT_EQ(FoundByKey("k"), "");
}

TEST_F(MobileCacheTest, BeforeInitAndAfterShutdownTheCachesAreAbsent) {
    MobileCache::Instance().Shutdown();
    MobileCache::Instance().Add(AndroidAnswer("com.a", "k", "a"));
    EXPECT_EQ(FoundByKey("k"), "");
    Start(1, 1);
    MobileCache::Instance().Add(AndroidAnswer("com.a", "k", "a"));
    MobileCache::Instance().Add(AndroidAnswer("com.b", "", "b"));
    EXPECT_EQ(FoundByKey("k"), "a");
    // The Android entries clear their index entries while the index still exists.
    MobileCache::Instance().Shutdown();
    EXPECT_FALSE(MobileCacheProbe::HasCaches());
    EXPECT_EQ(FoundByKey("k"), "");
    MobileAppInfo record;
    record.id = "com.b";
    EXPECT_FALSE(MobileCache::Instance().Lookup(&record, true));
}

TEST_F(MobileCacheTest, BudgetsAreTakenInSixtyFourBits) {
    EXPECT_EQ(Orvex::CacheRecordCount(10, MobileCache::kEntryEstimateBytes), 262143u);
    EXPECT_GT(Orvex::CacheRecordCount(4096, MobileCache::kEntryEstimateBytes),
              Orvex::CacheRecordCount(4095, MobileCache::kEntryEstimateBytes));
}

TEST_F(MobileCacheTest, ThreadedAddsLookupsExpiryAndRestartsShareTheCaches) {
    Start(1, 1);
    constexpr int kThreads = 4;
    constexpr int kRounds = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kRounds; ++i) {
                const std::string id = "com.app" + std::to_string(i % 16);
                const std::string key = "k" + std::to_string(i % 8);
                MobileCache::Instance().Add(AndroidAnswer(id, key, id));
                MobileAppInfo ios;
                ios.id = std::to_string(i % 16);
                MobileCache::Instance().Add(ios);
                MobileAppInfo byId;
                byId.id = id;
                if (MobileCache::Instance().Lookup(&byId, true)) {
                    EXPECT_EQ(byId.appname, id);
                }
                MobileAppInfo byKey;
                byKey.altkey = key;
                if (MobileCache::Instance().Lookup(&byKey, true)) {
                    ASSERT_NE(byKey.androiddata, nullptr);
                    EXPECT_EQ(byKey.androiddata->key, key);
                }
                MobileAppInfo iosLookup;
                iosLookup.id = ios.id;
                MobileCache::Instance().Lookup(&iosLookup, false);
                if (t == 0 && i % 50 == 0) MobileCacheProbe::ExpireAndroidEntries();
            }
        });
    }
    // Restarts beside them: between Shutdown and Init the caches are absent.
    threads.emplace_back([] {
        for (int i = 0; i < 20; ++i) {
            MobileCache::Instance().Shutdown();
            MobileCache::Instance().Init();
        }
    });
    for (std::thread& thread : threads) thread.join();
    // Every index entry still names a live Android answer asked by that key.
    for (int k = 0; k < 8; ++k) {
        const std::string key = "k" + std::to_string(k);
        MobileAppInfo byKey;
        byKey.altkey = key;
        if (MobileCache::Instance().Lookup(&byKey, true)) {
            EXPECT_EQ(byKey.androiddata->key, key);
        }
    }
    EXPECT_LE(MobileCacheProbe::IndexEntries(), MobileCacheProbe::AndroidEntries());
}

// The records themselves.
TEST(MobileAppInfoTest, CopiesShareTheAndroidBlock) {
    std::unique_ptr<MobileAppInfo> first(new MobileAppInfo(AndroidAnswer("com.a", "k", "a")));
    first->androiddata->googleplaydata.title = "Title";
    MobileAppInfo copy = *first;
    EXPECT_EQ(copy.androiddata, first->androiddata);
    first.reset();
    ASSERT_NE(copy.androiddata, nullptr);
    EXPECT_EQ(copy.androiddata->googleplaydata.title, "Title");
}

TEST(MobileAppInfoTest, ResetKeepsTheAlternateKeyAndTheReservedText) {
    MobileAppInfo record = AndroidAnswer("com.a", "k", "a");
    record.reserved = "mine";
    record.categories = {"c"};
    record.remarks = {"r"};
    record.reputation = "good";
    record.size = 5;
    record.ratingscount = 6;
    record.requestid = 7;
    record.customerrating = 1.5f;
    record.price = 2.5f;
    record.status = Orvex::StatusCache;
    record.Reset();
    EXPECT_EQ(record.altkey, "k");
    EXPECT_EQ(record.reserved, "mine");
    EXPECT_EQ(record.id, "");
    EXPECT_EQ(record.packagename, "");
    EXPECT_EQ(record.appname, "");
    EXPECT_EQ(record.reputation, "");
    EXPECT_TRUE(record.categories.empty());
    EXPECT_TRUE(record.remarks.empty());
    EXPECT_EQ(record.androiddata, nullptr);
    EXPECT_EQ(record.size, 0);
    EXPECT_EQ(record.ratingscount, 0);
    EXPECT_EQ(record.requestid, 0u);
    EXPECT_EQ(record.customerrating, 0.0f);
    EXPECT_EQ(record.price, 0.0f);
    EXPECT_EQ(record.status, Orvex::StatusPending);
}

TEST(MobileAppInfoTest, AMoveLeavesTheSourceEmpty) {
    MobileAppInfo source = AndroidAnswer("com.a", "k", "a");
    source.categories = {"c"};
    source.requestid = 4;
    MobileAppInfo target(std::move(source));
    EXPECT_EQ(target.id, "com.a");
    EXPECT_EQ(target.categories, (std::vector<std::string>{"c"}));
    EXPECT_EQ(target.requestid, 4u);
    ASSERT_NE(target.androiddata, nullptr);
    EXPECT_EQ(source.id, "");  // NOLINT: the moved-from state is what is tested
    EXPECT_EQ(source.altkey, "");
    EXPECT_TRUE(source.categories.empty());
    EXPECT_EQ(source.androiddata, nullptr);
}

}  // namespace
}  // namespace OrvexTest

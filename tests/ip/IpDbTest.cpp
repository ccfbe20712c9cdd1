// IpDb: installing lists, the overlay searched first, versions, threat-type names and the two
// result caches.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "engine/Task.h"
#include "ip/IpDb.h"
#include "tests/ip/IpDbTestSupport.h"

namespace OrvexTest {
namespace {

using Orvex::IpDb;

// Seconds since an arbitrary start, moved by hand so that expiry can be tested without waiting.
// Tests advance it and don't put it back; IpDbCacheTest::SetUp resets it, so a test that uses it
// outside that fixture can't count on the starting value.
int32_t s_now = 1000000;
int32_t TestNow() {
    return s_now;
}

class IpDbTest : public IpDbTestBase {};

TEST_F(IpDbTest, AFreshObjectHasNothing) {
    // Preset to a value that isn't zero, so the checks below show that the call writes zeros even
    // when it returns false.
    int32_t major = 7;
    int32_t minor = 7;
    int32_t update = 7;
    EXPECT_FALSE(Db().GetDatabaseVersion(major, minor, update));
    EXPECT_EQ(major, 0);
    EXPECT_EQ(minor, 0);
    EXPECT_EQ(update, 0);
    EXPECT_FALSE(Db().HasDatabase());
    EXPECT_EQ(Db().GetMask(), 0u);
    EXPECT_EQ(Db().DatabaseRecordCount(), 0u);
    EXPECT_FALSE(Db().GetDatabase());
    EXPECT_FALSE(Db().GetRtu());
    EXPECT_FALSE(Db().GetClassification(IpOf("10.1.2.3"), true));
    EXPECT_FALSE(IpDb::FindClassification(nullptr, 1));
}

TEST_F(IpDbTest, SetDatabaseInstallsVersionAndMaskAndDropsTheOverlay) {
    // The overlay holds the same address as the lookup below, with mask 8. Getting mask 1 there
    // shows that SetDatabase removed the overlay, as otherwise its entry would have answered
    // first.
    Db().ApplyUpdate(ListOf({IpRow("10.1.2.3", 8)}), 12);
    Db().SetDatabase(ListOf({IpRow("10.0.0.0/8", 1, 30), IpRow("192.0.2.7", 2)}), 5, 10, 0x6);
    int32_t major = 0;
    int32_t minor = 0;
    // Starts at 9 so that the 0 expected below must have been written by the call: a new database
    // has no update applied to it, even though update 12 came before.
    int32_t update = 9;
    EXPECT_TRUE(Db().GetDatabaseVersion(major, minor, update));
    EXPECT_EQ(major, 5);
    EXPECT_EQ(minor, 10);
    EXPECT_EQ(update, 0);
    EXPECT_EQ(Db().GetMask(), 0x6u);
    EXPECT_EQ(Db().DatabaseRecordCount(), 2u);
    EXPECT_FALSE(Db().GetRtu());
    auto found = Db().GetClassification(IpOf("10.1.2.3"), true);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->threatMask, 1u);
    EXPECT_EQ(found->reputation, 30);

    // Only the version and the mask are cleared. The two records stay installed, and
    // GetDatabaseVersion still returns true because its result tells whether a database is there,
    // not whether the version is above zero.
    Db().ResetVersion();
    EXPECT_TRUE(Db().GetDatabaseVersion(major, minor, update));
    EXPECT_EQ(major, 0);
    EXPECT_EQ(Db().GetMask(), 0u);
    EXPECT_EQ(Db().DatabaseRecordCount(), 2u);
}

TEST_F(IpDbTest, TheOverlayShadowsTheDatabaseAlsoWithMaskZero) {
    Db().SetDatabase(ListOf({IpRow("198.51.100.0/24", 4, 20), IpRow("203.0.113.9", 1, 5)}), 1, 0,
                     2);
    Db().ApplyUpdate(ListOf({IpRow("198.51.100.77", 0), IpRow("203.0.113.9", 16)}), 42);
    int32_t major, minor, update;
    Db().GetDatabaseVersion(major, minor, update);
    EXPECT_EQ(update, 42);

    auto removed = Db().GetClassification(IpOf("198.51.100.77"), true);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->threatMask, 0u);
    auto changed = Db().GetClassification(IpOf("203.0.113.9"), true);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->threatMask, 16u);
    // Without the overlay the database answers; elsewhere in the /24 the database answers.
    EXPECT_EQ(Db().GetClassification(IpOf("198.51.100.77"), false)->threatMask, 4u);
    EXPECT_EQ(Db().GetClassification(IpOf("198.51.100.78"), true)->threatMask, 4u);
    EXPECT_EQ(Db().FindUpdate(IpOf("203.0.113.9"))->threatMask, 16u);
    EXPECT_FALSE(Db().FindUpdate(IpOf("198.51.100.78")));
}

TEST_F(IpDbTest, EveryClassificationLookupCountsOneIpThreatLookup) {
    // The counter is static and may already hold counts from earlier tests, so only the difference
    // is checked. Lookups count even when nothing is installed, with or without the overlay, and
    // GetReputation adds one because it classifies the address too.
    int32_t before = Orvex::Task::s_stats[7].value();
    Db().GetClassification(1, true);
    Db().GetClassification(2, false);
    Orvex::IpInfo info;
    info.ip = 3;
    Db().GetReputation(info);
    EXPECT_EQ(Orvex::Task::s_stats[7].value() - before, 3);
}

TEST_F(IpDbTest, ThreatTypeNames) {
    char name[16];
    EXPECT_EQ(Db().ThreatMaskCount(false), 0);
    EXPECT_FALSE(Db().GetIpCategory(1, name, sizeof(name)));
    Db().AddThreatMaskAndCategory(0, "Spam");
    Db().AddThreatMaskAndCategory(7, "Botnet");
    Db().AddThreatMaskAndCategory(1, "Scanner");
    // A threat mask has 32 bits, so 32 is the first number past the end. This one, the negative
    // one and the largest int32_t are dropped without changing the count or writing outside the
    // table.
    Db().AddThreatMaskAndCategory(32, "Beyond");
    Db().AddThreatMaskAndCategory(-1, "Negative");
    Db().AddThreatMaskAndCategory(2147483647, "Huge");
    // The count is the highest named bit plus one, not the number of names: bits 0, 1 and 7 give
    // 8. Bits between them may have no name, which is why bit 3 fails below.
    EXPECT_EQ(Db().ThreatMaskCount(false), 8);
    EXPECT_EQ(Db().ThreatMaskCount(true), 0);
    ASSERT_TRUE(Db().GetIpCategory(7, name, sizeof(name)));
    EXPECT_STREQ(name, "Botnet");
    // A name that doesn't fit is cut and still counts as found: four bytes hold "Sca" and the
    // terminator.
    char small[4];
    ASSERT_TRUE(Db().GetIpCategory(1, small, sizeof(small)));
    EXPECT_STREQ(small, "Sca");
    EXPECT_FALSE(Db().GetIpCategory(3, name, sizeof(name)));
    EXPECT_FALSE(Db().GetIpCategory(7, nullptr, 5));
    EXPECT_FALSE(Db().GetIpCategory(7, name, 0));

    // Adding a bit again replaces its name.
    Db().AddThreatMaskAndCategory(7, "Bots");
    ASSERT_TRUE(Db().GetIpCategory(7, name, sizeof(name)));
    EXPECT_STREQ(name, "Bots");

    std::map<int32_t, std::string> types;
    // Bits 0 to 30 give a count of 31. The entry for bit 40 is skipped on its own and doesn't make
    // the call reject the rest of the map.
    for (int bit = 0; bit <= 30; ++bit) types[bit] = "t" + std::to_string(bit);
    types[40] = "ignored";
    Db().SetThreatTypes(types);
    EXPECT_EQ(Db().ThreatMaskCount(false), 31);
    EXPECT_FALSE(Db().GetIpCategory(40, name, sizeof(name)));
    ASSERT_TRUE(Db().GetIpCategory(0, name, sizeof(name)));
    EXPECT_STREQ(name, "t0");
}

// The expiry is an absolute time on the clock IpDb uses, not a duration, so callers pass s_now
// plus the lifetime they want.
std::shared_ptr<Orvex::IpGeoData> Geo(const std::string& city, int32_t expires) {
    auto geo = std::make_shared<Orvex::IpGeoData>();
    geo->city = city;
    geo->expires = expires;
    return geo;
}

Orvex::IpInfo InfoFor(const std::string& address) {
    Orvex::IpInfo info;
    info.ip = IpOf(address);
    return info;
}

class IpDbCacheTest : public IpDbTestBase {
  protected:
    // The base set-up must run first, since it takes any test clock out again; installing TestNow
    // before it would leave the cache tests on another clock.
    void SetUp() override {
        IpDbTestBase::SetUp();
        s_now = 1000000;
        IpDb::SetClock(&TestNow);
    }
    // Gives both caches their sizes. The configuration has to be stored before Init for the new
    // sizes to apply, and a test must call this before it adds entries, because the Shutdown in
    // the base set-up leaves the caches off.
    void Sized(uint16_t geo, uint16_t rep) {
        Orvex::ConfigData data = IpTestConfig(m_dir.path());
        data.IpGeoCacheSize = geo;
        data.IpRepCacheSize = rep;
        Orvex::Configuration::Instance().SetConfigParams(data);
        Db().Init();
    }
};

TEST_F(IpDbCacheTest, AnEntryIsServedUpToItsExpirySecondAndGoneAfter) {
    Sized(10, 10);
    Orvex::IpInfo answer = InfoFor("192.0.2.10");
    answer.geodata = Geo("Lisbon", s_now + 60);
    Db().AddGeo(answer);

    Orvex::IpInfo first = InfoFor("192.0.2.10");
    Orvex::IpInfo second = InfoFor("192.0.2.10");
    // The expiry second itself still counts as fresh: the entry expires at 1000060, is served at
    // 1000060 and is refused at 1000061.
    s_now += 60;
    ASSERT_TRUE(Db().GetGeo(first));
    ASSERT_TRUE(Db().GetGeo(second));
    EXPECT_EQ(first.geodata->city, "Lisbon");
    // Hits hand out the same object and not a copy, so a change made through one record is seen by
    // the other.
    EXPECT_EQ(first.geodata.get(), second.geodata.get());
    s_now += 1;
    Orvex::IpInfo late = InfoFor("192.0.2.10");
    EXPECT_FALSE(Db().GetGeo(late));
    EXPECT_FALSE(late.geodata);
    // The failed lookup also removed the expired entry; no purge or further insertion was needed.
    EXPECT_EQ(Db().GeoCacheCount(), 0u);
}

// The answer is shared with the host's records: a host writing its expiry must not keep the
// cached copy answering past the time the answer came with, nor end it early.
TEST_F(IpDbCacheTest, AHostChangingTheSharedAnswersExpiryDoesNotChangeTheCaches) {
    Sized(10, 10);
    struct Case {
        const char* address;
        int32_t hostExpires;
    };
    // One value would keep the entry alive for ever and the other would end it at once, if the
    // cache read the expiry from the shared object.
    const Case cases[] = {{"192.0.2.20", INT32_MAX}, {"192.0.2.21", 0}};
    for (const Case& c : cases) {
        Orvex::IpInfo answer = InfoFor(c.address);
        answer.geodata = Geo("Porto", s_now + 60);
        Db().AddGeo(answer);
        // This writes to the very object handed to AddGeo, after it was cached. The cache must
        // therefore go by an expiry it noted when the entry was added.
        answer.geodata->expires = c.hostExpires;
    }
    for (const Case& c : cases) {
        Orvex::IpInfo early = InfoFor(c.address);
        EXPECT_TRUE(Db().GetGeo(early)) << c.address;
    }
    // One second past the original expiry, so even the entry whose object now says INT32_MAX must
    // be gone.
    s_now += 61;
    for (const Case& c : cases) {
        Orvex::IpInfo late = InfoFor(c.address);
        EXPECT_FALSE(Db().GetGeo(late)) << c.address;
    }
}

TEST_F(IpDbCacheTest, SizeZeroCachesNothing) {
    Sized(0, 0);
    Orvex::IpInfo answer = InfoFor("192.0.2.10");
    answer.geodata = Geo("Lisbon", s_now + 60);
    answer.reputationdata = std::make_shared<Orvex::IpReputationData>();
    answer.reputationdata->expires = s_now + 60;
    Db().AddGeo(answer);
    Db().AddReputation(answer);
    EXPECT_FALSE(Db().GetGeo(answer));
    EXPECT_FALSE(Db().GetReputation(answer));
    EXPECT_EQ(Db().GeoCacheCount(), 0u);
}

TEST_F(IpDbCacheTest, AFullCacheRefusesUntilAPurgeWalkFreesRoom) {
    Sized(2, 2);
    Orvex::IpInfo a = InfoFor("192.0.2.1");
    // A is the only entry that expires soon, at 1000010; B and C last until 1000100. The later
    // steps depend on this gap, as only A can make room.
    a.geodata = Geo("A", s_now + 10);
    Orvex::IpInfo b = InfoFor("192.0.2.2");
    b.geodata = Geo("B", s_now + 100);
    Orvex::IpInfo c = InfoFor("192.0.2.3");
    c.geodata = Geo("C", s_now + 100);
    Db().AddGeo(a);
    Db().AddGeo(b);
    // Full of fresh entries: the walk frees nothing and sets the next one at A's expiry.
    Db().AddGeo(c);
    EXPECT_EQ(Db().GeoCacheCount(), 2u);
    Orvex::IpInfo probe = InfoFor("192.0.2.3");
    EXPECT_FALSE(Db().GetGeo(probe));
    // An existing entry is not refreshed while the cache is full.
    Orvex::IpInfo newerB = InfoFor("192.0.2.2");
    newerB.geodata = Geo("B2", s_now + 100);
    Db().AddGeo(newerB);
    probe = InfoFor("192.0.2.2");
    ASSERT_TRUE(Db().GetGeo(probe));
    EXPECT_EQ(probe.geodata->city, "B");

    // At A's expiry second the walk is not yet due (it must be later than the noted time).
    s_now += 10;
    Db().AddGeo(c);
    EXPECT_EQ(Db().GeoCacheCount(), 2u);
    // Now 1000011, past the noted 1000010, so this insertion starts a walk. It drops A, which
    // brings the cache down to one entry, and C takes the free place.
    s_now += 1;
    Db().AddGeo(c);
    probe = InfoFor("192.0.2.3");
    ASSERT_TRUE(Db().GetGeo(probe));
    EXPECT_EQ(probe.geodata->city, "C");
    probe = InfoFor("192.0.2.1");
    EXPECT_FALSE(Db().GetGeo(probe));
}

TEST_F(IpDbCacheTest, AReputationHitTakesMaskAndReputationFromTheClassificationOrTheAnswer) {
    Sized(10, 10);
    Db().SetDatabase(ListOf({IpRow("198.51.100.0/24", 4, 20)}), 1, 0, 1);
    auto details = std::make_shared<Orvex::IpReputationData>();
    details->domain = "example.net";
    details->expires = s_now + 3600;
    for (const char* address : {"198.51.100.77", "203.0.113.1"}) {
        Orvex::IpInfo answer = InfoFor(address);
        answer.reputationdata = details;
        // The top bit is set so that a mask handled as a signed or narrower number on its way
        // through the cache would show up.
        answer.threat_mask = 0x80000002u;
        answer.reputation = 33;
        Db().AddReputation(answer);
    }
    EXPECT_EQ(Db().ReputationCacheCount(), 2u);

    // The database lists this address, so its mask 4 and reputation 20 win over the 0x80000002 and
    // 33 cached with the answer. Only the details come from the cache.
    Orvex::IpInfo known = InfoFor("198.51.100.77");
    ASSERT_TRUE(Db().GetReputation(known));
    EXPECT_EQ(known.reputationdata.get(), details.get());
    EXPECT_EQ(known.threat_mask, 4u);
    EXPECT_EQ(known.reputation, 20);
    Orvex::IpInfo unknown = InfoFor("203.0.113.1");
    // Values left over in the caller's record, which the hit must overwrite.
    unknown.threat_mask = 9;
    unknown.reputation = 3;
    ASSERT_TRUE(Db().GetReputation(unknown));
    // Without a classification, the mask and reputation cached with the answer.
    EXPECT_EQ(unknown.threat_mask, 0x80000002u);
    EXPECT_EQ(unknown.reputation, 33);
    EXPECT_EQ(unknown.reputationdata.get(), details.get());
}

TEST_F(IpDbCacheTest, ShutdownEmptiesEverythingAndTurnsTheCachesOff) {
    Sized(10, 10);
    Db().SetDatabase(ListOf({IpRow("10.0.0.0/8", 1)}), 3, 4, 1);
    Db().AddThreatMaskAndCategory(1, "x");
    Orvex::IpInfo answer = InfoFor("192.0.2.10");
    answer.geodata = Geo("Lisbon", s_now + 60);
    Db().AddGeo(answer);
    Db().Shutdown();
    EXPECT_FALSE(Db().HasDatabase());
    EXPECT_EQ(Db().GeoCacheCount(), 0u);
    EXPECT_EQ(Db().ThreatMaskCount(false), 0);
    EXPECT_FALSE(Db().GetClassification(IpOf("10.0.0.1"), true));
    // The same answer, still unexpired, is refused: after Shutdown nothing is cached until Init
    // has run again with a size above zero.
    Db().AddGeo(answer);
    EXPECT_EQ(Db().GeoCacheCount(), 0u);
}

}  // namespace
}  // namespace OrvexTest

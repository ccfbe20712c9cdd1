// What an app entry is charged for its texts before it is stored, against what storing them adds
// to the shared texts: the app cache keeps to its setting by that charge.
#include <gtest/gtest.h>

#include <string>

#include "engine/CacheTextPool.h"
#include "mobile/MobileCacheEntry.h"

namespace OrvexTest {
namespace {

using Orvex::CacheTextPool;
using Orvex::MobileAppInfo;
using Orvex::MobileCacheEntry;

// An answer whose texts and list items are all new to a pool holding only "held" texts.
MobileAppInfo AnswerWithNewTexts() {
    MobileAppInfo record;
    int n = 0;
    for (std::string* text : {&record.id, &record.altkey, &record.appname, &record.packagename,
                              &record.reputation, &record.reputationtype, &record.lastreleasedate,
                              &record.timestamp, &record.maturityrating, &record.reserved})
        *text = "new text " + std::to_string(n++);
    record.categories = {"category one", "category two"};
    record.remarks = {"remark one", "remark two", "remark three"};
    return record;
}

TEST(MobileCacheEntryTest, TheChargeForAnEntrysTextsIsWhatStoringThemAdds) {
    // Texts held already: the entry's 15 new ones cross the pool's table growth at 64 and
    // 128 texts, or none.
    for (size_t held : {size_t(0), size_t(10), size_t(55), size_t(60), size_t(64), size_t(120)}) {
        CacheTextPool pool;
        bool ok = true;
        for (size_t i = 0; i < held; ++i) {
            const std::string text = "held " + std::to_string(i);
            pool.Acquire(text.data(), text.size(), &ok);
            ASSERT_TRUE(ok);
        }
        const MobileAppInfo record = AnswerWithNewTexts();
        const uint64_t charged = MobileCacheEntry::TextCostOf(record, pool);
        const uint64_t before = pool.Bytes();
        MobileCacheEntry entry;
        ASSERT_TRUE(entry.Store(record, pool));
        EXPECT_EQ(charged, pool.Bytes() - before) << held << " texts held";
        entry.Release(pool);
        EXPECT_EQ(pool.Count(), held) << held << " texts held";
    }
}

}  // namespace
}  // namespace OrvexTest

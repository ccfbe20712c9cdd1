/*
 * Pins the starting values of a fresh UpdateData and DbUpdate, then checks that copying, moving
 * and storing an item in the update's two vectors carry its nine fields along.
 */
#include <gtest/gtest.h>

#include <utility>

#include "core/DbUpdate.h"

namespace Orvex {
namespace {

// Nothing here assigns a field, so the values checked are the ones the types give themselves.
TEST(DbUpdate, FreshRecords) {
    const UpdateData item;
    EXPECT_EQ(item.localdb, -1) << "no database id is -1, not 0";
    EXPECT_EQ(item.order, 0);
    EXPECT_TRUE(item.name.empty() && item.md5.empty() && item.location.empty() &&
                item.new_md5.empty());
    EXPECT_FALSE(item.downloaded || item.applied || item.failed);

    const DbUpdate update;
    EXPECT_TRUE(update.files.empty() && update.rtus.empty());
    EXPECT_EQ(update.major, 0);
    EXPECT_EQ(update.minor, 0);
    EXPECT_EQ(update.update, 0);
    EXPECT_EQ(update.mask, 0u);
    EXPECT_EQ(update.status, StatusPending);
}

TEST(DbUpdate, ItemsCopyAndMoveEveryField) {
    // Most fields get values that differ from their defaults, so one left behind by a copy or a
    // move would show as its default.
    UpdateData item;
    item.name = "full_ovdb_3.1042";
    item.md5 = "d41d8cd98f00b204e9800998ecf8427e";
    item.location = "https://updates.example/full_ovdb_3.1042";
    item.new_md5 = "900150983cd24fb0d6963f7d28e17f72";
    item.order = 12;
    item.localdb = 3;
    item.downloaded = true;
    item.failed = true;

    auto same = [](const UpdateData& a, const UpdateData& b) {
        return a.name == b.name && a.md5 == b.md5 && a.location == b.location &&
               a.new_md5 == b.new_md5 && a.order == b.order && a.localdb == b.localdb &&
               a.downloaded == b.downloaded && a.applied == b.applied && a.failed == b.failed;
    };
    // The values travel from item to copy to moved to assigned. A moved-from string has an
    // unspecified value, so copy and moved are not read after std::move.
    UpdateData copy(item);
    EXPECT_TRUE(same(copy, item));
    UpdateData moved(std::move(copy));
    EXPECT_TRUE(same(moved, item));
    UpdateData assigned;
    assigned = std::move(moved);
    EXPECT_TRUE(same(assigned, item));

    DbUpdate update;
    update.files.push_back(item);
    update.rtus.push_back(assigned);
    EXPECT_TRUE(same(update.files[0], update.rtus[0]));
}

}  // namespace
}  // namespace Orvex

// RecordIndex on its own: the positions of each key in array order, the records left out, keys
// that are not there, and the cursor each key keeps.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/RecordIndex.h"

namespace OrvexTest {
namespace {

using Index = Orvex::RecordIndex<std::string>;

// The positions filed under key, in the order the index gives them.
std::vector<uint32_t> PositionsOf(const Index& index, const std::string& key) {
    std::vector<uint32_t> positions;
    for (uint32_t i = index.First(key); i != Index::kNone; i = index.Next(i)) {
        positions.push_back(i);
    }
    return positions;
}

// A batch of keys; the empty ones are left out.
Index IndexOf(const std::vector<std::string>& keys) {
    return Index(static_cast<uint32_t>(keys.size()), [&keys](uint32_t i, std::string& key) {
        key = keys[i];
        return !key.empty();
    });
}

TEST(RecordIndexTest, EachKeyGivesItsPositionsInArrayOrder) {
    const std::vector<std::string> keys = {"b", "a", "", "b", "c", "a", "b", ""};
    const Index index = IndexOf(keys);
    const struct {
        const char* key;
        std::vector<uint32_t> positions;
    } cases[] = {
        {"a", {1, 5}}, {"b", {0, 3, 6}}, {"c", {4}}, {"", {}}, {"d", {}}, {"B", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(PositionsOf(index, c.key), c.positions);
    }
}

TEST(RecordIndexTest, ManyKeysFindTheirOwnPositions) {
    constexpr uint32_t kKeys = 5000;
    std::vector<std::string> keys;
    for (uint32_t i = 0; i < 2 * kKeys; ++i) keys.push_back("key" + std::to_string(i % kKeys));
    const Index index = IndexOf(keys);
    for (uint32_t j = 0; j < kKeys; ++j) {
        ASSERT_EQ(PositionsOf(index, "key" + std::to_string(j)),
                  (std::vector<uint32_t>{j, j + kKeys}));
    }
}

TEST(RecordIndexTest, TheCursorOfAKeyStartsAtItsFirstPositionAndStaysWhereItIsPut) {
    Index index = IndexOf({"x", "y", "x", "x"});
    uint32_t* cursor = index.Cursor("x");
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(*cursor, 0u);
    *cursor = index.Next(*cursor);
    EXPECT_EQ(*index.Cursor("x"), 2u);
    EXPECT_EQ(index.First("x"), 0u);  // the list itself is unchanged
    EXPECT_EQ(*index.Cursor("y"), 1u);
    EXPECT_EQ(index.Cursor("z"), nullptr);
    const Index empty = IndexOf({});
    EXPECT_EQ(empty.First("x"), Index::kNone);
}

}  // namespace
}  // namespace OrvexTest

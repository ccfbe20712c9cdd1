#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/sorted_vector.h"

namespace Orvex {
namespace {

struct StrLess {
    bool operator()(const char* a, const char* b) const { return strcmp(a, b) < 0; }
};

// Orders by the number only, so the text tells which of two equal elements came from where.
using Tagged = std::pair<int, std::string>;
struct FirstLess {
    bool operator()(const Tagged& a, const Tagged& b) const { return a.first < b.first; }
    bool operator()(const Tagged& a, int b) const { return a.first < b; }
    bool operator()(int a, const Tagged& b) const { return a < b.first; }
};

std::vector<Tagged> Items(const sorted_vector<Tagged, FirstLess>& v) {
    return std::vector<Tagged>(v.begin(), v.end());
}

TEST(SortedVector, SortOrdersByComparator) {
    sorted_vector<const char*, StrLess> v;
    for (const char* s : {"uk", "co.uk", "com", "ac.uk", "a"}) v.push_back(s);
    v.sort();
    std::vector<std::string> got(v.begin(), v.end());
    EXPECT_EQ(got, (std::vector<std::string>{"a", "ac.uk", "co.uk", "com", "uk"}));
}

TEST(SortedVector, MergeIsStableAndKeepsDuplicates) {
    sorted_vector<Tagged, FirstLess> base, overlay;
    for (Tagged t : {Tagged{1, "base"}, Tagged{3, "base"}, Tagged{5, "base"}}) base.push_back(t);
    for (Tagged t : {Tagged{0, "rtu"}, Tagged{3, "rtu"}, Tagged{3, "rtu2"}, Tagged{9, "rtu"}})
        overlay.push_back(t);
    base.merge(overlay);
    EXPECT_EQ(Items(base), (std::vector<Tagged>{{0, "rtu"},
                                                {1, "base"},
                                                {3, "base"},
                                                {3, "rtu"},
                                                {3, "rtu2"},
                                                {5, "base"},
                                                {9, "rtu"}}));
    EXPECT_EQ(overlay.size(), 4u);
}

TEST(SortedVector, MergeWithEmptySides) {
    sorted_vector<Tagged, FirstLess> a, empty;
    a.push_back({2, "x"});
    a.merge(empty);
    EXPECT_EQ(Items(a), (std::vector<Tagged>{{2, "x"}}));
    empty.merge(a);
    EXPECT_EQ(Items(empty), (std::vector<Tagged>{{2, "x"}}));
}

TEST(SortedVector, FindGivesFirstEqualOrEnd) {
    sorted_vector<Tagged, FirstLess> v;
    for (Tagged t : {Tagged{2, "a"}, Tagged{4, "first"}, Tagged{4, "second"}, Tagged{8, "b"}})
        v.push_back(t);
    struct Case {
        const char* name;
        int key;
        const char* expected;  // null: end()
    } cases[] = {
        {"below all", 1, nullptr},       {"first element", 2, "a"}, {"between", 3, nullptr},
        {"first of equals", 4, "first"}, {"last element", 8, "b"},  {"above all", 9, nullptr},
    };
    for (const Case& c : cases) {
        auto it = v.find(c.key);
        if (c.expected == nullptr) {
            EXPECT_TRUE(it == v.end()) << c.name;
        } else {
            ASSERT_TRUE(it != v.end()) << c.name;
            EXPECT_EQ(it->second, c.expected) << c.name;
        }
    }
    const sorted_vector<Tagged, FirstLess>& cv = v;
    EXPECT_TRUE(cv.find(3) == cv.end());
    EXPECT_EQ(cv.find(8)->second, "b");
    sorted_vector<Tagged, FirstLess> empty;
    EXPECT_TRUE(empty.find(1) == empty.end());
}

TEST(SortedVector, FindOnCStrings) {
    sorted_vector<const char*, StrLess> v;
    for (const char* s : {"ac.uk", "co.uk", "com"}) v.push_back(s);
    std::string key = "co.uk";  // a different pointer with the same text
    ASSERT_TRUE(v.find(key.c_str()) != v.end());
    EXPECT_STREQ(*v.find(key.c_str()), "co.uk");
    EXPECT_TRUE(v.find("co") == v.end());
}

}  // namespace
}  // namespace Orvex

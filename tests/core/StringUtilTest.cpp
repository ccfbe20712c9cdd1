#include "core/StringUtil.h"

#include <gtest/gtest.h>

#include <cstring>

namespace Orvex {
namespace {

TEST(StringUtil, CopyStringNStopsAfterTerminator) {
    char out[8];
    memset(out, 'x', sizeof out);
    EXPECT_EQ(CopyStringN(out, "abcde", 8), out + 5);
    EXPECT_STREQ(out, "abcde");
    EXPECT_EQ(out[6], 'x');
}

TEST(StringUtil, CopyStringNLeavesShortCopyUnterminated) {
    char out[8];
    memset(out, 'x', sizeof out);
    EXPECT_EQ(CopyStringN(out, "abcde", 3), out + 3);
    EXPECT_EQ(0, memcmp(out, "abcx", 4));
    EXPECT_EQ(CopyStringN(out, "abc", 0), out);
}

TEST(StringUtil, SafeStrCopyAlwaysTerminates) {
    char out[8];
    EXPECT_EQ(SafeStrCopy(out, "abcde", 4), out + 3);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(SafeStrCopy(out, "abcde", 1), out);
    EXPECT_STREQ(out, "");
    out[0] = 'q';
    EXPECT_EQ(SafeStrCopy(out, "abcde", 0), out);
    EXPECT_EQ(out[0], 'q');
}

TEST(StringUtil, ToLowerNStopsAtCount) {
    char text[] = "AbC-DEF";
    ToLowerN(text, 4);
    EXPECT_STREQ(text, "abc-DEF");
}

TEST(StringUtil, StrICmpIgnoresAsciiCase) {
    EXPECT_EQ(StrICmp("EnableUrl", "enableurl"), 0);
    EXPECT_LT(StrICmp("abc", "abd"), 0);
    EXPECT_GT(StrICmp("abcd", "ABC"), 0);
}

}  // namespace
}  // namespace Orvex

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

TEST(StringUtil, CopyStringNWithRoomForExactlyTheTerminator) {
    char out[4];
    memset(out, 'x', sizeof out);
    EXPECT_EQ(CopyStringN(out, "abc", 4), out + 3);
    EXPECT_STREQ(out, "abc");
}

TEST(StringUtil, SafeStrCopyOfAFittingSource) {
    char out[6];
    EXPECT_EQ(SafeStrCopy(out, "abcde", sizeof out), out + 5);
    EXPECT_STREQ(out, "abcde");
    EXPECT_EQ(SafeStrCopy(out, "", sizeof out), out);
    EXPECT_STREQ(out, "");
}

TEST(StringUtil, ToLowerNChangesOnlyAsciiLettersAndStopsAtTheTerminator) {
    char text[] = "A\xc4Z[@]\0BC";
    ToLowerN(text, sizeof text);
    EXPECT_EQ(0, memcmp(text, "a\xc4z[@]\0BC", sizeof text));
}

TEST(StringUtil, StrICmpOrdersBytesAsUnsigned) {
    EXPECT_EQ(StrICmp("", ""), 0);
    EXPECT_LT(StrICmp("", "a"), 0);
    EXPECT_GT(StrICmp("\xe4", "Z"), 0);
    EXPECT_LT(StrICmp("[", "a"), 0);  // letters fold to lower case, as in the C library
    EXPECT_EQ(StrICmp("Key-1_X", "kEY-1_x"), 0);
}

}  // namespace
}  // namespace Orvex

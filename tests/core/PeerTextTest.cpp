#include <gtest/gtest.h>

#include <string>

#include "core/PeerText.h"

namespace Orvex {
namespace {

struct EscapeCase {
    const char* name;
    std::string text;
    size_t maxBytes;
    std::string shown;
};

TEST(PeerText, ControlCharactersAreEscapedAndLongTextCut) {
    const EscapeCase cases[] = {
        {"Plain", "no such path", 512, "no such path"},
        {"ForgedLine", "busy\r\n2026-01-01 ERROR: injected", 512,
         "busy\\x0d\\x0a2026-01-01 ERROR: injected"},
        {"TerminalEscape", "\x1b[2J\x1b]0;title\x07", 512, "\\x1b[2J\\x1b]0;title\\x07"},
        {"TabNulAndDel", std::string("a\tb\0c\x7f", 6), 512, "a\\x09b\\x00c\\x7f"},
        {"HighBytesKept", "caf\xc3\xa9", 512, "caf\xc3\xa9"},
        {"C1ControlByte",
         "a\x9b"
         "31mb\x85",
         512, "a\\x9b31mb\\x85"},
        {"C1ControlInUtf8",
         "a\xc2\x9b"
         "31m\xc2\x80",
         512, "a\\xc2\\x9b31m\\xc2\\x80"},
        {"NoBreakSpaceKept",
         "a\xc2\xa0"
         "b",
         512,
         "a\xc2\xa0"
         "b"},
        {"LettersWithContinuationBytesInC1RangeKept", "\xe2\x82\xac \xc4\x80 \xf0\x9f\x98\x80", 512,
         "\xe2\x82\xac \xc4\x80 \xf0\x9f\x98\x80"},
        {"SurrogateFormIsNoLetter", "\xed\xa0\x80", 512, "\xed\xa0\\x80"},
        {"OverlongFormIsNoLetter", "\xe0\x82\x9b", 512, "\xe0\\x82\\x9b"},
        {"SequenceCutByTheBound", "ab\xe2\x82\xac", 4, "ab\xe2\\x82..."},
        {"LatinOneByteKept", "caf\xe9", 512, "caf\xe9"},
        {"CutToTheBound", "abcdefgh", 5, "abcde..."},
        {"ExactlyTheBound", "abcde", 5, "abcde"},
        {"CutBeforeEscaping", "ab\n\n\n\n", 3, "ab\\x0a..."},
        {"Empty", "", 512, ""},
    };
    for (const EscapeCase& c : cases) {
        EXPECT_EQ(PeerText(c.text, c.maxBytes), c.shown) << c.name;
    }
    EXPECT_EQ(PeerText(std::string(2000, 'x')).size(), kLoggedPeerTextBytes + 3);
    EXPECT_EQ(PeerText(static_cast<const char*>(nullptr)), "");
    EXPECT_EQ(PeerText("line\n"), "line\\x0a");
}

struct BlotCase {
    const char* name;
    std::string text;
    std::string secret;
    std::string blotted;
};

TEST(PeerText, BlotSecretLeavesNoRunOfFourFromTheSecret) {
    const BlotCase cases[] = {
        {"Whole", "basic dXNlcjpwYXNz\r\n", "dXNlcjpwYXNz", "basic ************\r\n"},
        {"Twice", "xdXNlcjpwYXNzydXNlcjpwYXNz", "dXNlcjpwYXNz", "x************y************"},
        {"PieceInTheMiddle", "got cjpwYX only", "dXNlcjpwYXNz", "got ****** only"},
        {"CutAtTheEnd", "tail dXNlcj", "dXNlcjpwYXNz", "tail ******"},
        {"ThreeAreLeft", "dXN and YXNz", "dXNlcjpwYXNz", "dXN and ****"},
        {"ShortSecretWhole", "pw=abc, ab", "abc", "pw=***, ab"},
        {"NothingInCommon", "Access denied", "dXNlcjpwYXNz", "Access denied"},
        {"EmptySecret", "text", "", "text"},
    };
    for (const BlotCase& c : cases) {
        std::string text = c.text;
        BlotSecret(text, c.secret);
        EXPECT_EQ(text, c.blotted) << c.name;
    }
}

}  // namespace
}  // namespace Orvex

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "url/gen/Punycode.h"

namespace Orvex {
namespace {

struct EncodeCase {
    const char* name;
    std::vector<uint32_t> input;
    const char* expected;
};

TEST(Punycode, EncodesRfc3492Samples) {
    const EncodeCase cases[] = {
        {"arabic (egyptian)",
         {0x0644, 0x064A, 0x0647, 0x0645, 0x0627, 0x0628, 0x062A, 0x0643, 0x0644, 0x0645, 0x0648,
          0x0634, 0x0639, 0x0631, 0x0628, 0x064A, 0x061F},
         "egbpdaj6bu4bxfgehfvwxn"},
        {"chinese (simplified)",
         {0x4ED6, 0x4EEC, 0x4E3A, 0x4EC0, 0x4E48, 0x4E0D, 0x8BF4, 0x4E2D, 0x6587},
         "ihqwcrb4cv8a8dqg056pqjye"},
        {"japanese with ascii",
         {0x0033, 0x5E74, 0x0042, 0x7D44, 0x91D1, 0x516B, 0x5148, 0x751F},
         "3B-ww4c5e180e575a65lsy2b"},
        {"ascii only", {'a', 'b', 'c'}, "abc-"},
        {"empty", {}, ""},
    };
    for (const EncodeCase& c : cases) {
        std::string out;
        ASSERT_TRUE(Punycode::Encode(c.input, out)) << c.name;
        EXPECT_EQ(out, c.expected) << c.name;
    }
}

TEST(Punycode, NamesGetXnLabels) {
    const struct {
        const char* utf8;
        const char* ascii;
    } cases[] = {
        {"\xE4\xB8\xAD\xE5\x9B\xBD", "xn--fiqs8s"},
        {"\xE5\x85\xAC\xE5\x8F\xB8.cn", "xn--55qx5d.cn"},
        {"b\xC3\xBC"
         "cher.example",
         "xn--bcher-kva.example"},
        {"M\xC3\xBCnchen.DE", "xn--mnchen-3ya.de"},
        {"Example.COM", "example.com"},
        {"a..b", "a..b"},
    };
    for (const auto& c : cases) {
        std::string out;
        ASSERT_TRUE(Punycode::ToAsciiName(c.utf8, out)) << c.ascii;
        EXPECT_EQ(out, c.ascii);
    }
}

TEST(Punycode, RefusesInvalidUtf8) {
    std::string out;
    for (const char* bad :
         {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF", "a\x80.com"}) {
        EXPECT_FALSE(Punycode::ToAsciiName(bad, out)) << bad;
    }
}

}  // namespace
}  // namespace Orvex

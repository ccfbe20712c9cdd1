// Our MD5 against the RFC 1321 vectors and against OpenSSL (through EVP only, so that OpenSSL's
// own MD5_* declarations never meet ours).
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <strings.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/Md5.h"

namespace Orvex {
namespace {

std::string Hex(const unsigned char* bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::string OpensslMd5(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EXPECT_EQ(1, EVP_Digest(data.data(), data.size(), digest, &size, EVP_md5(), nullptr));
    return Hex(digest, size);
}

// Feeds data in pieces whose sizes cycle through the given list.
std::string OursInPieces(const std::string& data, const std::vector<size_t>& pieces) {
    MD5_CTX ctx;
    MD5_Init(&ctx);
    size_t pos = 0;
    for (size_t i = 0; pos < data.size(); ++i) {
        size_t n = std::min(pieces[i % pieces.size()], data.size() - pos);
        MD5_Update(&ctx, data.data() + pos, n);
        pos += n;
    }
    char text[kMd5TextBytes];
    md5_context_to_string(&ctx, text);
    return text;
}

TEST(Md5, Rfc1321Vectors) {
    struct Case {
        const char* input;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) {
        char out[kMd5TextBytes];
        EXPECT_EQ(md5_string(c.input, out, strlen(c.input)), out);
        EXPECT_STREQ(out, c.digest) << '"' << c.input << '"';
    }
}

TEST(Md5, NulBytesInsideCount) {
    const std::string data("a\0b", 3);
    char out[kMd5TextBytes];
    EXPECT_EQ(md5_string(data.data(), out, data.size()), OpensslMd5(data));
}

TEST(Md5, RandomDataInPiecesMatchesOpenssl) {
    std::mt19937 rng(1321);
    const std::vector<std::vector<size_t>> splits = {
        {1}, {55}, {56}, {63}, {64}, {65}, {3, 61, 1, 64, 127}, {4096}};
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 200; ++n) lengths.push_back(n);
    for (size_t n : {1000u, 4095u, 4096u, 4097u, 65536u + 7}) lengths.push_back(n);
    for (size_t length : lengths) {
        std::string data(length, '\0');
        for (char& ch : data) ch = static_cast<char>(rng());
        const std::string expected = OpensslMd5(data);
        for (const auto& pieces : splits)
            ASSERT_EQ(OursInPieces(data, pieces), expected)
                << "length " << length << ", first piece " << pieces[0];
    }
}

TEST(Md5, FinalZeroesTheContext) {
    for (size_t length : {0u, 55u, 56u, 100u}) {
        MD5_CTX ctx;
        MD5_Init(&ctx);
        MD5_Update(&ctx, std::string(length, 'x').data(), length);
        unsigned char digest[kMd5DigestBytes];
        MD5_Final(digest, &ctx);
        const MD5_CTX zero = {};
        EXPECT_EQ(0, memcmp(&ctx, &zero, sizeof ctx)) << "length " << length;
    }
}

TEST(Md5Key, FromDataIsUnsignedBigEndianHalves) {
    Md5Key key;
    md5_strtokey("", 0, &key);
    EXPECT_EQ(key.word[0], 0xd41d8cd98f00b204ull);  // above 2^63
    EXPECT_EQ(key.word[1], 0xe9800998ecf8427eull);  // above 2^63
    md5_strtokey("abc", 3, &key);
    EXPECT_EQ(key.word[0], 0x900150983cd24fb0ull);
    EXPECT_EQ(key.word[1], 0xd6963f7d28e17f72ull);
}

TEST(Md5Key, HashTextRoundTripAndCut) {
    for (const char* input : {"", "abc", "www.example.com", "a longer text for a key"}) {
        char text[kMd5TextBytes];
        md5_string(input, text, strlen(input));
        Md5Key fromData, fromText, fromUpper;
        md5_strtokey(input, strlen(input), &fromData);
        Md5TextToKey(text, &fromText);
        EXPECT_EQ(fromText, fromData) << input;

        std::string upper(text);
        for (char& ch : upper) ch = static_cast<char>(toupper(ch));
        md5_hashtokey(&upper[0], &fromUpper);
        EXPECT_EQ(fromUpper, fromData) << input;
        EXPECT_EQ(strlen(upper.c_str()), 16u) << "cut after 16 digits";
        EXPECT_EQ(0, strncasecmp(upper.c_str(), text, 16)) << input;
    }
}

TEST(Md5Key, ShortAndOddTextsStayInBounds) {
    struct Case {
        const char* name;
        const char* text;
        uint64_t word0, word1;
        const char* afterCut;
    } cases[] = {
        {"empty", "", 0, 0, ""},
        {"three digits", "abc", 0xabc, 0, "abc"},
        {"sixteen digits", "0123456789abcdef", 0x0123456789abcdefull, 0, "0123456789abcdef"},
        {"seventeen digits", "0123456789abcdefA", 0x0123456789abcdefull, 0xa, "0123456789abcdef"},
        {"stops at non-digit", "12x4567890abcdef00zz", 0x12, 0, "12x4567890abcdef"},
        {"more than 32 digits", "ffffffffffffffff1111111111111111ffff", ~0ull,
         0x1111111111111111ull, "ffffffffffffffff"},
    };
    for (const Case& c : cases) {
        // A heap copy of exactly the text's size, so a read or write past its NUL is caught.
        std::vector<char> text(c.text, c.text + strlen(c.text) + 1);
        Md5Key key;
        Md5TextToKey(text.data(), &key);
        EXPECT_EQ(key.word[0], c.word0) << c.name;
        EXPECT_EQ(key.word[1], c.word1) << c.name;
        md5_hashtokey(text.data(), &key);
        EXPECT_EQ(key.word[0], c.word0) << c.name;
        EXPECT_EQ(key.word[1], c.word1) << c.name;
        EXPECT_STREQ(text.data(), c.afterCut) << c.name;
    }
}

}  // namespace
}  // namespace Orvex

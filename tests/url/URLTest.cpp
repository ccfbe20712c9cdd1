#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "tests/url/UrlTestSupport.h"
#include "url/URL.h"

namespace Orvex {
namespace {

struct ParseCase {
    const char* name;
    const char* input;
    bool parses;
    const char* hostname;
    const char* cleanHost;
    const char* path;
    bool valid;
};

const ParseCase kParseCases[] = {
    {"full url", "http://www.Example.COM/a/b?x=1#y", true, "www.example.com", "example.com", "a/b",
     true},
    {"bare host", "example.com", true, "example.com", "example.com", "", true},
    {"user info and port", "https://user:secret@Host.Example.org:8080/p/", true, "host.example.org",
     "host.example.org", "p/", true},
    {"trailing slash before fragment", "a.example.com/dir/#frag", true, "a.example.com",
     "a.example.com", "dir/", true},
    {"only a slash", "a.example.com/", true, "a.example.com", "a.example.com", "", true},
    {"only a fragment", "a.example.com#top", true, "a.example.com", "a.example.com", "", true},
    {"path without a leading slash loses one trailing slash", "ab:cd://x/y/", true, "", "",
     "ab:cd://x/y", false},
    {"port with letters", "host.example.com:80x/", false, "host.example.com", "host.example.com",
     "", false},
    {"empty port", "host.example.com:", true, "host.example.com", "host.example.com", "", true},
    {"port judged by five characters", "host.example.com:123456", true, "host.example.com",
     "host.example.com", "", true},
    {"plus sign port", "example.com:+80/x", true, "example.com", "example.com", "x", true},
    {"blank before port", "example.com: 80/x", true, "example.com", "example.com", "x", true},
    {"sign without digits", "example.com:+/x", false, "example.com", "example.com", "", false},
    {"blank only port", "example.com: /x", false, "example.com", "example.com", "", false},
    {"ipv6 literal with port", "[::1]:80/x", true, "::1", "::1", "x", false},
    {"ipv6 literal without port", "http://[::1]/x", true, "::1", "::1", "x", false},
    {"unclosed bracket", "[::1/x", false, "", "", "", false},
    {"unclosed bracket after scheme", "http://[example.com", false, "", "", "", false},
    {"two characters", "ab", true, "ab", "ab", "", false},
    {"only a path", "/only/a/path", true, "", "", "only/a/path", false},
    {"mail address", "mailto:someone@mail.example.com", true, "mail.example.com",
     "mail.example.com", "", true},
    {"several at signs", "http://a@b:c@d@Mail.Example.com/x", true, "mail.example.com",
     "mail.example.com", "x", true},
    {"trailing dot", "example.com.", true, "example.com", "example.com", "", true},
    {"trailing blank", "example.com ", true, "example.com", "example.com", "", true},
    {"www under a two-label suffix", "www.co.uk", true, "www.co.uk", "www.co.uk", "", true},
    {"www over a registrable domain", "www.example.co.uk", true, "www.example.co.uk",
     "example.co.uk", "", true},
    {"www twice", "www.www.example.com", true, "www.www.example.com", "www.example.com", "", true},
    {"www and a dot", "www.", true, "www", "www", "", true},
    {"www over a suffix", "www.com", true, "www.com", "www.com", "", true},
    {"www under an unknown top-level domain", "www.example.invalidtld", true,
     "www.example.invalidtld", "www.example.invalidtld", "", true},
    {"only dots", "http://.../p", true, "", "", "p", false},
    {"scheme separator at index 7", "abcdefg://example.com/x", true, "example.com", "example.com",
     "x", true},
    // A "://" that starts at index 8 cannot end a scheme: the text is read as host "abcdefgh"
    // with an empty port, and the rest is path.
    {"scheme separator at index 8", "abcdefgh://example.com/x", true, "abcdefgh", "abcdefgh",
     "/example.com/x", true},
    {"scheme without slashes", "http:example.com", false, "http", "http", "", false},
    {"scheme without host", "http:///x", true, "", "", "x", false},
    {"backslash stays in the host", "example.com\\dir", true, "example.com\\dir",
     "example.com\\dir", "", false},
    {"backslash after the first slash", "http://example.com/\\x", true, "example.com",
     "example.com", "\\x", true},
    {"newline ends the authority", "example.com\nx", true, "example.com", "example.com", "\nx",
     true},
    {"underscore and dash", "my_host-1.example.com", true, "my_host-1.example.com",
     "my_host-1.example.com", "", true},
    {"byte above ascii", "caf\xC3\xA9.example.com", true, "caf\xC3\xA9.example.com",
     "caf\xC3\xA9.example.com", "", false},
};

class URLParse : public SuffixRulesTest {};

TEST_F(URLParse, Table) {
    for (const ParseCase& c : kParseCases) {
        SCOPED_TRACE(c.name);
        URL url;
        EXPECT_EQ(url.ParseUrl(c.input), c.parses);
        EXPECT_STREQ(url.GetHostname(), c.hostname);
        EXPECT_STREQ(url.GetPath(), c.path);
        URL built(c.input);
        EXPECT_EQ(built.IsValid(), c.valid);
        if (c.parses) {
            EXPECT_STREQ(built.GetCleanHost(), c.cleanHost);
        }
    }
}

TEST_F(URLParse, WorkingTextDropsQueryAndAddsSlashesWithoutScheme) {
    EXPECT_STREQ(URL("http://www.Example.COM/a/b?x=1#y").GetUrl(), "http://www.Example.COM/a/b");
    EXPECT_STREQ(URL("example.com").GetUrl(), "//example.com");
    EXPECT_STREQ(URL("abcdefgh://x").GetUrl(), "//abcdefgh://x");
}

TEST_F(URLParse, HostAndPath) {
    std::string out;
    URL("http://www.Example.COM/a/b?x=1#y").GetHostAndPath(out);
    EXPECT_EQ(out, "example.com/a/b");
    URL("example.com").GetHostAndPath(out);
    EXPECT_EQ(out, "example.com");
}

TEST_F(URLParse, HostAndPathIntoBuffer) {
    URL url;
    const std::string input = "http://www.example.com/" + std::string(400, 'p');
    ASSERT_TRUE(url.ParseUrl(input.c_str()));

    char small[255];
    memset(small, 'x', sizeof small);
    url.GetHostAndPath(small, sizeof small);
    EXPECT_EQ(small[0], 'x');  // too small: untouched
    url.GetHostAndPath(nullptr, 1000);

    char exact[256];
    url.GetHostAndPath(exact, sizeof exact);
    EXPECT_EQ(strlen(exact), 255u);
    EXPECT_EQ(std::string(exact), ("example.com/" + std::string(400, 'p')).substr(0, 255));

    char big[1024];
    url.GetHostAndPath(big, sizeof big);
    EXPECT_EQ(std::string(big), "example.com/" + std::string(400, 'p'));
}

TEST_F(URLParse, OverlongInputIsCut) {
    const std::string path(2100, 'a');
    URL withScheme(("http://example.com/" + path).c_str());
    EXPECT_TRUE(withScheme.IsValid());
    EXPECT_EQ(strlen(withScheme.GetUrl()), URL::kUrlBufferBytes - 1);
    EXPECT_EQ(std::string(withScheme.GetPath()),
              path.substr(0, URL::kUrlBufferBytes - 1 - strlen("http://example.com/")));

    URL withoutScheme(("example.com/" + path).c_str());
    EXPECT_EQ(strlen(withoutScheme.GetUrl()), URL::kUrlBufferBytes - 1);
    EXPECT_EQ(std::string(withoutScheme.GetPath()),
              path.substr(0, URL::kUrlBufferBytes - 1 - strlen("//example.com/")));

    const std::string host = std::string(300, 'h') + ".example.com";
    URL longHost(("http://" + host + "/x").c_str());
    EXPECT_EQ(std::string(longHost.GetHostname()), host.substr(0, URL::kHostnameBufferBytes - 1));
    EXPECT_STREQ(longHost.GetPath(), "x");

    const std::string all(2100, 'b');
    URL noPunctuation(all.c_str());
    EXPECT_EQ(std::string(noPunctuation.GetHostname()), all.substr(0, 255));
}

TEST_F(URLParse, SetPathSkipsOneLeadingSlashOrBackslash) {
    URL url;
    const char text[] = "\\dir\\";
    url.SetPath(text, strlen(text));
    EXPECT_STREQ(url.GetPath(), "dir\\");
    const char slashes[] = "//x/";
    url.SetPath(slashes, strlen(slashes));
    EXPECT_STREQ(url.GetPath(), "/x/");
    const char plain[] = "a/b/";
    url.SetPath(plain, strlen(plain));
    EXPECT_STREQ(url.GetPath(), "a/b");
}

TEST_F(URLParse, NullTextFails) {
    URL url;
    EXPECT_FALSE(url.ParseUrl(nullptr));
    EXPECT_FALSE(URL(nullptr).IsValid());
}

TEST_F(URLParse, CopyKeepsItsOwnCleanHost) {
    URL original("www.example.com/x");
    URL copy(original);
    URL assigned;
    assigned = original;
    original.ParseUrl("other.example.org");
    EXPECT_STREQ(copy.GetCleanHost(), "example.com");
    EXPECT_STREQ(assigned.GetCleanHost(), "example.com");
    EXPECT_STREQ(copy.GetPath(), "x");
}

TEST_F(URLParse, AddressHost) {
    EXPECT_TRUE(URL("http://10.1.2.3/x").IsIp());
    EXPECT_TRUE(URL("10.1.2.3").IsValid());
    EXPECT_FALSE(URL("www.example.com").IsIp());
}

// Host characters are judged by ASCII alone, whatever locale the host process set.
TEST_F(URLParse, HostValidIgnoresLocale) {
    setlocale(LC_ALL, "");
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        std::string host = "ab";
        host.push_back(static_cast<char>(byte));
        URL url(host.c_str());
        EXPECT_FALSE(url.HostValid()) << byte;
    }
    setlocale(LC_ALL, "C");
}

TEST(URLScheme, SeparatorMustStartWithinEightCharacters) {
    EXPECT_TRUE(HasSchemeSeparator("://x"));
    EXPECT_TRUE(HasSchemeSeparator("abcdefg://x"));
    EXPECT_FALSE(HasSchemeSeparator("abcdefgh://x"));
    EXPECT_FALSE(HasSchemeSeparator("example.com"));
}

}  // namespace
}  // namespace Orvex

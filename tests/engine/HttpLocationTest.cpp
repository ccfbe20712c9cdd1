/*
 * Splits URLs with HttpLocation and checks the resulting host, path, scheme and port, including
 * those that must be refused. A second test checks that PeerText escapes control characters, so
 * that a hostile URL cannot break a log line.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/PeerText.h"
#include "engine/HttpLocation.h"

namespace OrvexTest {
namespace {

using Orvex::HttpLocation;

struct SplitCase {
    const char* name;
    // A std::string and not a plain pointer, because one case carries a NUL inside the URL.
    std::string url;
    bool usable;
    const char* host;
    const char* path;
    bool https;
    uint16_t port;
};

TEST(HttpLocation, SplitsUrlsIntoHostTargetAndPort) {
    // Exactly at the limit, so this host is accepted and the same host with one more character is
    // refused. It must outlive the table, which keeps its c_str().
    const std::string longHost(HttpLocation::kMaxHostChars, 'h');
    const SplitCase cases[] = {
        {"https with query", "https://files.example.com/db/full.dat?v=3", true, "files.example.com",
         "/db/full.dat?v=3", true, 443},
        {"plain http", "http://files.example.com/x", true, "files.example.com", "/x", false, 80},
        {"no scheme", "//files.example.com/x", true, "files.example.com", "/x", false, 80},
        {"no scheme and no slashes", "files.example.com/x", true, "files.example.com", "/x", false,
         80},
        {"scheme in capitals", "HTTPS://Files.Example.com/A", true, "Files.Example.com", "/A", true,
         443},
        {"scheme in mixed case", "hTtPs://h/a", true, "h", "/a", true, 443},
        {"plain scheme in capitals", "HTTP://h/a", true, "h", "/a", false, 80},
        {"other scheme is plain", "ftp://h/a", true, "h", "/a", false, 80},
        {"port kept in the host", "http://h:8080/a", true, "h:8080", "/a", false, 80},
        {"user kept in the host", "https://u@h/a", true, "u@h", "/a", true, 443},
        {"root target", "http://h/", true, "h", "/", false, 80},
        {"longest host", "http://" + longHost + "/a", true, longHost.c_str(), "/a", false, 80},
        {"host too long", "http://" + longHost + "h/a", false, "", "", false, 80},
        {"no path", "https://files.example.com", false, "", "", true, 443},
        {"no host", "http:///a", false, "", "", false, 80},
        {"empty", "", false, "", "", false, 80},
        {"line feed", "http://h/a\nHost: evil", false, "", "", false, 80},
        {"carriage return", "http://h/a\rb", false, "", "", false, 80},
        {"NUL", std::string("http://h/a\0b", 12), false, "", "", false, 80},
        {"tab", "http://h/a\tb", false, "", "", false, 80},
        {"DEL", "http://h/a\x7f", false, "", "", false, 80},
        {"control character in the host", "https://h\n/a", false, "", "", true, 443},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each case, so nothing from the previous split can satisfy a check.
        HttpLocation location;
        EXPECT_EQ(location.Split(c.url), c.usable);
        EXPECT_EQ(location.IsUsable(), c.usable);
        EXPECT_EQ(location.Host(), c.host);
        EXPECT_EQ(location.Path(), c.path);
        EXPECT_EQ(location.Https(), c.https);
        EXPECT_EQ(location.Port(), c.port);
    }
}

TEST(HttpLocation, PrintableKeepsALogLineOneLine) {
    // The length of 15 keeps the NUL and the "c" after it. Each control character becomes a
    // backslash, an x and two hex digits, so the carriage return reads \x0d.
    EXPECT_EQ(Orvex::PeerText(std::string("http://h/a\r\nb\0c", 15)),
              "http://h/a\\x0d\\x0ab\\x00c");
    // Printable text comes back unchanged, including the characters of a query.
    EXPECT_EQ(Orvex::PeerText("https://h/ok?x=1"), "https://h/ok?x=1");
}

}  // namespace
}  // namespace OrvexTest

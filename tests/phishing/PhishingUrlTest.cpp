// How the phishing steps read a URL: the normalised text, the hosts answered locally, and the
// matching of a reply item's URL to a record's.
#include <gtest/gtest.h>

#include <string>

#include "phishing/PhishingUrl.h"

namespace OrvexTest {
namespace {

using Orvex::LookupStatus;
using Orvex::NormalisePhishingUrl;
using Orvex::PhishingUrlMatches;

TEST(PhishingUrlTest, Normalisation) {
    struct Case {
        std::string url;
        LookupStatus status;
        std::string after;
    };
    const Case cases[] = {
        {"example.com/a", Orvex::StatusPending, "example.com/a"},
        {"HTTP://Example.COM/Path/To", Orvex::StatusPending, "example.com/Path/To"},
        {"https://user:pass@www.Example.com:8443/a?b=c#d", Orvex::StatusPending,
         "www.example.com/a"},
        {"example.com", Orvex::StatusPending, "example.com"},
        {"example.com?q=1", Orvex::StatusPending, "example.com"},
        {"example.com#frag", Orvex::StatusPending, "example.com"},
        {"8.8.8.8/x?y", Orvex::StatusPending, "8.8.8.8/x?y"},  // an address keeps its text
        {"http://8.8.8.8/x?y", Orvex::StatusPending, "8.8.8.8/x"},
        {"1.2.3.4x.example/p", Orvex::StatusPending, "1.2.3.4x.example/p"},
        {"", Orvex::StatusInvalid, ""},
        {"/only/a/path", Orvex::StatusInvalid, "/only/a/path"},
        {"[broken", Orvex::StatusInvalid, "[broken"},
        {"a.com/" + std::string(3000, 'x'), Orvex::StatusInvalid,
         "a.com/" + std::string(3000, 'x')},
        {"192.168.1.1", Orvex::StatusNoResult, "192.168.1.1"},
        {"http://192.168.1.1/admin", Orvex::StatusNoResult, "http://192.168.1.1/admin"},
        {"ftp://u@10.20.30.40:21/f", Orvex::StatusNoResult, "ftp://u@10.20.30.40:21/f"},
        {"172.31.255.255", Orvex::StatusNoResult, "172.31.255.255"},
        {"127.0.0.1:8080/", Orvex::StatusNoResult, "127.0.0.1:8080/"},
        {"127.5.5.5", Orvex::StatusNoResult, "127.5.5.5"},
        {"0.1.2.3/", Orvex::StatusNoResult, "0.1.2.3/"},
        // The blanks and signs the address reader skips do not make a private address a name.
        {" 192.168.1.1", Orvex::StatusNoResult, " 192.168.1.1"},
        {"\t10.0.0.1/admin", Orvex::StatusNoResult, "\t10.0.0.1/admin"},
        {"+10.0.0.1", Orvex::StatusNoResult, "+10.0.0.1"},
        {"http://+127.0.0.1/", Orvex::StatusNoResult, "http://+127.0.0.1/"},
        {" 8.8.8.8", Orvex::StatusPending, " 8.8.8.8"},
        {"10.0.0.1x.example", Orvex::StatusPending, "10.0.0.1x.example"},
        {"192.168.1.1.example.com/x", Orvex::StatusPending, "192.168.1.1.example.com/x"},
        {"172.32.0.1", Orvex::StatusPending, "172.32.0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.substr(0, 60));
        std::string url = c.url;
        EXPECT_EQ(NormalisePhishingUrl(url), c.status);
        EXPECT_EQ(url, c.after);
    }
}

// Host names over 255 characters were cut and asked as another host; bracketed IPv6 hosts went
// out without their brackets and without a check for the device's own networks. Every text that
// is sent normalises to itself, so the score and submit steps on the same records agree.
TEST(PhishingUrlTest, LongAndIpv6Hosts) {
    struct Case {
        std::string url;
        LookupStatus status;
        std::string after;
    };
    const std::string host255 = std::string(251, 'a') + ".com";
    const std::string host256 = std::string(252, 'a') + ".com";
    const Case cases[] = {
        {std::string(300, 'a') + ".com/x", Orvex::StatusInvalid, std::string(300, 'a') + ".com/x"},
        {"http://" + host256 + "/x", Orvex::StatusInvalid, "http://" + host256 + "/x"},
        {"http://" + host255 + "/x", Orvex::StatusPending, host255 + "/x"},
        {host255 + ":80", Orvex::StatusPending, host255},
        {"http://[::1]/x", Orvex::StatusNoResult, "http://[::1]/x"},
        {"[::1]", Orvex::StatusNoResult, "[::1]"},
        {"http://[::]/", Orvex::StatusNoResult, "http://[::]/"},
        {"https://[FE80::1]:8443/a", Orvex::StatusNoResult, "https://[FE80::1]:8443/a"},
        {"[febf:ffff::1]/b", Orvex::StatusNoResult, "[febf:ffff::1]/b"},
        {"[fc00::1]/c", Orvex::StatusNoResult, "[fc00::1]/c"},
        {"[fdff:1234::9]", Orvex::StatusNoResult, "[fdff:1234::9]"},
        {"[::ffff:192.168.1.1]/d", Orvex::StatusNoResult, "[::ffff:192.168.1.1]/d"},
        {"http://[2001:DB8:0:0::1]/x?q", Orvex::StatusPending, "[2001:db8::1]/x"},
        {"[2001:db8::1]:443", Orvex::StatusPending, "[2001:db8::1]"},
        {"http://user@[fec0::1]/y", Orvex::StatusPending, "[fec0::1]/y"},
        {"[::ffff:8.8.8.8]/e", Orvex::StatusPending, "[::ffff:8.8.8.8]/e"},
        {"http://[not:an:address]/x", Orvex::StatusInvalid, "http://[not:an:address]/x"},
        {"http://[fe80::1%eth0]/x", Orvex::StatusInvalid, "http://[fe80::1%eth0]/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.substr(0, 60));
        std::string url = c.url;
        EXPECT_EQ(NormalisePhishingUrl(url), c.status);
        EXPECT_EQ(url, c.after);
        if (c.status != Orvex::StatusPending) continue;
        EXPECT_EQ(NormalisePhishingUrl(url), Orvex::StatusPending) << "again";
        EXPECT_EQ(url, c.after) << "again";
    }
}

TEST(PhishingUrlTest, ItemMatching) {
    struct Case {
        const char* record;
        const char* item;
        bool matches;
    };
    const Case cases[] = {
        {"example.com/a", "example.com/a", true},
        {"example.com/a", "example.com/A", false},
        {"example.com/a", "example.com/a/", false},
        {"example.com/a", "http://example.com/a", true},
        {"example.com/a", "https://example.com/a", false},
        {"example.com/a", "HTTP://example.com/a", false},
        {"http://example.com/a", "http://example.com/a", true},
        {"http://x.com", "http://http://x.com", false},  // the record holds "http://" itself
        // The first seven characters go, wherever "http://" stands.
        {"/a.com", "xhttp://a.com", true},
        {"", "http://", true},
        {"example.com/a", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.record) + " <- " + c.item);
        EXPECT_EQ(PhishingUrlMatches(c.record, c.item), c.matches);
    }
}

}  // namespace
}  // namespace OrvexTest

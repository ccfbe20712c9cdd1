/*
 * Checks the settings record ConfigData, the parser that fills it from a text file, and the
 * process-wide Configuration that hands the settings out. The first tests work on records of their
 * own: a text is written to a temporary file, read over the defaults, and the fields and logged
 * warnings are compared. The ConfigurationTest cases share the one Configuration instance and the
 * global logger, so the fixture restores both after each test. Applying a record there also sets
 * the log level and output, which is why many of these tests clear LogFile or switch the output
 * back to stderr before they look at a log file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "core/Configuration.h"
#include "orvex/ConfigData.h"
#include "orvex/Log.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/TempDir.h"

namespace Orvex {
namespace {

using OrvexTest::CapturedLog;
using OrvexTest::FileExists;
using OrvexTest::ReadFile;
using OrvexTest::TempDir;

// A file that omits a key leaves these values in force, and later tests lean on them: a refused
// timeout is expected to stay 30 and a refused port 2316. A changed default has to be changed
// there too.
TEST(ConfigData, DefaultsOfEveryField) {
    ConfigData d;
    EXPECT_EQ(d.ConfigFile, "");
    EXPECT_EQ(d.OEM, "");
    EXPECT_EQ(d.Device, "");
    EXPECT_EQ(d.UID, "");
    EXPECT_EQ(d.ProxyHost, "");
    EXPECT_EQ(d.ProxyUsername, "");
    EXPECT_EQ(d.ProxyPassword, "");
    // A relative name, so the log lands in whatever directory is current when it is opened. The
    // tests that change directory depend on this.
    EXPECT_EQ(d.LogFile, "kmvt.log");
    EXPECT_EQ(d.XDelta3Path, "xdelta3");
    EXPECT_EQ(d.LocalDatabaseDirectory, "../database");
    EXPECT_EQ(d.OrvexServer, "service.orvex.invalid");
    EXPECT_EQ(d.CACertPath, "");
    EXPECT_EQ(d.TLDPath, "../database/public_suffix_list.dat");
    // The accepted words seen in these tests are slow, medium and fast. They are stored in lower
    // case, and the whole word has to match: "fastest" is ignored even though it begins with
    // "fast".
    EXPECT_EQ(d.PhishingCrawlSpeed, "slow");
    // The word ALL in a file gives this same number, so "IpFileMask = ALL" brings the default back
    // after another mask.
    EXPECT_EQ(d.IpFileMask, 4096u);
    EXPECT_EQ(d.ProxyPort, 0);
    // Level 0 drops even errors. A file sets the level by word: ERROR is 1, INFO is 3 and debug is
    // 4, while an unrecognised word, and that includes the digit in "LogLevel = 3", gives 2.
    EXPECT_EQ(d.LogLevel, 0);
    EXPECT_EQ(d.UrlUpdateTimeMins, 5);
    EXPECT_EQ(d.IpUpdateTimeMins, 5);
    EXPECT_EQ(d.OrvexPort, 2316);
    EXPECT_EQ(d.SndTimeout, 30);
    EXPECT_EQ(d.RcvTimeout, 30);
    EXPECT_EQ(d.UrlCacheSizeMBytes, 20);
    EXPECT_EQ(d.UrlRepCacheSizeMBytes, 2);
    EXPECT_EQ(d.UrlLcpLoopLimit, 6);
    EXPECT_EQ(d.IpRepCacheSize, 2000);
    EXPECT_EQ(d.IpGeoCacheSize, 2000);
    EXPECT_EQ(d.Md5CacheSizeMBytes, 10);
    EXPECT_EQ(d.AndroidCacheSizeMBytes, 10);
    EXPECT_EQ(d.IosCacheSizeMBytes, 10);
    EXPECT_EQ(d.PhishingCacheSizeMBytes, 10);
    EXPECT_EQ(d.UrlDatabaseType, 5);
    EXPECT_EQ(d.ThreadPoolSize, 4);
    EXPECT_EQ(d.ConnectionPoolSize, 10);
    // Pointers to members let one loop read many fields of the same type. A field of another width
    // would not compile in this list, so the list also holds the switches to one byte each.
    const uint8_t ConfigData::*onSwitches[] = {
        &ConfigData::EnableIp,         &ConfigData::EnableIpRtu,  &ConfigData::EnableIpDb,
        &ConfigData::EnableUrl,        &ConfigData::EnableUrlRtu, &ConfigData::EnableUrlDb,
        &ConfigData::EnableZadurOzezo, &ConfigData::EnableMd5,    &ConfigData::EnablePhishing,
        &ConfigData::EnableMobile,     &ConfigData::EnableCDB,    &ConfigData::CloudLookups};
    for (auto field : onSwitches) EXPECT_EQ(d.*field, 1);
    // The proxy is the one switch that starts off, so it is checked apart from the loop.
    EXPECT_EQ(d.EnableProxy, 0);
}

// Fixes field positions as well as widths, because code that shares the record in binary form
// depends on both. Inserting, removing or widening a field in the ranges measured here shifts an
// offset and fails the test.
TEST(ConfigData, FieldWidthsAndOrderFormTheBinaryLayout) {
    // A member can be named without an object here because sizeof does not evaluate its operand.
    EXPECT_EQ(sizeof(ConfigData::IpFileMask), 4u);
    EXPECT_EQ(sizeof(ConfigData::ProxyPort), 2u);
    EXPECT_EQ(sizeof(ConfigData::CloudLookups), 1u);
    // The text fields come before the numbers. Only the order is checked, not a distance, since
    // the size of a std::string differs between standard libraries.
    EXPECT_LT(offsetof(ConfigData, PhishingCrawlSpeed), offsetof(ConfigData, IpFileMask));
    // The distance equals the width of IpFileMask, so no padding or other field lies between the
    // two.
    EXPECT_EQ(offsetof(ConfigData, ProxyPort), offsetof(ConfigData, IpFileMask) + 4);
    // The distance is 32 bytes, the room of sixteen 16-bit fields. One more 16-bit field in this
    // range would make it 34.
    EXPECT_EQ(offsetof(ConfigData, UrlDatabaseType), offsetof(ConfigData, ProxyPort) + 16 * 2);
    // From here on the fields are one byte wide, so a distance of 15 puts CloudLookups in the
    // sixteenth byte, counted from UrlDatabaseType as the first.
    EXPECT_EQ(offsetof(ConfigData, CloudLookups), offsetof(ConfigData, UrlDatabaseType) + 15);
}

// Parses `text` into a record that starts from the defaults.
ConfigData Parse(const std::string& text) {
    // The directory is needed only while the file is read. The record is returned by value and
    // does not depend on it.
    TempDir dir;
    ConfigData d;
    // EXPECT is used because a fatal ASSERT returns without a value and would not compile in a
    // function that returns a record. The path string is a temporary that lives until the end of
    // this statement, so its c_str() stays valid during the call.
    EXPECT_TRUE(d.ReadConfigFile(dir.Write("orvex.conf", text).c_str()));
    return d;
}

// Each case is parsed from fresh defaults, so a check can also prove that a line was ignored: the
// field then still holds its default.
TEST(ConfigData, ParserCases) {
    // One row of the table: a label for failure messages, the file's content and the checks on the
    // parsed record.
    struct Case {
        const char* name;
        // A std::string can carry a null byte, which the binary junk case needs. That case passes
        // its length, 14, made of 7 junk bytes and the 7 of "OEM=ok\n". Without the length the
        // text would end at the null byte, after three characters, and the OEM line would never
        // reach the parser.
        std::string text;
        std::function<void(const ConfigData&)> check;
    };
    // The key ends at the first blank, tab or equals sign, and then the whole run of blanks and
    // equals signs is skipped. For "OEM == = value" the key is OEM, the run " == = " goes, and
    // "value" is stored. Blanks inside a value stay, while those at its end go together with the
    // line ending.
    const Case cases[] = {
        {"key and value around an equals sign", "OEM = acme\n",
         [](const ConfigData& d) { EXPECT_EQ(d.OEM, "acme"); }},
        {"keys in any case", "enableurl = 0\nORVEXPORT=443\n",
         [](const ConfigData& d) {
             // The default is 1, so 0 shows that the lower-case spelling found its field.
             EXPECT_EQ(d.EnableUrl, 0);
             EXPECT_EQ(d.OrvexPort, 443);
         }},
        {"values keep their case", "Device = MixedCase-01\n",
         [](const ConfigData& d) { EXPECT_EQ(d.Device, "MixedCase-01"); }},
        {"blank or tab ends the key", "UID\tu-1\nOEM  o-1\n",
         [](const ConfigData& d) {
             // No equals sign is needed: the tab alone separates the key from "u-1".
             EXPECT_EQ(d.UID, "u-1");
             EXPECT_EQ(d.OEM, "o-1");
         }},
        {"leading blanks and equals signs leave the value", "OEM == = value\n",
         [](const ConfigData& d) { EXPECT_EQ(d.OEM, "value"); }},
        {"inner blanks stay, trailing blanks and CRLF go", "ProxyPassword = a b c \t\r\n",
         [](const ConfigData& d) { EXPECT_EQ(d.ProxyPassword, "a b c"); }},
        {"comments, sections and slashes are skipped",
         "# OEM = hash\n   # OEM = indented\n[OEM]\n/ OEM = slash\n// OEM = c\n\n   \n",
         [](const ConfigData& d) { EXPECT_EQ(d.OEM, ""); }},
        {"leading blanks before a key", "   \tOEM = indented\n",
         [](const ConfigData& d) { EXPECT_EQ(d.OEM, "indented"); }},
        {"last line without newline", "OEM = x\nDevice = last",
         [](const ConfigData& d) { EXPECT_EQ(d.Device, "last"); }},
        {"unknown keys are ignored", "Colour = blue\nOEMX = 1\n",
         [](const ConfigData& d) { EXPECT_EQ(d.OEM, ""); }},
        {"a later line overrides", "OEM = first\nOEM = second\n",
         [](const ConfigData& d) { EXPECT_EQ(d.OEM, "second"); }},
        {"a key alone stores an empty string", "LocalDatabaseDirectory\nTLDPath =\n",
         [](const ConfigData& d) {
             // The default is a non-empty path, so an empty result proves that the bare key was
             // stored and not skipped. XDelta3Path is the exception in the next case, where an
             // empty value leaves the earlier path in place.
             EXPECT_EQ(d.LocalDatabaseDirectory, "");
             EXPECT_EQ(d.TLDPath, "");
         }},
        {"an empty XDelta3Path is ignored", "XDelta3Path = /opt/xd\nXDelta3Path =\n",
         [](const ConfigData& d) { EXPECT_EQ(d.XDelta3Path, "/opt/xd"); }},
        {"switch words",
         "EnableProxy = yes\nEnableIp = on\nEnableUrl = T\nEnableMd5 = false\n"
         "EnableCDB = Yes\nEnableMobile = 0\nCloudLookups = 1\nEnableIpDb =\n",
         [](const ConfigData& d) {
             // The words yes, Yes, T and 1 switch a field on. The others used here, "on" among
             // them, store 0, as does an empty value.
             EXPECT_EQ(d.EnableProxy, 1);
             EXPECT_EQ(d.EnableIp, 0);
             EXPECT_EQ(d.EnableUrl, 1);
             EXPECT_EQ(d.EnableMd5, 0);
             EXPECT_EQ(d.EnableCDB, 1);
             EXPECT_EQ(d.EnableMobile, 0);
             EXPECT_EQ(d.CloudLookups, 1);
             // An empty switch value changes the field from 1 to 0. An empty number behaves
             // differently: it is refused and the field keeps its value.
             EXPECT_EQ(d.EnableIpDb, 0);
         }},
        {"numbers at the top of their field's range are kept",
         "ThreadPoolSize = 255\nProxyPort = 65535\nConnectionPoolSize = 255\n"
         "IpFileMask = 4294967295\n",
         [](const ConfigData& d) {
             // 255 is the largest value of an 8-bit field, so the limit itself is accepted. The
             // refusals start at 256, which RefusedNumbersKeepTheirValueAndNameTheLine covers.
             EXPECT_EQ(d.ThreadPoolSize, 255);
             EXPECT_EQ(d.ProxyPort, 65535);
             EXPECT_EQ(d.ConnectionPoolSize, 255);
             // This is 2^32 - 1, so the parser has to read numbers in a type wider than a signed
             // 32-bit integer.
             EXPECT_EQ(d.IpFileMask, 4294967295u);
         }},
        {"numbers read their leading digits",
         "OrvexPort = 443abc\nRcvTimeout = 12s\n"
         "UrlLcpLoopLimit = +9\n",
         [](const ConfigData& d) {
             // Reading stops at the first character that is not a digit and the rest is dropped
             // without refusing the line: "443abc" gives 443 and "12s" gives 12. At least one
             // digit is required, and a leading plus sign is allowed.
             EXPECT_EQ(d.OrvexPort, 443);
             EXPECT_EQ(d.RcvTimeout, 12);
             EXPECT_EQ(d.UrlLcpLoopLimit, 9);
         }},
        {"connection pool of 1 becomes 2", "ConnectionPoolSize = 1\n",
         [](const ConfigData& d) { EXPECT_EQ(d.ConnectionPoolSize, 2); }},
        {"connection pool of 0 becomes 2", "ConnectionPoolSize = 0\n",
         [](const ConfigData& d) { EXPECT_EQ(d.ConnectionPoolSize, 2); }},
        {"connection pool of 3 stays", "ConnectionPoolSize = 3\n",
         [](const ConfigData& d) { EXPECT_EQ(d.ConnectionPoolSize, 3); }},
        {"ip file mask ALL", "IpFileMask = ALL\n",
         [](const ConfigData& d) { EXPECT_EQ(d.IpFileMask, 4096u); }},
        {"ip file mask number", "IpFileMask = 12\n",
         [](const ConfigData& d) { EXPECT_EQ(d.IpFileMask, 12u); }},
        {"log level words", "LogLevel = debug\n",
         [](const ConfigData& d) { EXPECT_EQ(d.LogLevel, 4); }},
        {"log level of another word is warning", "LogLevel = 3\n",
         [](const ConfigData& d) { EXPECT_EQ(d.LogLevel, 2); }},
        {"crawl speed is lower-cased", "PhishingCrawlSpeed = FAST\n",
         [](const ConfigData& d) { EXPECT_EQ(d.PhishingCrawlSpeed, "fast"); }},
        {"an unknown crawl speed keeps the earlier one",
         "PhishingCrawlSpeed = Medium\nPhishingCrawlSpeed = quick\nPhishingCrawlSpeed = fastest\n",
         [](const ConfigData& d) { EXPECT_EQ(d.PhishingCrawlSpeed, "medium"); }},
        {"every string key",
         "OEM=1\nDevice=2\nUID=3\nProxyHost=4\nProxyUsername=5\n"
         "ProxyPassword=6\nLogFile=7\nXDelta3Path=8\nLocalDatabaseDirectory=9\n"
         "OrvexServer=10\nCACertPath=11\nTLDPath=12\n",
         [](const ConfigData& d) {
             // Each key gets a different value, so a key that writes into another key's field
             // makes at least one of these checks fail.
             EXPECT_EQ(d.OEM, "1");
             EXPECT_EQ(d.Device, "2");
             EXPECT_EQ(d.UID, "3");
             EXPECT_EQ(d.ProxyHost, "4");
             EXPECT_EQ(d.ProxyUsername, "5");
             EXPECT_EQ(d.ProxyPassword, "6");
             EXPECT_EQ(d.LogFile, "7");
             EXPECT_EQ(d.XDelta3Path, "8");
             EXPECT_EQ(d.LocalDatabaseDirectory, "9");
             EXPECT_EQ(d.OrvexServer, "10");
             EXPECT_EQ(d.CACertPath, "11");
             EXPECT_EQ(d.TLDPath, "12");
         }},
        {"every number key",
         "ProxyPort=1\nUrlUpdateTimeMins=2\nIpUpdateTimeMins=3\nOrvexPort=4\nSndTimeout=5\n"
         "RcvTimeout=6\nUrlCacheSizeMBytes=7\nUrlRepCacheSizeMBytes=8\nUrlLcpLoopLimit=9\n"
         "IpRepCacheSize=10\nIpGeoCacheSize=11\nMd5CacheSizeMBytes=12\nAndroidCacheSizeMBytes=13\n"
         "IosCacheSizeMBytes=14\nPhishingCacheSizeMBytes=15\nUrlDatabaseType=16\nThreadPoolSize="
         "0\n",
         [](const ConfigData& d) {
             // The values differ from each other here too, and from the defaults of their fields,
             // so neither a mixed-up key nor an ignored line can pass unnoticed.
             EXPECT_EQ(d.ProxyPort, 1);
             EXPECT_EQ(d.UrlUpdateTimeMins, 2);
             EXPECT_EQ(d.IpUpdateTimeMins, 3);
             EXPECT_EQ(d.OrvexPort, 4);
             EXPECT_EQ(d.SndTimeout, 5);
             EXPECT_EQ(d.RcvTimeout, 6);
             EXPECT_EQ(d.UrlCacheSizeMBytes, 7);
             EXPECT_EQ(d.UrlRepCacheSizeMBytes, 8);
             EXPECT_EQ(d.UrlLcpLoopLimit, 9);
             EXPECT_EQ(d.IpRepCacheSize, 10);
             EXPECT_EQ(d.IpGeoCacheSize, 11);
             EXPECT_EQ(d.Md5CacheSizeMBytes, 12);
             EXPECT_EQ(d.AndroidCacheSizeMBytes, 13);
             EXPECT_EQ(d.IosCacheSizeMBytes, 14);
             EXPECT_EQ(d.PhishingCacheSizeMBytes, 15);
             EXPECT_EQ(d.UrlDatabaseType, 16);
             // Zero is within the range of this field and is stored as given. The two timeouts
             // refuse 0, and ConnectionPoolSize raises 0 and 1 to 2.
             EXPECT_EQ(d.ThreadPoolSize, 0);
         }},
        {"every switch key off",
         "EnableIp=0\nEnableIpRtu=0\nEnableIpDb=0\nEnableUrl=0\nEnableUrlRtu=0\nEnableUrlDb=0\n"
         "EnableZadurOzezo=0\nEnableMd5=0\nEnablePhishing=0\nEnableMobile=0\nEnableCDB=0\n"
         "CloudLookups=0\n",
         [](const ConfigData& d) {
             // These switches all start at 1, so a key the parser does not know would leave a 1
             // behind and fail the loop. EnableProxy starts at 0, so switching it off here would
             // prove nothing.
             const uint8_t ConfigData::*fields[] = {
                 &ConfigData::EnableIp,         &ConfigData::EnableIpRtu,
                 &ConfigData::EnableIpDb,       &ConfigData::EnableUrl,
                 &ConfigData::EnableUrlRtu,     &ConfigData::EnableUrlDb,
                 &ConfigData::EnableZadurOzezo, &ConfigData::EnableMd5,
                 &ConfigData::EnablePhishing,   &ConfigData::EnableMobile,
                 &ConfigData::EnableCDB,        &ConfigData::CloudLookups};
             for (auto field : fields) EXPECT_EQ(d.*field, 0);
         }},
        {"a line longer than the buffer continues as another line",
         "OEM=" + std::string(12287 - 4, 'a') + "UID=tail\nDevice=next\n",
         [](const ConfigData& d) {
             // The parser takes at most 12287 characters of a line at a time. "OEM=" and 12283
             // letters fill that exactly, so the value ends there.
             EXPECT_EQ(d.OEM, std::string(12283, 'a'));
             // This text stands on the same line of the file as OEM but falls into the next piece,
             // which is parsed as a line of its own. A comment longer than the limit needs care
             // for the same reason: its later pieces are comments only if they begin like one.
             EXPECT_EQ(d.UID, "tail");
             EXPECT_EQ(d.Device, "next");
         }},
        {"binary junk is skipped", std::string("\x01\xff=\x00zz\nOEM=ok\n", 14),
         [](const ConfigData& d) { EXPECT_EQ(d.OEM, "ok"); }},
    };
    CapturedLog capture;
    for (const Case& c : cases) {
        // The checks sit in lambdas far from this loop, so the trace adds the case name to a
        // failure message.
        SCOPED_TRACE(c.name);
        c.check(Parse(c.text));
    }
}

// A value without digits used to store 0, and a timeout of 0 switches every receive deadline
// off; a negative timeout wrapped to 65,535 seconds; a number past its field's range kept its
// low bits (ThreadPoolSize 256 was 0, no pool). Each refused line keeps the field's value and
// says which line it was.
TEST(ConfigData, RefusedNumbersKeepTheirValueAndNameTheLine) {
    // One refused line, the checks on the value that has to survive it, and the text that has to
    // be logged for it.
    struct Case {
        const char* name;
        std::string line;  // the second line of the file, after "OEM = first"
        std::function<void(const ConfigData&)> check;
        std::string logged;  // part of the level-2 line, which names line 2
    };
    // There are two kinds of refusal: text without digits "is not a number", and a number outside
    // its field's range. The timeouts have a range of their own that starts at 1, and their
    // message names the value kept instead. 65566 is 65536 + 30, so its low 16 bits equal the
    // default of 30. In that case only the logged text tells a refusal from a number cut to 16
    // bits.
    const Case cases[] = {
        {"a word as a timeout", "RcvTimeout = nope",
         [](const ConfigData& d) { EXPECT_EQ(d.RcvTimeout, 30); },
         "line 2: RcvTimeout = \"nope\" is not a number"},
        {"a bare timeout key", "RcvTimeout",
         [](const ConfigData& d) { EXPECT_EQ(d.RcvTimeout, 30); },
         "line 2: RcvTimeout = \"\" is not a number"},
        {"an empty timeout",
         "SndTimeout =", [](const ConfigData& d) { EXPECT_EQ(d.SndTimeout, 30); },
         "line 2: SndTimeout = \"\" is not a number"},
        {"a timeout of 0", "RcvTimeout = 0",
         [](const ConfigData& d) { EXPECT_EQ(d.RcvTimeout, 30); },
         "line 2: RcvTimeout = 0 is outside 1 to 65535 seconds, using 30 instead"},
        {"a negative timeout", "SndTimeout = -1",
         [](const ConfigData& d) { EXPECT_EQ(d.SndTimeout, 30); },
         "line 2: SndTimeout = -1 is outside 1 to 65535 seconds, using 30 instead"},
        {"a timeout past 16 bits", "RcvTimeout = 65566",
         [](const ConfigData& d) { EXPECT_EQ(d.RcvTimeout, 30); },
         "line 2: RcvTimeout = 65566 is outside 1 to 65535 seconds"},
        {"a sign without digits", "OrvexPort = -",
         [](const ConfigData& d) { EXPECT_EQ(d.OrvexPort, 2316); },
         "line 2: OrvexPort = \"-\" is not a number"},
        {"a word as an 8-bit number", "ThreadPoolSize = many",
         [](const ConfigData& d) { EXPECT_EQ(d.ThreadPoolSize, 4); },
         "line 2: ThreadPoolSize = \"many\" is not a number"},
        {"a word as the pool size", "ConnectionPoolSize = lots",
         [](const ConfigData& d) { EXPECT_EQ(d.ConnectionPoolSize, 10); },
         "line 2: ConnectionPoolSize = \"lots\" is not a number"},
        {"a word as the file mask", "IpFileMask = some",
         [](const ConfigData& d) { EXPECT_EQ(d.IpFileMask, 4096u); },
         "line 2: IpFileMask = \"some\" is not a number"},
        {"ThreadPoolSize = 256 is past the field's range", "ThreadPoolSize = 256",
         [](const ConfigData& d) { EXPECT_EQ(d.ThreadPoolSize, 4); },
         "line 2: ThreadPoolSize = 256 is outside 0 to 255, the line is ignored"},
        {"ThreadPoolSize = 300 is past the field's range", "ThreadPoolSize = 300",
         [](const ConfigData& d) { EXPECT_EQ(d.ThreadPoolSize, 4); },
         "line 2: ThreadPoolSize = 300 is outside 0 to 255, the line is ignored"},
        {"UrlCacheSizeMBytes = 65536 is past the field's range", "UrlCacheSizeMBytes = 65536",
         [](const ConfigData& d) { EXPECT_EQ(d.UrlCacheSizeMBytes, 20); },
         "line 2: UrlCacheSizeMBytes = 65536 is outside 0 to 65535, the line is ignored"},
        {"OrvexPort = 65539 is past the field's range", "OrvexPort = 65539",
         [](const ConfigData& d) { EXPECT_EQ(d.OrvexPort, 2316); },
         "line 2: OrvexPort = 65539 is outside 0 to 65535, the line is ignored"},
        {"ProxyPort = 70000 is past the field's range", "ProxyPort = 70000",
         [](const ConfigData& d) { EXPECT_EQ(d.ProxyPort, 0); },
         "line 2: ProxyPort = 70000 is outside 0 to 65535, the line is ignored"},
        {"ConnectionPoolSize = 257 is past the field's range", "ConnectionPoolSize = 257",
         [](const ConfigData& d) { EXPECT_EQ(d.ConnectionPoolSize, 10); },
         "line 2: ConnectionPoolSize = 257 is outside 0 to 255, the line is ignored"},
        {"IpRepCacheSize = -1 is past the field's range", "IpRepCacheSize = -1",
         [](const ConfigData& d) { EXPECT_EQ(d.IpRepCacheSize, 2000); },
         "line 2: IpRepCacheSize = -1 is outside 0 to 65535, the line is ignored"},
        {"UrlDatabaseType = -3 is past the field's range", "UrlDatabaseType = -3",
         [](const ConfigData& d) { EXPECT_EQ(d.UrlDatabaseType, 5); },
         "line 2: UrlDatabaseType = -3 is outside 0 to 255, the line is ignored"},
        {"IpFileMask = 4294967297 is past the field's range", "IpFileMask = 4294967297",
         [](const ConfigData& d) { EXPECT_EQ(d.IpFileMask, 4096u); },
         "line 2: IpFileMask = 4294967297 is outside 0 to 4294967295, the line is ignored"},
        {"IpFileMask = -1 is past the field's range", "IpFileMask = -1",
         [](const ConfigData& d) { EXPECT_EQ(d.IpFileMask, 4096u); },
         "line 2: IpFileMask = -1 is outside 0 to 4294967295, the line is ignored"},
        {"OrvexPort = 99999999999999999999 is past the field's range",
         "OrvexPort = 99999999999999999999",
         [](const ConfigData& d) { EXPECT_EQ(d.OrvexPort, 2316); },
         "line 2: OrvexPort = 99999999999999999999 is outside 0 to 65535, the line is ignored"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case keeps the warning of an earlier case from satisfying this
        // one. Level 2 lets warnings through.
        CapturedLog capture(2);
        // The OEM line comes first, so the refused line is number 2 in each expected message.
        ConfigData d = Parse("OEM = first\n" + c.line + "\n");
        c.check(d);
        // A refused line does not undo the good line before it, and the read as a whole still
        // succeeds, which Parse checks.
        EXPECT_EQ(d.OEM, "first");
        EXPECT_NE(capture.Text().find(" WARNING: Config file "), std::string::npos)
            << capture.Text();
        EXPECT_NE(capture.Text().find(c.logged), std::string::npos) << capture.Text();
    }

    // A refused line leaves what an earlier line of the file set.
    CapturedLog capture(2);
    // Each key is set well and then badly. RcvTimeout has to end as 7, not as the default of 30: a
    // refusal keeps the current value and does not reset the field.
    ConfigData d = Parse(
        "RcvTimeout = 7\nRcvTimeout = x\nProxyPort = 8080\nProxyPort = y\nThreadPoolSize = 9\n"
        "ThreadPoolSize = 256\n");
    EXPECT_EQ(d.RcvTimeout, 7);
    EXPECT_EQ(d.ProxyPort, 8080);
    EXPECT_EQ(d.ThreadPoolSize, 9);
    // The fourth line of this text is "ProxyPort = y", so the count covers good and refused lines
    // alike.
    EXPECT_NE(capture.Text().find("line 4: ProxyPort"), std::string::npos) << capture.Text();
}

// /dev/zero never ended and a directory read as an empty file: anything but a regular file is
// refused, and a regular file is read up to 1 MiB.
TEST(ConfigData, OnlyARegularFileIsRead) {
    TempDir dir;
    const std::string fifo = dir.File("fifo");
    // No process opens this FIFO for writing, so an ordinary blocking open for reading would wait
    // forever. The reader has to find out what kind of file it has without waiting for data.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string notRegular[] = {"/dev/zero", "/dev/urandom", "/dev/null", dir.path(), fifo};
    for (const std::string& path : notRegular) {
        SCOPED_TRACE(path);
        CapturedLog capture(1);
        ConfigData d;
        EXPECT_FALSE(d.ReadConfigFile(path.c_str()));
        // The record still holds its defaults, so nothing was taken from the refused path.
        EXPECT_EQ(d.LogFile, "kmvt.log");
        EXPECT_NE(
            capture.Text().find(" ERROR: Cannot read file " + path + ": not a regular file\n"),
            std::string::npos)
            << capture.Text();
    }

    // Past the bound nothing is read: neither the line that crosses it nor any after it.
    const size_t bound = 1024 * 1024;
    // This line lies well inside the bound and shows that the part before the cut is still used.
    std::string text = "OEM = head\n";
    // Each filler line is 100 bytes long: two for "# ", 97 letters and the newline. The loop stops
    // while there is still room for one last comment, whose length is then computed to end exactly
    // 10 bytes before the bound.
    const std::string filler = "# " + std::string(97, 'x') + "\n";
    while (text.size() + 2 * filler.size() < bound) text += filler;
    // The UID line starts 10 bytes before the bound.
    text += "#" + std::string(bound - 10 - text.size() - 2, 'x') + "\n";
    // The first 10 bytes, "UID = cros", fit under the bound. A reader that parsed the cut line
    // would store "cros", which the check for an empty UID would catch.
    text += "UID = crossing the bound\nDevice = after\n";
    CapturedLog capture(2);
    ConfigData d;
    // A file that is too long is still a successful read. The cut shows only in the log.
    EXPECT_TRUE(d.ReadConfigFile(dir.Write("big.conf", text).c_str()));
    EXPECT_EQ(d.OEM, "head");
    EXPECT_EQ(d.UID, "");
    EXPECT_EQ(d.Device, "");
    EXPECT_NE(capture.Text().find("longer than 1048576 bytes, the rest from line"),
              std::string::npos)
        << capture.Text();

    // A configuration of exactly the bound is read whole, without a word.
    std::string exact = "OEM = whole\n";
    // 12 bytes of the first line, the run of hash signs and one newline add up to 1048576. The run
    // is far longer than the 12287 characters taken at a time, but each of its pieces starts with
    // a hash sign and so still counts as a comment.
    exact += std::string(bound - exact.size() - 1, '#') + "\n";
    // The warning about the longer file has to go first, because the last check expects an empty
    // log.
    capture.Clear();
    ConfigData whole;
    EXPECT_TRUE(whole.ReadConfigFile(dir.Write("exact.conf", exact).c_str()));
    EXPECT_EQ(whole.OEM, "whole");
    EXPECT_EQ(capture.Text(), "");
}

// A read changes only what its file names, so two files can be read one after the other into one
// record. The second supplies Device and leaves OEM and the port from the first.
TEST(ConfigData, KeysTheFileDoesNotNameKeepTheirValues) {
    TempDir dir;
    ConfigData d;
    ASSERT_TRUE(d.ReadConfigFile(dir.Write("a.conf", "OEM = a\nOrvexPort = 80\n").c_str()));
    ASSERT_TRUE(d.ReadConfigFile(dir.Write("b.conf", "Device = b\n").c_str()));
    EXPECT_EQ(d.OEM, "a");
    EXPECT_EQ(d.Device, "b");
    EXPECT_EQ(d.OrvexPort, 80);
    // The record remembers only the file read last.
    EXPECT_EQ(d.ConfigFile, dir.File("b.conf"));
}

TEST(ConfigData, UnreadableFileLogsAndChangesOnlyTheFileName) {
    CapturedLog capture(1);
    TempDir dir;
    std::string missing = dir.File("missing.conf");
    ConfigData d;
    EXPECT_FALSE(d.ReadConfigFile(missing.c_str()));
    // The name is stored even though the open fails, so after a false result ConfigFile does not
    // prove that the settings came from that file.
    EXPECT_EQ(d.ConfigFile, missing);
    EXPECT_EQ(d.LogFile, "kmvt.log");
    EXPECT_NE(capture.Text().find(" ERROR: Cannot open file " + missing +
                                  " for reading: No such file or directory\n"),
              std::string::npos)
        << capture.Text();

    ConfigData untouched;
    // A null path is refused before any name is stored, so ConfigFile stays empty.
    EXPECT_FALSE(untouched.ReadConfigFile(nullptr));
    EXPECT_EQ(untouched.ConfigFile, "");
}

// Every test of the singleton puts the process-wide settings back to the defaults (without
// a log file, so that nothing is created in the working directory); the capture then puts the
// logger back as it was.
class ConfigurationTest : public ::testing::Test {
  protected:
    // GoogleTest calls TearDown before it destroys the fixture and its members. The defaults are
    // therefore applied while m_capture still exists, and whatever that logs goes to the capture.
    void TearDown() override {
        ConfigData defaults;
        defaults.LogFile.clear();
        Configuration::Instance().SetConfigParams(defaults);
    }

    // Level 3 lets INFO lines through, among them the "Config file:" line some tests look for.
    CapturedLog m_capture{3};
};

// Each field gets a value other than its default, so a reader that returns the wrong field or an
// untouched default is noticed.
TEST_F(ConfigurationTest, ReadersReturnTheirFields) {
    ConfigData d;
    d.OEM = "oem";
    d.Device = "device";
    d.UID = "uid";
    d.ProxyHost = "proxy";
    d.ProxyUsername = "user";
    d.ProxyPassword = "password";
    // An empty name keeps the log output where the fixture's capture put it.
    d.LogFile.clear();
    d.XDelta3Path = "/bin/xd";
    d.LocalDatabaseDirectory = "/db";
    d.OrvexServer = "host.example";
    d.CACertPath = "/ca";
    d.TLDPath = "/tld";
    d.PhishingCrawlSpeed = "medium";
    // The value needs more than 16 bits. Cut to 16 it would come back as 70000 - 65536 = 4464.
    d.IpFileMask = 70000;
    // The order of this list decides the values expected below: the first field gets 1001 and the
    // fifteenth 1015. A field added in the middle shifts the number of each one after it.
    uint16_t ConfigData::*words[] = {&ConfigData::ProxyPort,
                                     &ConfigData::UrlUpdateTimeMins,
                                     &ConfigData::IpUpdateTimeMins,
                                     &ConfigData::OrvexPort,
                                     &ConfigData::SndTimeout,
                                     &ConfigData::RcvTimeout,
                                     &ConfigData::UrlCacheSizeMBytes,
                                     &ConfigData::UrlRepCacheSizeMBytes,
                                     &ConfigData::UrlLcpLoopLimit,
                                     &ConfigData::IpRepCacheSize,
                                     &ConfigData::IpGeoCacheSize,
                                     &ConfigData::Md5CacheSizeMBytes,
                                     &ConfigData::AndroidCacheSizeMBytes,
                                     &ConfigData::IosCacheSizeMBytes,
                                     &ConfigData::PhishingCacheSizeMBytes};
    // Values above 255 also expose a reader that returns only 8 bits: 1001 would come back as 233.
    uint16_t next = 1001;
    for (auto field : words) d.*field = next++;
    d.LogLevel = 3;
    // Both 8-bit values are above 127, so a reader that went through a signed byte would return a
    // negative number, -55 for 201.
    d.UrlDatabaseType = 201;
    d.ThreadPoolSize = 202;
    d.ConnectionPoolSize = 1;  // stored as given: the task manager corrects it
    uint8_t ConfigData::*switches[] = {
        &ConfigData::EnableIp,         &ConfigData::EnableIpRtu,  &ConfigData::EnableIpDb,
        &ConfigData::EnableUrl,        &ConfigData::EnableUrlRtu, &ConfigData::EnableUrlDb,
        &ConfigData::EnableZadurOzezo, &ConfigData::EnableMd5,    &ConfigData::EnablePhishing,
        &ConfigData::EnableMobile,     &ConfigData::EnableCDB,    &ConfigData::EnableProxy,
        &ConfigData::CloudLookups};
    // Each switch is turned to the opposite of its default. Twelve become 0 and EnableProxy
    // becomes 1, which is why ProxyEnabled is the only reader expected to be true.
    for (auto field : switches) d.*field = static_cast<uint8_t>(d.*field ? 0 : 1);

    Configuration& c = Configuration::Instance();
    c.SetConfigParams(d);
    EXPECT_EQ(c.GetOemString(), "oem");
    EXPECT_EQ(c.GetDeviceString(), "device");
    EXPECT_EQ(c.GetUID(), "uid");
    EXPECT_EQ(c.GetProxyServer(), "proxy");
    EXPECT_EQ(c.GetProxyUser(), "user");
    EXPECT_EQ(c.GetProxyPassword(), "password");
    EXPECT_EQ(c.GetXDelta3Path(), "/bin/xd");
    EXPECT_EQ(c.GetDatabaseDirectory(), "/db");
    EXPECT_EQ(c.GetServer(), "host.example");
    EXPECT_EQ(c.GetCACertPath(), "/ca");
    EXPECT_EQ(c.GetTLDPath(), "/tld");
    EXPECT_EQ(c.GetPhishingCrawlSpeed(), "medium");
    EXPECT_EQ(c.GetIpFileMask(), 70000u);
    EXPECT_EQ(c.GetProxyServerPort(), 1001);
    EXPECT_EQ(c.GetUrlUpdateTimeMins(), 1002);
    EXPECT_EQ(c.GetIpUpdateTimeMins(), 1003);
    EXPECT_EQ(c.GetServerPort(), 1004);
    EXPECT_EQ(c.GetSndTimeout(), 1005);
    EXPECT_EQ(c.GetRcvTimeout(), 1006);
    EXPECT_EQ(c.GetUrlCacheSizeMB(), 1007);
    EXPECT_EQ(c.GetUrlRepCacheSizeMB(), 1008);
    EXPECT_EQ(c.GetUrlLcpLoopLimit(), 1009);
    EXPECT_EQ(c.GetIpRepCacheSize(), 1010);
    EXPECT_EQ(c.GetIpGeoCacheSize(), 1011);
    EXPECT_EQ(c.GetMd5CacheSizeMB(), 1012);
    EXPECT_EQ(c.GetAndroidCacheSizeMB(), 1013);
    EXPECT_EQ(c.GetIosCacheSizeMB(), 1014);
    EXPECT_EQ(c.GetPhishingCacheSizeMB(), 1015);
    EXPECT_EQ(c.GetUrlDatabaseType(), 201);
    EXPECT_EQ(c.GetThreadPoolSize(), 202);
    // Reading a file raises a pool size of 1 to 2, but a record passed in directly skips the
    // parser and keeps its 1.
    EXPECT_EQ(c.GetConnectionPoolSize(), 1);
    EXPECT_FALSE(c.IpEnabled());
    EXPECT_FALSE(c.IpRtuEnabled());
    EXPECT_FALSE(c.IpDbEnabled());
    EXPECT_FALSE(c.UrlEnabled());
    EXPECT_FALSE(c.UrlRtuEnabled());
    EXPECT_FALSE(c.UrlDbEnabled());
    EXPECT_FALSE(c.ZadurOzezoEnabled());
    EXPECT_FALSE(c.Md5Enabled());
    EXPECT_FALSE(c.PhishingEnabled());
    EXPECT_FALSE(c.MobileEnabled());
    EXPECT_FALSE(c.CdbEnabled());
    EXPECT_TRUE(c.ProxyEnabled());
    EXPECT_FALSE(c.CloudEnabled());
    // Applying the record also sets the level of the global logger, not just a stored setting.
    EXPECT_EQ(LogLevel(), 3);
}

TEST_F(ConfigurationTest, RecordWithoutFileNameLogsLocal) {
    ConfigData d;
    d.LogFile.clear();
    // The record's level takes effect before the "Config file:" line is logged. With the default
    // of 0 that line would be dropped and the test would find nothing.
    d.LogLevel = 3;
    Configuration::Instance().SetConfigParams(d);
    EXPECT_NE(m_capture.Text().find(" INFO: Config file: Local\n"), std::string::npos)
        << m_capture.Text();

    // The name is only reported. SetConfigParams takes its settings from the record and does not
    // need this file to exist.
    d.ConfigFile = "/etc/orvex.conf";
    Configuration::Instance().SetConfigParams(d);
    EXPECT_NE(m_capture.Text().find(" INFO: Config file: /etc/orvex.conf\n"), std::string::npos);
}

TEST_F(ConfigurationTest, FileAppliesItsLogSettings) {
    TempDir dir;
    std::string logFile = dir.File("orvex.log");
    // The log path lies in the temporary directory, so nothing is written to the working directory
    // of the test run.
    std::string conf = dir.Write("orvex.conf", "LogFile = " + logFile + "\nLogLevel = INFO\n");
    ASSERT_TRUE(Configuration::Instance().ReadConfigFile(conf.c_str()));
    EXPECT_EQ(LogLevel(), 3);
    Log(2, "into the configured file");
    // The output is switched away from the file before its content is read back.
    OpenLogFile("stderr");
    std::string text = ReadFile(logFile);
    // The line naming the configuration is in the configured log itself, so the output was
    // switched before that line was written.
    EXPECT_NE(text.find(" INFO: Config file: " + conf + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" WARNING: into the configured file\n"), std::string::npos) << text;
}

TEST_F(ConfigurationTest, FileWithoutLogLevelTurnsLoggingOff) {
    TempDir dir;
    std::string conf =
        dir.Write("orvex.conf", "LogFile = " + dir.File("orvex.log") + "\nOEM = acme\n");
    ASSERT_TRUE(Configuration::Instance().ReadConfigFile(conf.c_str()));
    // The fixture had set level 3. The 0 comes from the settings record, whose level is applied
    // even though the file does not mention it.
    EXPECT_EQ(LogLevel(), 0);
    // Log returns 0 for a line that the level suppresses, even at the most severe level used here.
    EXPECT_EQ(Log(1, "dropped"), 0);
    EXPECT_EQ(Configuration::Instance().GetOemString(), "acme");
}

TEST_F(ConfigurationTest, FileWithoutLogFileLogsToKmvtLogInTheWorkingDirectory) {
    TempDir dir;
    std::string conf = dir.Write("orvex.conf", "LogLevel = ERROR\n");
    char previous[4096];
    // getcwd returns null if the path does not fit the buffer. Without the old path the test could
    // not return, so it stops before it changes directory.
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    // The working directory belongs to the whole process, so it has to be restored before the test
    // can end early or later tests would run in a temporary directory.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    // A file is read over the settings in place: start from the defaults, as a new process does.
    Configuration::Instance().SetConfigParams(ConfigData());
    // The result is kept and checked only after the directory is restored. A fatal check at this
    // point would return from the test while still in the temporary directory.
    bool read = Configuration::Instance().ReadConfigFile(conf.c_str());
    Log(1, "into kmvt");
    OpenLogFile("stderr");
    ASSERT_EQ(chdir(previous), 0);
    ASSERT_TRUE(read);
    // The default log name is relative, so the file appears in the directory that was current
    // during the read.
    EXPECT_NE(ReadFile(dir.File("kmvt.log")).find(" ERROR: into kmvt\n"), std::string::npos);
}

TEST_F(ConfigurationTest, FileWithLoggingOffLeavesNoLogFile) {
    TempDir dir;
    std::string conf = dir.Write("orvex.conf", "OEM = acme\n");
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    // TearDown of an earlier test leaves LogFile empty. This call brings back the name kmvt.log,
    // without which the missing file at the end would prove nothing.
    Configuration::Instance().SetConfigParams(ConfigData());
    bool read = Configuration::Instance().ReadConfigFile(conf.c_str());
    Log(1, "not written: logging is off");
    OpenLogFile("stderr");
    ASSERT_EQ(chdir(previous), 0);
    ASSERT_TRUE(read);
    // Neither applying the settings nor the suppressed Log call may create the file: at level 0
    // even an empty log must not appear.
    EXPECT_FALSE(FileExists(dir.File("kmvt.log")));
}

TEST_F(ConfigurationTest, UnreadableFileLeavesTheLoggerAlone) {
    TempDir dir;
    // Level 4 differs from the fixture's 3 and from the default of 0, so a failed read that
    // applied any settings would show in the level.
    SetLogLevel(4);
    EXPECT_FALSE(Configuration::Instance().ReadConfigFile(dir.File("missing.conf").c_str()));
    EXPECT_FALSE(Configuration::Instance().ReadConfigFile(nullptr));
    EXPECT_EQ(LogLevel(), 4);
    EXPECT_NE(m_capture.Text().find("Cannot open file"), std::string::npos);
    // This line is written when settings are applied. Its absence shows that both failed reads
    // stopped before that step.
    EXPECT_EQ(m_capture.Text().find("Config file:"), std::string::npos);
}

// A stream handed over with SetLogOutput still belongs to the host. Switching to a configured log
// file must leave it open, and the host closes it itself.
TEST_F(ConfigurationTest, HostStreamSurvivesAConfigurationWithALogFile) {
    TempDir dir;
    FILE* host = fopen(dir.File("host.log").c_str(), "w");
    ASSERT_NE(host, nullptr);
    SetLogOutput(host);
    ConfigData d;
    d.LogFile = dir.File("configured.log");
    d.LogLevel = 2;
    Configuration::Instance().SetConfigParams(d);
    // Writing and flushing after the switch is the real test: both would fail if the logger had
    // closed the stream.
    EXPECT_GT(fprintf(host, "host line\n"), 0);
    EXPECT_EQ(fflush(host), 0);
    Log(2, "configured line");
    // The logger leaves the configured file here, before the test reads it.
    OpenLogFile("stderr");
    fclose(host);
    // The whole content is compared, so a log line that still went to the host's stream after the
    // switch would fail the test.
    EXPECT_EQ(ReadFile(dir.File("host.log")), "host line\n");
    EXPECT_NE(ReadFile(dir.File("configured.log")).find("configured line"), std::string::npos);
}

}  // namespace
}  // namespace Orvex

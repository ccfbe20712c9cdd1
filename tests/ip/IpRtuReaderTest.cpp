// Reading RTU text into a new list and a private copy of the overlay.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ip/IpRtuReader.h"
#include "tests/ip/IpDbTestSupport.h"
#include "tests/support/CapturedLog.h"

namespace OrvexTest {
namespace {

using Orvex::ClassificationList;

// Walks a body line by line the way the RTU loader does.
void ReadBody(const std::string& body, const ClassificationList& added,
              const ClassificationList& overlay) {
    const char* position = body.c_str();
    while (*position != '\0') {
        Orvex::ReadRtuLine(position, added, overlay);
        const char* newline = strchr(position, '\n');
        if (newline == nullptr) break;
        position = newline + 1;
    }
}

class IpRtuReaderTest : public IpDbTestBase {};

TEST_F(IpRtuReaderTest, Operations) {
    ClassificationList overlay =
        ListOf({IpRow("198.51.100.0/24", 1), IpRow("203.0.113.9", 2), IpRow("192.0.2.1", 4)});
    auto added = std::make_shared<Orvex::IpClassificationList>();
    std::string body = IpRtuBody({RtuRow('+', "198.51.100.7", 8), RtuRow('*', "203.0.113.9", 16),
                                  RtuRow('-', "192.0.2.1", 4), RtuRow('-', "10.9.9.9", 9),
                                  RtuRow('+', "10.0.0.0/8", 32), RtuRow('+', "10.0.0.0/8", 64),
                                  RtuRow('?', "10.1.1.1", 1)});
    ReadBody(body, added, overlay);
    // Inside an overlay block: that block's mask is replaced, not ORed.
    EXPECT_EQ((*overlay)[1], Orvex::IpClassification(IpOf("198.51.100.0"), 24, 8, 0));
    EXPECT_EQ((*overlay)[2].threatMask, 16u);
    EXPECT_EQ((*overlay)[0].threatMask, 0u);
    // New addresses, with reputation 0; the new list is not searched, so twice is twice.
    ASSERT_EQ(added->size(), 3u);
    EXPECT_EQ((*added)[0], Orvex::IpClassification(IpOf("10.9.9.9"), 32, 0, 0));
    EXPECT_EQ((*added)[1], Orvex::IpClassification(IpOf("10.0.0.0"), 8, 32, 0));
    EXPECT_EQ((*added)[2], Orvex::IpClassification(IpOf("10.0.0.0"), 8, 64, 0));
    // After merging, the later of two lines for one block answers.
    added->merge(*overlay);
    EXPECT_EQ((*added)[added->Find(IpOf("10.5.5.5"))].threatMask, 64u);
}

TEST_F(IpRtuReaderTest, MalformedLinesAreSkippedOneLineAtATime) {
    auto overlay = std::make_shared<Orvex::IpClassificationList>();
    auto added = std::make_shared<Orvex::IpClassificationList>();
    CapturedLog log(1);
    // No tab on the first line: the tab of the next line must not complete it.
    ReadBody("+ no tab here\n+x\t167772161\t32\t1\n", added, overlay);
    // Too few numbers: the next line's numbers must not complete it (that line itself has no
    // operation character and is skipped).
    ReadBody(
        "+x\t167772162\t32\n"
        "167772163\t32\t1\n",
        added, overlay);
    ReadBody("+x\t167772164\t33\t1\n-x\t167772165\t-1\t1\n", added, overlay);
    ReadBody("+x\tabc\n", added, overlay);
    // The download server's text is shown escaped: it cannot start a log line of its own.
    ReadBody("+ forged\r\x1b[2J\n", added, overlay);
    EXPECT_EQ(log.Count("Ip format is incorrect: + forged\\x0d\\x1b[2J\n"), 1u) << log.Text();
    EXPECT_EQ(log.Count("Ip format is incorrect: + no tab here\n"), 1u) << log.Text();
    EXPECT_EQ(log.Count("Ip Line Update format is incorrect: 167772162\\x0932\n"), 1u)
        << log.Text();
    EXPECT_EQ(log.Count("Ip Line Update format is incorrect"), 4u) << log.Text();
    ASSERT_EQ(added->size(), 1u);
    EXPECT_EQ((*added)[0].ip, 167772161u);
}

TEST_F(IpRtuReaderTest, BracketLinesOnlyChangeNothing) {
    ClassificationList overlay = ListOf({IpRow("192.0.2.1", 4)});
    auto added = std::make_shared<Orvex::IpClassificationList>();
    CapturedLog log(1);
    ReadBody("[rtu]\n[version=3]\n[\n", added, overlay);
    EXPECT_TRUE(added->empty());
    EXPECT_EQ((*overlay)[0].threatMask, 4u);
    EXPECT_EQ(log.Text(), "");
    // Null lists are tolerated.
    Orvex::ReadRtuLine("+x\t1\t32\t1", nullptr, nullptr);
}

}  // namespace
}  // namespace OrvexTest

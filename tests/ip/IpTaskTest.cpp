// The record checks every IP lookup makes before it looks an address up, the failure of the open
// records, and the counting of answered records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/Task.h"
#include "ip/IpTask.h"
#include "tests/support/CapturedLog.h"

namespace OrvexTest {
namespace {

using Orvex::IpInfo;
using Orvex::IpTask;

// Packs four parts with the first in the highest byte, so Ip(192, 0, 2, 7) is 3221225991. Each
// part must be at most 255, or its upper bits would run into the part before it. The parts are
// unsigned, so a first part above 127 shifts into bit 31 without overflow.
constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return (a << 24) | (b << 16) | (c << 8) | d;
}

TEST(IpTaskTest, ValidateInputTable) {
    // The fields up to the status describe the record as it goes in. The lookUp field is the
    // expected return value, and the rest is the record afterwards.
    struct Case {
        const char* name;
        uint32_t ip;
        const char* text;
        int32_t status;
        bool lookUp;
        uint32_t ipAfter;
        const char* textAfter;
        int32_t statusAfter;
        uint32_t maskAfter;  // the mask goes in as 9
    };
    const Case cases[] = {
        {"number only", Ip(192, 0, 2, 7), "", 0, true, Ip(192, 0, 2, 7), "192.0.2.7", 0, 9},
        {"text only", 0, "192.0.2.10", 0, true, Ip(192, 0, 2, 10), "192.0.2.10", 0, 9},
        {"both, naming two addresses", Ip(192, 0, 2, 7), "198.51.100.1", 0, true, Ip(192, 0, 2, 7),
         "198.51.100.1", 0, 9},
        {"above 2^31", 0, "200.0.0.1", 0, true, Ip(200, 0, 0, 1), "200.0.0.1", 0, 9},
        {"not an address", 0, "not-an-address", 0, false, 0, "not-an-address", 6, 9},
        {"0.0.0.0", 0, "0.0.0.0", 0, false, 0, "0.0.0.0", 6, 9},
        {"empty", 0, "", 0, false, 0, "", 6, 9},
        {"a part above 255", 0, "1.2.3.300", 0, false, 0, "1.2.3.300", 6, 9},
        {"three parts", 0, "1.2.3", 0, false, 0, "1.2.3", 6, 9},
        {"private 10/8", 0, "10.0.0.8", 0, false, Ip(10, 0, 0, 8), "10.0.0.8", 5, 0},
        {"private 172.16/12", 0, "172.20.1.1", 0, false, Ip(172, 20, 1, 1), "172.20.1.1", 5, 0},
        {"private 192.168/16", 0, "192.168.1.1", 0, false, Ip(192, 168, 1, 1), "192.168.1.1", 5, 0},
        {"loopback", 0, "127.0.0.1", 0, false, Ip(127, 0, 0, 1), "127.0.0.1", 5, 0},
        {"loopback beyond .1", 0, "127.0.0.2", 0, false, Ip(127, 0, 0, 2), "127.0.0.2", 5, 0},
        {"0/8", Ip(0, 1, 2, 3), "", 0, false, Ip(0, 1, 2, 3), "0.1.2.3", 5, 0},
        {"just past 172.16/12", 0, "172.32.0.1", 0, true, Ip(172, 32, 0, 1), "172.32.0.1", 0, 9},
        {"a status already set", Ip(192, 0, 2, 7), "", 1, false, Ip(192, 0, 2, 7), "192.0.2.7", 1,
         9},
        {"a status set, a private address", Ip(10, 1, 2, 3), "", 2, false, Ip(10, 1, 2, 3),
         "10.1.2.3", 2, 9},
        // An address that cannot be read is reported as such, whatever the record held.
        {"a status set, no address", 0, "nothing", 2, false, 0, "nothing", 6, 9},
        {"a status set, 0.0.0.0", 0, "0.0.0.0", 1, false, 0, "0.0.0.0", 6, 9},
    };
    for (const Case& c : cases) {
        IpInfo info;
        info.ip = c.ip;
        strcpy(info.ipstring, c.text);
        info.status = static_cast<Orvex::LookupStatus>(c.status);
        // A mask that is not 0 makes the two outcomes visible: 0 afterwards means cleared, 9 means
        // left alone.
        info.threat_mask = 9;
        EXPECT_EQ(IpTask::ValidateInput(info), c.lookUp) << c.name;
        EXPECT_EQ(info.ip, c.ipAfter) << c.name;
        EXPECT_STREQ(info.ipstring, c.textAfter) << c.name;
        EXPECT_EQ(info.status, c.statusAfter) << c.name;
        EXPECT_EQ(info.threat_mask, c.maskAfter) << c.name;
    }
}

TEST(IpTaskTest, AnInvalidAddressIsLoggedOnce) {
    CapturedLog log(4);
    IpInfo info;
    strcpy(info.ipstring, "not-an-address");
    EXPECT_FALSE(IpTask::ValidateInput(info));
    // The check writes the message itself, so callers that see false need not log the address
    // again.
    EXPECT_EQ(log.Count("Invalid ip: not-an-address"), 1u);
}

TEST(IpTaskTest, AnUnterminatedTextIsNeverReadPast) {
    // The field and the bytes after it in one block, so a read past the field stays defined.
    struct {
        // Must stay the first member, directly followed by the extra bytes.
        IpInfo info;
        char after[8];
    } block;
    // Fills the whole field with digits and leaves no room for a terminator.
    memset(block.info.ipstring, '1', sizeof(block.info.ipstring));
    // Seven bytes are the six characters and their terminator, so a read that did run on would
    // still end inside this block.
    memcpy(block.after, ".2.3.4", 7);
    EXPECT_FALSE(IpTask::ValidateInput(block.info));
    EXPECT_EQ(block.info.status, Orvex::StatusInvalid);
    EXPECT_EQ(block.info.ip, 0u);
}

TEST(IpTaskTest, MarkFailedFailsOnlyTheOpenRecords) {
    // The records that are open, with status 0, stand at both ends, so a loop that misses the
    // first or the last record is caught.
    const std::vector<int32_t> before = {0, 1, 2, 4, 5, 6, 0};
    std::vector<IpInfo> infos(before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        infos[i].status = static_cast<Orvex::LookupStatus>(before[i]);
    }
    IpTask::MarkFailed(infos.data(), static_cast<uint32_t>(infos.size()));
    const std::vector<int32_t> expected = {7, 1, 2, 4, 5, 6, 7};
    for (size_t i = 0; i < infos.size(); ++i) EXPECT_EQ(infos[i].status, expected[i]) << i;
    IpTask::MarkFailed(nullptr, 3);  // nothing to do, and no crash
}

TEST(IpTaskTest, CountAnsweredCountsTheLookupAndTheNetworkAnswers) {
    int32_t v[Orvex::Task::kStatsCount];
    // Fetches all twenty counters into v. The final true resets them, which makes each call report
    // only what was counted since the one before.
    auto take = [&v] {
        Orvex::Task::GetStats(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10],
                              v[11], v[12], v[13], v[14], v[15], v[16], v[17], v[18], v[19], true);
    };
    std::vector<IpInfo> infos(8);
    const int32_t statuses[] = {0, 1, 1, 2, 3, 4, 5, 7};
    for (size_t i = 0; i < infos.size(); ++i) {
        infos[i].status = static_cast<Orvex::LookupStatus>(statuses[i]);
    }
    // Discards whatever earlier tests in this process have counted.
    take();
    // The caller names the counter of its kind of lookup. The cloud and cache counters are chosen
    // from each record's status, without the caller's help.
    IpTask::CountAnswered(infos.data(), static_cast<uint32_t>(infos.size()),
                          &Orvex::Task::IncrementIpRep);
    take();
    // The statuses 1, 1, 2, 3, 4 and 5 make six. The open record (0) and the failed one (7) are
    // not answers and do not count.
    EXPECT_EQ(v[6], 6);  // IP reputation: statuses 1 to 5
    EXPECT_EQ(v[1], 2);  // cloud
    EXPECT_EQ(v[0], 1);  // cache
    EXPECT_EQ(v[2], 0);  // the URL database counter is not the IP lookups'
    EXPECT_EQ(v[5], 0);
    EXPECT_EQ(v[7], 0);
}

}  // namespace
}  // namespace OrvexTest

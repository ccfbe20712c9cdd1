#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "core/RtuSequence.h"

namespace Orvex {
namespace {

// Installs every item of the fetch order whose number is not in failed; the order fetched (as
// numbers) and the claim reached.
struct Fetched {
    std::vector<int32_t> fetched;
    int32_t claimed = 0;
};
Fetched InstallAll(int32_t current, const std::vector<int32_t>& offered,
               const std::vector<int32_t>& failed) {
    RtuSequence sequence(current, offered);
    Fetched run;
    for (size_t index : sequence.FetchOrder()) {
        const int32_t number = offered[index];
        run.fetched.push_back(number);
        bool fails = false;
        for (int32_t f : failed) fails = fails || f == number;
        if (!fails) sequence.Installed(number);
    }
    run.claimed = sequence.Claimed();
    return run;
}

TEST(RtuSequence, FetchesAboveTheVersionInOrderAndClaimsNoGap) {
    const int32_t kMax = std::numeric_limits<int32_t>::max();
    const struct Case {
        const char* name;
        int32_t current;
        std::vector<int32_t> offered;
        std::vector<int32_t> failed;
        std::vector<int32_t> fetched;
        int32_t claimed;
    } cases[] = {
        {"a run from the version", 0, {1, 2, 3}, {}, {1, 2, 3}, 3},
        {"a number missing right above the version", 5, {7, 8}, {}, {7, 8}, 5},
        {"at update 0 the run starts where the list does", 0, {7, 8}, {}, {7, 8}, 8},
        {"a number missing from the list", 0, {1, 3}, {}, {1, 3}, 1},
        {"a failed number", 0, {1, 2, 3}, {2}, {1, 2, 3}, 1},
        {"the first number failed", 4, {5, 6}, {5}, {5, 6}, 4},
        {"stale numbers are left out", 2, {1, 2, 3}, {}, {3}, 3},
        {"only stale numbers", 9, {3, 9}, {}, {}, 9},
        {"out of order", 0, {3, 1, 2}, {}, {1, 2, 3}, 3},
        {"a number listed twice", 0, {1, 1, 2}, {}, {1, 1, 2}, 2},
        {"nothing offered", 3, {}, {}, {}, 3},
        {"up to the largest number", kMax - 1, {kMax}, {}, {kMax}, kMax},
        {"a negative version", -1, {0, 1}, {}, {0, 1}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fetched run = InstallAll(c.current, c.offered, c.failed);
        EXPECT_EQ(c.fetched, run.fetched);
        EXPECT_EQ(c.claimed, run.claimed);
    }
}

// The claim moves as each item is installed, and a number that fills a gap later lets it pass
// the items already installed beyond it.
TEST(RtuSequence, TheClaimMovesOnceAGapIsFilled) {
    RtuSequence sequence(0, {1, 2, 3, 4});
    sequence.Installed(1);
    EXPECT_EQ(1, sequence.Claimed());
    sequence.Installed(3);
    sequence.Installed(4);
    EXPECT_EQ(1, sequence.Claimed());
    sequence.Installed(2);
    EXPECT_EQ(4, sequence.Claimed());
    // A number not offered, or at or below the claim, changes nothing.
    sequence.Installed(4);
    sequence.Installed(9);
    EXPECT_EQ(4, sequence.Claimed());
}

TEST(RtuSequence, AtUpdate0ANumberBelowTheLowestOfferedNeverHoldsTheClaim) {
    RtuSequence sequence(0, {3, 4});
    sequence.Installed(2);
    sequence.Installed(3);
    sequence.Installed(4);
    EXPECT_EQ(4, sequence.Claimed());
}

TEST(RtuSequence, ADefaultSequenceFetchesNothing) {
    RtuSequence sequence;
    EXPECT_TRUE(sequence.FetchOrder().empty());
    EXPECT_EQ(0, sequence.Claimed());
}

}  // namespace
}  // namespace Orvex

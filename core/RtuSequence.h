// Which real-time update (RTU) items of an update answer a cycle fetches, and which update number
// it may claim once some are installed. The service numbers its items one after another; a
// number at or below the one in use is stale (installing it would undo a later correction) and
// is left out, and the claim never passes a number that was not installed (listed and failed,
// or not listed at all), so that the next check, asking from below it, gets it again. Items past
// such a gap are still installed: they are newer than anything in use. At update 0 (a database
// without RTU items yet) the numbers start wherever the service's list starts.
// A plain value for the one thread that runs a cycle's steps.
#ifndef ORVEX_CORE_RTUSEQUENCE_H
#define ORVEX_CORE_RTUSEQUENCE_H

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

namespace Orvex {

class RtuSequence {
  public:
    RtuSequence() = default;
    // current: the update number in use. offered: each item's number, in the answer's order.
    RtuSequence(int32_t current, const std::vector<int32_t>& offered);

    // The positions in offered of the items to fetch, lowest number first (the answer's order
    // among equal numbers); the items at or below current are left out.
    const std::vector<size_t>& FetchOrder() const { return m_order; }
    // The item of that number was installed.
    void Installed(int32_t number);
    // The update number the installed items reach: the highest number up to which every one
    // from current + 1 (at update 0 or below, from the lowest offered) is installed; current
    // while that first one is not.
    int32_t Claimed() const { return m_claimed; }

  private:
    int32_t m_claimed = 0;
    // The number the claim moves to next.
    int64_t m_next = 0;
    std::set<int32_t> m_installed;  // above the claim
    std::vector<size_t> m_order;
};

}  // namespace Orvex

#endif

// A signed 32-bit statistics counter that many threads raise at once without sharing a cache
// line: each thread adds to one of several cells, each on a line of its own, and reading sums
// them. Every operation is atomic (no mutex). reset() clears each cell with one exchange, so no
// increment is ever lost or counted twice; a value read while others count is some value the
// count passed through or will reach, as with one atomic word read at a slightly other time.
// Thread safety: any thread may call any method.
#ifndef ORVEX_CORE_STRIPEDCOUNTER_H
#define ORVEX_CORE_STRIPEDCOUNTER_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/ThreadStripe.h"

namespace Orvex {

class StripedCounter {
  public:
    StripedCounter() = default;
    StripedCounter(const StripedCounter&) = delete;
    StripedCounter& operator=(const StripedCounter&) = delete;

    void increment() { m_cells[ThreadCell()].value.fetch_add(1, std::memory_order_relaxed); }
    StripedCounter& operator++() {
        increment();
        return *this;
    }
    int32_t value() const {
        uint32_t sum = 0;
        for (const Cell& cell : m_cells) sum += cell.value.load(std::memory_order_relaxed);
        return static_cast<int32_t>(sum);
    }
    // Clears the counter and returns what it held.
    int32_t reset() {
        uint32_t sum = 0;
        for (Cell& cell : m_cells) sum += cell.value.exchange(0, std::memory_order_relaxed);
        return static_cast<int32_t>(sum);
    }

  private:
    // Threads beyond this many share cells (still correct, only slower).
    static constexpr unsigned kCells = kThreadStripes;
    static constexpr size_t kCacheLineBytes = 64;

    struct alignas(kCacheLineBytes) Cell {
        // Unsigned, so that a counter passing 2^31 wraps as a 32-bit one does, without overflow.
        std::atomic<uint32_t> value{0};
    };

    // The thread's stripe (core/ThreadStripe.h): live threads do not share a cell.
    static unsigned ThreadCell() { return ThreadStripe(); }

    Cell m_cells[kCells];
};

}  // namespace Orvex

#endif

// A lock-free signed 32-bit counter for statistics. Every operation is sequentially consistent.
#ifndef ORVEX_CORE_ATOMICINT_H
#define ORVEX_CORE_ATOMICINT_H

#include <atomic>
#include <cstdint>

namespace Orvex {

class AtomicInt {
public:
    AtomicInt() : m_value(0) {}
    AtomicInt(const AtomicInt&) = delete;
    AtomicInt& operator=(const AtomicInt&) = delete;

    void increment() { m_value.fetch_add(1, std::memory_order_seq_cst); }
    AtomicInt& operator++() {
        increment();
        return *this;
    }
    int32_t value() const { return m_value.load(std::memory_order_seq_cst); }
    // Clears the counter and returns what it held, in one exchange, so no increment is lost.
    int32_t reset() { return m_value.exchange(0, std::memory_order_seq_cst); }

private:
    std::atomic<int32_t> m_value;
};

}  // namespace Orvex

#endif

// The stripe of the calling thread, for the striped locks and counters: one of kThreadStripes,
// taken when the thread first asks (the one fewest live threads hold) and given back when the
// thread ends. Up to kThreadStripes live threads so never share a stripe, however many threads
// came and went before them: a long-lived thread does not end up sharing its stripe with the
// newest ones, as a plain turn-by-turn count would make it after enough threads had passed.
// Lock-free; any thread may ask at any time.
#ifndef ORVEX_CORE_THREADSTRIPE_H
#define ORVEX_CORE_THREADSTRIPE_H

#include <atomic>

namespace Orvex {

constexpr unsigned kThreadStripes = 16;

// Counts the calling thread on its stripe until the thread ends.
class ThreadStripeHolder {
  public:
    explicit ThreadStripeHolder(unsigned stripe) : m_stripe(stripe) {}
    ~ThreadStripeHolder() { s_holders[m_stripe].fetch_sub(1, std::memory_order_relaxed); }
    ThreadStripeHolder(const ThreadStripeHolder&) = delete;
    ThreadStripeHolder& operator=(const ThreadStripeHolder&) = delete;

    // The stripe fewest live threads hold, now counted as held once more.
    static unsigned Take() {
        // Two threads starting at once may pick the same stripe: only slower, never wrong.
        unsigned best = 0;
        unsigned fewest = s_holders[0].load(std::memory_order_relaxed);
        for (unsigned i = 1; i < kThreadStripes && fewest != 0; ++i) {
            const unsigned holders = s_holders[i].load(std::memory_order_relaxed);
            if (holders < fewest) {
                best = i;
                fewest = holders;
            }
        }
        s_holders[best].fetch_add(1, std::memory_order_relaxed);
        return best;
    }

  private:
    const unsigned m_stripe;
    // Live threads per stripe. Atomics, trivially destroyed: threads ending late still count.
    static inline std::atomic<unsigned> s_holders[kThreadStripes] = {};
};

inline unsigned ThreadStripe() {
    // Trivially destroyed, so still readable by the thread's last thread-local destructors,
    // after its stripe went back (sharing a stripe is only slower).
    thread_local unsigned t_stripe = kThreadStripes;
    if (t_stripe == kThreadStripes) {
        t_stripe = ThreadStripeHolder::Take();
        thread_local const ThreadStripeHolder holder(t_stripe);
    }
    return t_stripe;
}

}  // namespace Orvex

#endif

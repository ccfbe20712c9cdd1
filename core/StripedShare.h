// Shares one object by shared pointer with many threads without making them write one reference
// count: each stripe of threads (StripedRWSection::ThreadStripe) gets copies through a control
// block of its own, made the first time a thread of that stripe asks, each holding one reference
// of the original. Every copy points at the same object. Thread safety: Get may be called from
// any thread at once; the object is built and destroyed by one.
#ifndef ORVEX_CORE_STRIPEDSHARE_H
#define ORVEX_CORE_STRIPEDSHARE_H

#include <atomic>
#include <memory>

#include "core/StripedRWSection.h"

namespace Orvex {

template <class T>
class StripedShare {
  public:
    explicit StripedShare(std::shared_ptr<T> shared) : m_shared(std::move(shared)) {}
    ~StripedShare() {
        for (auto& handle : m_handles) delete handle.load(std::memory_order_relaxed);
    }
    StripedShare(const StripedShare&) = delete;
    StripedShare& operator=(const StripedShare&) = delete;

    const std::shared_ptr<T>& Shared() const { return m_shared; }

    // The calling thread's stripe's pointer to the object (null when the object is).
    const std::shared_ptr<T>& Get() const {
        if (!m_shared) return m_shared;
        std::atomic<std::shared_ptr<T>*>& slot = m_handles[StripedRWSection::ThreadStripe()];
        std::shared_ptr<T>* handle = slot.load(std::memory_order_acquire);
        if (handle != nullptr) return *handle;
        // The aliasing constructor: a control block of the stripe's own, keeping the original.
        auto* made = new std::shared_ptr<T>(std::make_shared<std::shared_ptr<T>>(m_shared),
                                            m_shared.get());
        if (slot.compare_exchange_strong(handle, made, std::memory_order_acq_rel)) return *made;
        delete made;  // another thread of the stripe was first
        return *handle;
    }

  private:
    const std::shared_ptr<T> m_shared;
    mutable std::atomic<std::shared_ptr<T>*> m_handles[StripedRWSection::kStripes] = {};
};

}  // namespace Orvex

#endif

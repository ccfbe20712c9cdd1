// The table of URL category names and groups behind GetUrlCategory and GetUrlCategories: filled
// from the categories of every URL database loaded, or, while it is still empty at a question,
// from the service with one "getcatlist" exchange. A process-wide singleton; every method is
// safe from any thread. The lock guards the table and the state of the fetch and is never held
// over the exchange: callers that come during a fetch share it, and a fetch that failed is not
// tried again for RetryDelay().
#ifndef ORVEX_URL_CATLIST_H
#define ORVEX_URL_CATLIST_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "orvex/Url.h"

namespace Orvex {

class CatList {
  public:
    static CatList& Instance();

    // Replaces the table with the categories (the first of a repeated id stays) and marks it
    // loaded. Always true.
    bool Load(const std::vector<UrlCategory>& categories);
    // Copies the category of the id into out. While the table is not loaded a fetch starts,
    // unless one is under way or the last one failed less than RetryDelay() ago. On the host's
    // event loop (event mode) the fetch is an exchange like any other and the call answers at
    // once from the table as it is; elsewhere it runs on the calling thread, and callers that
    // come meanwhile wait for that one fetch (bounded by its exchange deadline). False when
    // the table is not loaded or lacks the id.
    bool Lookup(uint8_t id, UrlCategory& out);
    // Adds a category (an id already present stays) while the table is not loaded.
    void AddCategory(const UrlCategory& category);
    // Empties the table, marks it not loaded and forgets a failed fetch.
    void ClearCatList();
    bool IsLoaded();
    // A fetch is under way.
    bool IsFetching();

    // The fetch has ended: with failed, and no table loaded, the next fetch waits for
    // RetryDelay(). From the fetch's task, on whichever thread ends it.
    void FetchEnded(bool failed);

    // Long enough that a host asking about every URL does not ask a service that is down again
    // and again, short enough that the names come soon after it is back.
    static constexpr std::chrono::milliseconds kDefaultRetryDelay{10 * 1000};
    // Process-wide; tests use a short one. 0 or below means the default.
    static void SetRetryDelay(std::chrono::milliseconds delay);
    static std::chrono::milliseconds RetryDelay();

  private:
    using Clock = std::chrono::steady_clock;

    CatList() = default;
    CatList(const CatList&) = delete;
    CatList& operator=(const CatList&) = delete;

    // REQUIRES: m_lock is held.
    bool AnswerLocked(uint8_t id, UrlCategory& out) const;

    std::mutex m_lock;
    // Signalled when a fetch ends.
    std::condition_variable m_fetchEnded;
    std::map<uint8_t, UrlCategory> m_categories;  // REQUIRES: m_lock is held
    bool m_loaded = false;                        // REQUIRES: m_lock is held
    // A fetch is under way; blocking: on a caller's thread, which others may wait for.
    bool m_fetching = false;       // REQUIRES: m_lock is held
    bool m_fetchBlocking = false;  // REQUIRES: m_lock is held
    // When the last fetch failed; set: the next waits for RetryDelay() from then.
    bool m_failed = false;         // REQUIRES: m_lock is held
    Clock::time_point m_failedAt;  // REQUIRES: m_lock is held
};

}  // namespace Orvex

#endif

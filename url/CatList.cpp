#include "url/CatList.h"

#include <atomic>

#include "engine/Query.h"
#include "engine/TaskManager.h"
#include "orvex/Log.h"
#include "url/CatListTask.h"

namespace Orvex {

namespace {

std::atomic<int64_t> g_retryDelayMs(CatList::kDefaultRetryDelay.count());

}  // namespace

CatList& CatList::Instance() {
    static CatList instance;
    return instance;
}

void CatList::SetRetryDelay(std::chrono::milliseconds delay) {
    g_retryDelayMs = delay.count() > 0 ? delay.count() : kDefaultRetryDelay.count();
}

std::chrono::milliseconds CatList::RetryDelay() {
    return std::chrono::milliseconds(g_retryDelayMs.load());
}

bool CatList::Load(const std::vector<UrlCategory>& categories) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_categories.clear();
    for (const UrlCategory& category : categories) m_categories.emplace(category.id, category);
    m_loaded = true;
    return true;
}

bool CatList::AnswerLocked(uint8_t id, UrlCategory& out) const {
    if (!m_loaded) return false;
    auto found = m_categories.find(id);
    if (found == m_categories.end()) return false;
    out = found->second;
    return true;
}

bool CatList::Lookup(uint8_t id, UrlCategory& out) {
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_loaded) return AnswerLocked(id, out);
    // A fetch on another caller's thread: its answer is this call's as well.
    if (m_fetching && m_fetchBlocking) {
        m_fetchEnded.wait(lock, [this] { return !m_fetching; });
        return AnswerLocked(id, out);
    }
    if (m_fetching || (m_failed && Clock::now() < m_failedAt + RetryDelay())) return false;
    m_fetching = true;
    // The host's loop, or a thread whose exchanges it follows, never waits for the service.
    const bool onLoop = Query::IsPolling();
    m_fetchBlocking = !onLoop;
    lock.unlock();
    if (onLoop) {
        // Reports its end itself; a task the manager refuses fails at once.
        TaskManager::Instance().Submit(new CatListTask(true));
    } else {
        // On the task's own connection, so it neither waits for the pool nor takes a pooled
        // connection; its reply loads the table.
        CatListTask task(false);
        TaskManager::Instance().Execute(&task);
        FetchEnded(true);
    }
    lock.lock();
    return AnswerLocked(id, out);
}

void CatList::FetchEnded(bool failed) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_fetching) return;
        m_fetching = false;
        m_fetchBlocking = false;
        m_failed = failed && !m_loaded;
        if (m_failed) {
            m_failedAt = Clock::now();
            Log(2, "URL category list not fetched: asking again in %lld ms at the earliest",
                static_cast<long long>(RetryDelay().count()));
        }
    }
    m_fetchEnded.notify_all();
}

void CatList::AddCategory(const UrlCategory& category) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_loaded) m_categories.emplace(category.id, category);
}

void CatList::ClearCatList() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_categories.clear();
    m_loaded = false;
    m_failed = false;
}

bool CatList::IsLoaded() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_loaded;
}

bool CatList::IsFetching() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_fetching;
}

}  // namespace Orvex

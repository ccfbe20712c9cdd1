#include "url/CatList.h"

#include "engine/TaskManager.h"
#include "url/CatListTask.h"

namespace Orvex {

CatList& CatList::Instance() {
    static CatList instance;
    return instance;
}

bool CatList::Load(const std::vector<UrlCategory>& categories) {
    ScopedLock lock(&m_lock);
    m_categories.clear();
    for (const UrlCategory& category : categories) m_categories.emplace(category.id, category);
    m_loaded = true;
    return true;
}

bool CatList::Lookup(uint8_t id, UrlCategory& out) {
    ScopedLock lock(&m_lock);
    if (!m_loaded) {
        // On the task's own connection and blocking, so it works in every mode, also from the
        // host's event loop; the reply's OnRead loads the table on this thread (the lock is
        // recursive).
        CatListTask task;
        TaskManager::Instance().Execute(&task);
    }
    if (!m_loaded) return false;
    auto found = m_categories.find(id);
    if (found == m_categories.end()) return false;
    out = found->second;
    return true;
}

void CatList::AddCategory(const UrlCategory& category) {
    ScopedLock lock(&m_lock);
    if (!m_loaded) m_categories.emplace(category.id, category);
}

void CatList::ClearCatList() {
    ScopedLock lock(&m_lock);
    m_categories.clear();
    m_loaded = false;
}

bool CatList::IsLoaded() {
    ScopedLock lock(&m_lock);
    return m_loaded;
}

}  // namespace Orvex

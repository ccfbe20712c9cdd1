// The table of URL category names and groups behind GetUrlCategory and GetUrlCategories: filled
// from the categories of every URL database loaded, or, while it is still empty at the first
// question, from the service with one "getcatlist" exchange. A process-wide singleton; every
// method is safe from any thread and holds the table's recursive lock, Lookup also during the
// fetch, so that concurrent callers wait for that one fetch.
#ifndef ORVEX_URL_CATLIST_H
#define ORVEX_URL_CATLIST_H

#include <cstdint>
#include <map>
#include <vector>

#include "core/CriticalSection.h"
#include "orvex/Url.h"

namespace Orvex {

class CatList {
  public:
    static CatList& Instance();

    // Replaces the table with the categories (the first of a repeated id stays) and marks it
    // loaded. Always true.
    bool Load(const std::vector<UrlCategory>& categories);
    // Copies the category of the id into out; fetches the table first while it is not loaded.
    // False when the id is not in the table or the fetch failed (the next call tries again).
    bool Lookup(uint8_t id, UrlCategory& out);
    // Adds a category (an id already present stays) while the table is not loaded.
    void AddCategory(const UrlCategory& category);
    // Empties the table and marks it not loaded.
    void ClearCatList();
    bool IsLoaded();

  private:
    CatList() = default;
    CatList(const CatList&) = delete;
    CatList& operator=(const CatList&) = delete;

    CriticalSection m_lock;
    std::map<uint8_t, UrlCategory> m_categories;  // REQUIRES: m_lock is held
    bool m_loaded = false;                        // REQUIRES: m_lock is held
};

}  // namespace Orvex

#endif

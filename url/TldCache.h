// The public-suffix rules: where a host name's registrable domain begins and whether a name is
// itself a public suffix. One process-wide instance (Instance), loaded from the built-in tables
// during Initialize and only read afterwards, from any thread, without a lock.
#ifndef ORVEX_URL_TLDCACHE_H
#define ORVEX_URL_TLDCACHE_H

#include <cstring>
#include <vector>

#include "core/sorted_vector.h"

namespace Orvex {

class TldCache {
  public:
    struct strless {
        bool operator()(const char* a, const char* b) const { return strcmp(a, b) < 0; }
    };
    using RuleVector = sorted_vector<const char*, strless>;

    static TldCache& Instance();

    // The built-in rules are always used; the path (the "TLDPath" setting) is not read.
    // Always true.
    bool LoadSuffixList(const char* path);
    void LoadStatic();
    void Clear();

    // The start of the registrable domain within the lower-case name (a pointer into it), or
    // null when the name has none: a single label, or a top-level domain that no rule lists.
    const char* TldPlusOne(const char* name) const;
    // The name is itself a public suffix.
    bool IsTld(const char* name) const;

    size_t NormalRuleCount() const { return m_normal.size(); }
    size_t WildcardRuleCount() const { return m_wildcard.size(); }
    size_t ExceptionRuleCount() const { return m_exception.size(); }

    TldCache(const TldCache&) = delete;
    TldCache& operator=(const TldCache&) = delete;

  private:
    TldCache() = default;
    ~TldCache();

    static bool Contains(const RuleVector& rules, const char* name) {
        return rules.find(name) != rules.end();
    }

    // The rules point into the built-in tables; nothing is copied.
    RuleVector m_normal;
    RuleVector m_wildcard;
    RuleVector m_exception;
    std::vector<char*> m_owned;  // texts the cache would own; freed by Clear
};

}  // namespace Orvex

#endif

/*
 * Answers public-suffix questions from three sorted rule sets: normal, wildcard and exception.
 * LoadStatic must fill them before the first lookup, as an empty cache knows no suffix. TldPlusOne
 * drops labels from the left and asks IsTld about the remainder.
 */
#include "url/TldCache.h"

#include <cstdlib>

#include "url/PublicSuffixTables.h"

namespace Orvex {

namespace {

void LoadTable(TldCache::RuleVector& rules, const char* const* table, size_t count) {
    rules.reserve(count);
    for (size_t i = 0; i < count; ++i) rules.push_back(table[i]);
}

}  // namespace

TldCache& TldCache::Instance() {
    static TldCache instance;
    return instance;
}

TldCache::~TldCache() {
    Clear();
}

bool TldCache::LoadSuffixList(const char* /*path*/) {
    LoadStatic();
    return true;
}

void TldCache::LoadStatic() {
    // Emptied first, so a repeated load replaces the rules.
    Clear();
    // The tables are generated in strcmp order, so find works without a sort.
    LoadTable(m_normal, kSuffixNormalRules, kSuffixNormalRuleCount);
    LoadTable(m_wildcard, kSuffixWildcardRules, kSuffixWildcardRuleCount);
    LoadTable(m_exception, kSuffixExceptionRules, kSuffixExceptionRuleCount);
}

void TldCache::Clear() {
    m_normal.clear();
    m_wildcard.clear();
    m_exception.clear();
    for (char*& text : m_owned) {
        free(text);
        text = nullptr;
    }
    m_owned.clear();
}

bool TldCache::IsTld(const char* name) const {
    if (name == nullptr) return false;
    if (Contains(m_exception, name)) return false;
    if (Contains(m_normal, name)) return true;
    const char* dot = strchr(name, '.');
    // Only one label is stripped: the stored rule "ck" makes "foo.ck" a suffix, but not
    // "a.foo.ck".
    return dot != nullptr && Contains(m_wildcard, dot + 1);
}

const char* TldCache::TldPlusOne(const char* name) const {
    if (name == nullptr) return nullptr;
    const char* dot = strchr(name, '.');
    if (dot == nullptr) return nullptr;
    const char* cur = name;
    const char* rest = dot + 1;
    while (rest != nullptr && *rest != '\0') {
        if (Contains(m_exception, cur)) return cur;
        // IsTld tests exceptions first, so an exception rule is never taken as a suffix.
        if (IsTld(rest)) return cur;
        cur = rest;
        dot = strchr(rest, '.');
        rest = dot != nullptr ? dot + 1 : nullptr;
    }
    return nullptr;
}

}  // namespace Orvex

// The built-in Public Suffix List rules, generated at build time from the list file named by the
// ORVEX_PUBLIC_SUFFIX_FILE cache option. Read-only data; each table is sorted by strcmp and ended
// by a null pointer that is not a rule.
#ifndef ORVEX_URL_PUBLICSUFFIXTABLES_H
#define ORVEX_URL_PUBLICSUFFIXTABLES_H

#include <cstddef>

namespace Orvex {

// Suffix rules such as "com" and "co.uk".
extern const char* const kSuffixNormalRules[];
extern const size_t kSuffixNormalRuleCount;
// "*.x" rules, stored as "x": every label directly under x is a public suffix.
extern const char* const kSuffixWildcardRules[];
extern const size_t kSuffixWildcardRuleCount;
// "!x" rules, stored as "x": x is registrable although a wildcard rule covers it.
extern const char* const kSuffixExceptionRules[];
extern const size_t kSuffixExceptionRuleCount;

}  // namespace Orvex

#endif

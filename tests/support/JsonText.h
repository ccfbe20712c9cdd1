// Pieces of JSON text for the fake service's replies. Stateless.
#ifndef ORVEX_TESTS_SUPPORT_JSONTEXT_H
#define ORVEX_TESTS_SUPPORT_JSONTEXT_H

#include <string>
#include <vector>

namespace OrvexTest {

// The text as a JSON string, quoted and escaped.
std::string Quoted(const std::string& text);

// {"status":200,"results":[items]}, the items (JSON texts) in the order given.
std::string ResultsReply(const std::vector<std::string>& items);

// One element of "results": {"<key>": "<name>", "queries": {"<query>": answer}}, without the
// key when name is null and with empty "queries" when answer is empty.
std::string ResultItem(const char* key, const char* name, const char* query,
                       const std::string& answer);

}  // namespace OrvexTest

#endif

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

}  // namespace OrvexTest

#endif

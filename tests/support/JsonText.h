// Pieces of JSON text for the fake service's replies. Stateless.
#ifndef ORVEX_TESTS_SUPPORT_JSONTEXT_H
#define ORVEX_TESTS_SUPPORT_JSONTEXT_H

#include <string>

namespace OrvexTest {

// The text as a JSON string, quoted and escaped.
std::string Quoted(const std::string& text);

}  // namespace OrvexTest

#endif

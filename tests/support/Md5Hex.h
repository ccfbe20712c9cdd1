// The MD5 of test data as the update service writes it in its answers, computed with OpenSSL
// (not the library's own digest code). Defined with the URL database fixture's digests.
#ifndef ORVEX_TESTS_SUPPORT_MD5HEX_H
#define ORVEX_TESTS_SUPPORT_MD5HEX_H

#include <string>

namespace OrvexTest {

// The 32 lower-case hexadecimal digits of the text's MD5.
std::string Md5Hex(const std::string& text);

}  // namespace OrvexTest

#endif

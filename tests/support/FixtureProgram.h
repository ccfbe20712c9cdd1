// Helpers of the fixture generator programs (urldb_fixture, ipdb_fixture) and of their tests.
#ifndef ORVEX_TESTS_SUPPORT_FIXTUREPROGRAM_H
#define ORVEX_TESTS_SUPPORT_FIXTUREPROGRAM_H

#include <string>
#include <utility>
#include <vector>

namespace OrvexTest {

// The parts of text between separators (a trailing separator adds no empty part).
std::vector<std::string> SplitText(const std::string& text, char separator);
// "NUMBER:NAME" (a category option); false without the colon.
bool ParseNumberedName(const std::string& text, std::pair<int, std::string>& out);

// Runs one of the build's programs (its path and its arguments, as one shell command line,
// under the cross build's emulator when there is one) with input on its standard input; its
// wait status, -1 when it cannot be started.
int RunFixtureProgram(const std::string& program, const std::string& arguments,
                      const std::string& input);

}  // namespace OrvexTest

#endif

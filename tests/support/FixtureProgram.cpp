/*
 * Splits delimited text, parses numbered names, and runs a program through the shell with its
 * input fed by a pipe.
 */
#include "tests/support/FixtureProgram.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace OrvexTest {

std::vector<std::string> SplitText(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, separator)) parts.push_back(part);
    return parts;
}

// Splits at the first colon, so "3:a:b" gives 3 and "a:b"; a number part without leading digits
// reads as 0.
bool ParseNumberedName(const std::string& text, std::pair<int, std::string>& out) {
    size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    out = {atoi(text.substr(0, colon).c_str()), text.substr(colon + 1)};
    return true;
}

int RunFixtureProgram(const std::string& program, const std::string& arguments,
                      const std::string& input) {
    std::string command = std::string(ORVEX_TEST_EMULATOR) + program + " " + arguments;
    FILE* pipe = popen(command.c_str(), "w");
    if (pipe == nullptr) return -1;
    fputs(input.c_str(), pipe);
    // Closing the pipe gives the program its end of input, and pclose then waits for it to exit.
    return pclose(pipe);
}

}  // namespace OrvexTest

// ipdb_fixture: writes an IP database file (or, with --rtu, an RTU body) from rows read on
// standard input, one a line. Database rows: block ("a.b.c.d" or "a.b.c.d/prefix"), TAB, threat
// mask, TAB, reputation. RTU rows: operation character, TAB, block, TAB, threat mask.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "tests/support/FixtureProgram.h"
#include "tests/support/IpDbFixture.h"

namespace {

const char kUsage[] =
    "usage: ipdb_fixture --out PATH [--rtu] [--type N] [--major N] [--minor N]\n"
    "                    [--category BIT:NAME]... [--unsorted] < rows\n"
    "rows: block<TAB>mask<TAB>reputation, or with --rtu: op<TAB>block<TAB>mask\n";

bool IsBlock(const std::string& text) {
    std::string address = text.substr(0, text.find('/'));
    unsigned a, b, c, d;
    char extra;
    return sscanf(address.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &extra) == 4 && a < 256 &&
           b < 256 && c < 256 && d < 256;
}

}  // namespace

int main(int argc, char** argv) {
    OrvexTest::IpDbFileSpec spec;
    std::string out;
    bool rtu = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // An option that needs a value but comes last matches no branch below and ends in the
        // usage message with exit code 2.
        bool hasValue = i + 1 < argc;
        if (arg == "--rtu") {
            rtu = true;
        } else if (arg == "--unsorted") {
            spec.sortRows = false;
        } else if (hasValue && arg == "--out") {
            out = argv[++i];
        } else if (hasValue && arg == "--type") {
            spec.type = atoi(argv[++i]);
        } else if (hasValue && arg == "--major") {
            spec.major = atoi(argv[++i]);
        } else if (hasValue && arg == "--minor") {
            spec.minor = atoi(argv[++i]);
        } else if (hasValue && arg == "--category") {
            std::pair<int, std::string> category;
            if (!OrvexTest::ParseNumberedName(argv[++i], category)) {
                fputs(kUsage, stderr);
                return 2;
            }
            spec.categories.push_back(category);
        } else {
            fputs(kUsage, stderr);
            return 2;
        }
    }
    if (out.empty()) {
        fputs(kUsage, stderr);
        return 2;
    }

    std::vector<OrvexTest::IpRtuRow> rtuRows;
    std::string line;
    for (int number = 1; std::getline(std::cin, line); ++number) {
        // Blank lines are skipped but still counted, so the number in an error message matches the
        // line of the input.
        if (line.empty()) continue;
        std::vector<std::string> fields = OrvexTest::SplitText(line, '\t');
        // An RTU row starts with its operation, which moves block and mask one field to the right.
        size_t blockField = rtu ? 1 : 0;
        // The field count is tested first because the later tests index into fields: a database
        // row needs at least two, an RTU row three.
        if (fields.size() < blockField + 2 || !IsBlock(fields[blockField]) ||
            (rtu && fields[0].size() != 1)) {
            fprintf(stderr, "ipdb_fixture: line %d: bad row\n", number);
            return 1;
        }
        // Base 0 accepts decimal, hexadecimal and octal masks: "16", "0x10" and "020" all give 16.
        uint32_t mask = static_cast<uint32_t>(strtoul(fields[blockField + 1].c_str(), nullptr, 0));
        if (rtu) {
            rtuRows.push_back(OrvexTest::RtuRow(fields[0][0], fields[1], mask));
        } else {
            // The reputation may be left out and is then 0.
            unsigned reputation =
                fields.size() > 2 ? static_cast<unsigned>(atoi(fields[2].c_str())) : 0;
            spec.rows.push_back(OrvexTest::IpRow(fields[0], mask, reputation));
        }
    }

    // Exit code 1 stands for a bad row or a file that could not be written, 2 for wrong options.
    if (!rtu) return OrvexTest::WriteIpDbFile(out, spec) ? 0 : 1;
    FILE* file = fopen(out.c_str(), "wb");
    if (file == nullptr) {
        perror(out.c_str());
        return 1;
    }
    std::string body = OrvexTest::IpRtuBody(rtuRows);
    bool ok = fwrite(body.data(), 1, body.size(), file) == body.size();
    // fclose comes first in the condition so that the file is closed even when fwrite fell short.
    return fclose(file) == 0 && ok ? 0 : 1;
}

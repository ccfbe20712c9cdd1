// urldb_fixture: writes a URL database file (or, with --rtu, an RTU file) from rows read on
// standard input, one a line: text, TAB, categories as id:confidence separated by commas, TAB,
// reputation (empty for none), and optionally TAB "a1cat".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "tests/support/FixtureProgram.h"
#include "tests/support/UrlDbFixture.h"

namespace {

const char kUsage[] =
    "usage: urldb_fixture --out PATH [--rtu] [--header-count N] [--name WORD] [--version WORD]\n"
    "                     [--date WORD] [--category ID:NAME]... [--unsorted] [--no-999]\n"
    "                     [--cut BYTES] < rows\n"
    "rows: text<TAB>id:conf,id:conf<TAB>reputation[<TAB>a1cat]\n";

// Empty pieces are skipped, so an empty field means no categories and a trailing comma is
// accepted. Pairs read before a bad one stay in cats; main stops at that point and never uses the
// row.
bool ParseCats(const std::string& text, std::vector<std::pair<int, int>>& cats) {
    for (const std::string& pair : OrvexTest::SplitText(text, ',')) {
        if (pair.empty()) continue;
        int id = 0;
        int conf = 0;
        if (sscanf(pair.c_str(), "%d:%d", &id, &conf) != 2) return false;
        cats.emplace_back(id, conf);
    }
    return true;
}

}  // namespace

// Exit code 2 means a bad command line, 1 a bad row or a failed write, 0 success. All rows are
// read before the output is opened, so a bad row leaves an existing file untouched.
int main(int argc, char** argv) {
    OrvexTest::UrlDbOptions options;
    std::string out;
    bool rtu = false;
    bool categoriesGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // An option that needs a value but comes last matches no branch below and ends in the
        // usage text. Otherwise the next word is taken whatever it looks like: "--out --rtu" names
        // a file "--rtu".
        bool hasValue = i + 1 < argc;
        if (arg == "--rtu") {
            rtu = true;
        } else if (arg == "--unsorted") {
            options.sortKeys = false;
        } else if (arg == "--no-999") {
            options.endMark = false;
        } else if (hasValue && arg == "--out") {
            out = argv[++i];
        } else if (hasValue && arg == "--header-count") {
            options.headerCount = atoll(argv[++i]);
        } else if (hasValue && arg == "--name") {
            options.name = argv[++i];
        } else if (hasValue && arg == "--version") {
            options.version = argv[++i];
        } else if (hasValue && arg == "--date") {
            options.date = argv[++i];
        } else if (hasValue && arg == "--cut") {
            options.cutBytes = strtoul(argv[++i], nullptr, 10);
        } else if (hasValue && arg == "--category") {
            std::pair<int, std::string> category;
            if (!OrvexTest::ParseNumberedName(argv[++i], category)) {
                fputs(kUsage, stderr);
                return 2;
            }
            // The first --category drops the default list; later ones add to it.
            if (!categoriesGiven) options.categories.clear();
            categoriesGiven = true;
            options.categories.push_back(category);
        } else {
            fputs(kUsage, stderr);
            return 2;
        }
    }
    if (out.empty()) {
        fputs(kUsage, stderr);
        return 2;
    }

    std::vector<OrvexTest::UrlDbRow> rows;
    std::string line;
    // The number counts blank lines as well, so it matches the line in the input.
    for (int number = 1; std::getline(std::cin, line); ++number) {
        if (line.empty()) continue;
        std::vector<std::string> fields = OrvexTest::SplitText(line, '\t');
        OrvexTest::UrlDbRow row;
        row.text = fields[0];
        // Only the text is required; later fields are read when present.
        if ((fields.size() > 1 && !ParseCats(fields[1], row.cats))) {
            fprintf(stderr, "urldb_fixture: line %d: bad categories\n", number);
            return 1;
        }
        // An empty field keeps -1, meaning no reputation, whereas "0" is a reputation of zero.
        if (fields.size() > 2 && !fields[2].empty()) row.reputation = atoi(fields[2].c_str());
        row.a1cat = fields.size() > 3 && fields[3] == "a1cat";
        rows.push_back(row);
    }

    // WriteRtu takes no UrlDbOptions, so name, version, date, header count, order, end mark, cut
    // and categories affect only the database format. RTU rows have no a1cat marker either.
    if (rtu) {
        std::vector<OrvexTest::RtuRow> rtuRows;
        for (const OrvexTest::UrlDbRow& row : rows) {
            OrvexTest::RtuRow rtuRow;
            rtuRow.text = row.text;
            rtuRow.cats = row.cats;
            rtuRow.reputation = row.reputation;
            rtuRows.push_back(rtuRow);
        }
        return OrvexTest::WriteRtu(out, rtuRows) ? 0 : 1;
    }
    return OrvexTest::WriteUrlDb(out, rows, options) ? 0 : 1;
}

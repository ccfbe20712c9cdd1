// Writes URL database files and RTU files from (text, categories, reputation) rows, with options
// for the malformed files a loader must survive. Used in-process by the tests and benchmarks and
// by the urldb_fixture program. Keys come from OpenSSL's MD5, not from the library's, so a fault
// in the library's keys cannot hide itself. Plain functions; no shared state.
#ifndef ORVEX_TESTS_SUPPORT_URLDBFIXTURE_H
#define ORVEX_TESTS_SUPPORT_URLDBFIXTURE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/Md5Hex.h"

namespace OrvexTest {

// A record key: word 0 is digest bytes 0-7 as a big-endian number, word 1 bytes 8-15.
struct FixtureKey {
    uint64_t word0 = 0;
    uint64_t word1 = 0;
};
FixtureKey FixtureKeyOf(const std::string& text);

// Category 84 carries the reputation in place of a category.
constexpr int kFixtureReputationCategory = 84;
constexpr uint16_t kFixtureMoreCodes = 0x8000;

struct UrlDbRow {
    std::string text;                       // the key is the MD5 of this text
    std::vector<std::pair<int, int>> cats;  // (category 0-127, confidence 0-255)
    int reputation = -1;                    // -1: no reputation code
    bool a1cat = false;                     // the host's classification covers every URL under it
    std::vector<uint16_t> codes;            // when not empty: written as given, not encoded
    bool explicitKey = false;               // use key instead of the MD5 of text
    FixtureKey key;
};

// The codes of a row: the a1cat marker, the reputation, then the categories, with the "another
// code follows" bit on every code but the last.
std::vector<uint16_t> EncodeCodes(const UrlDbRow& row);

struct UrlDbOptions {
    std::string name = "ovdb";
    std::string version = "version_2.0.0";  // "version_3.0.0" allows two more codes a record
    std::string date = "2026-12-31";
    long long headerCount = -1;  // the record count the header claims; -1: the number of rows
    bool sortKeys = true;        // false: records in the order of the rows, out of order or not
    bool endMark = true;         // false: no "999" line after the categories
    std::vector<std::pair<int, std::string>> categories = {{1, "News"}, {5, "Shopping"}};
    std::vector<std::string> rawCategoryLines;  // written as given after the categories
    size_t cutBytes = 0;  // bytes dropped from the end: a file cut inside its records
};

// Writes a URL database file; false (with a message on stderr) when it cannot be written.
bool WriteUrlDb(const std::string& path, const std::vector<UrlDbRow>& rows,
                const UrlDbOptions& options = UrlDbOptions());

// Streams a large database: the header and categories at Open, then records in the order added.
class UrlDbWriter {
  public:
    UrlDbWriter() = default;
    ~UrlDbWriter();
    UrlDbWriter(const UrlDbWriter&) = delete;
    UrlDbWriter& operator=(const UrlDbWriter&) = delete;

    bool Open(const std::string& path, const UrlDbOptions& options, long long headerCount);
    bool Add(const FixtureKey& key, const uint16_t* codes, size_t count);
    bool Close();

  private:
    FILE* m_file = nullptr;
    std::string m_path;
    bool m_ok = false;
};

struct RtuRow {
    std::string text;  // the key token is the MD5 digest of this text
    std::vector<std::pair<int, int>> cats;
    int reputation = -1;
    bool rawKey = false;  // write keyToken as the key (short, long or empty)
    std::string keyToken;
    std::vector<long long> numbers;  // when not empty: written as given, not encoded
};

// The numbers of an RTU line: category << 8 | confidence for each category, then 84 << 8 |
// reputation when there is one.
std::vector<long long> EncodeRtuNumbers(const RtuRow& row);

// Writes an RTU file: the header line (none when empty), then one line per row.
bool WriteRtu(const std::string& path, const std::vector<RtuRow>& rows,
              const std::string& header = "[rtu]");

}  // namespace OrvexTest

#endif

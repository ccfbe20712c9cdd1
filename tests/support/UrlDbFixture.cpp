/*
 * Builds URL database and RTU files whose content a test can predict. Each row becomes a 128-bit
 * MD5 key and a list of 16-bit codes, sorted by key unless told otherwise, and goes through a
 * writer that emits the text header first and the binary records after it. RTU output shares the
 * key digest but is plain text, with its own number encoding. Failures end in one stderr message
 * and a false return, which callers pass upward.
 */
#include "tests/support/UrlDbFixture.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace OrvexTest {
namespace {

constexpr size_t kDigestBytes = 16;

void Digest(const std::string& text, unsigned char out[kDigestBytes]) {
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), out, &length, EVP_md5(), nullptr);
}

uint64_t BigEndian64(const unsigned char* bytes) {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = (value << 8) | bytes[i];
    return value;
}

void PutLittleEndian64(unsigned char* out, uint64_t value) {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Category sits in bits 8-14 and value in bits 0-7, so (84, 70) gives 0x5446. The 7-bit mask keeps
// bit 15 clear for the flag EncodeCodes sets.
uint16_t Code(int category, int value) {
    return static_cast<uint16_t>(((category & 0x7f) << 8) | (value & 0xff));
}

// Reads errno, so call it straight after the failing call. The constant false lets callers write
// "condition || Fail(...)".
bool Fail(const std::string& path, const char* what) {
    fprintf(stderr, "urldb fixture: cannot %s %s: %s\n", what, path.c_str(), strerror(errno));
    return false;
}

}  // namespace

FixtureKey FixtureKeyOf(const std::string& text) {
    unsigned char digest[kDigestBytes];
    Digest(text, digest);
    FixtureKey key;
    key.word0 = BigEndian64(digest);
    key.word1 = BigEndian64(digest + 8);
    return key;
}

std::string Md5Hex(const std::string& text) {
    static const char kDigits[] = "0123456789abcdef";
    unsigned char digest[kDigestBytes];
    Digest(text, digest);
    std::string hex;
    for (unsigned char byte : digest) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0f];
    }
    return hex;
}

// A row with a1cat, reputation 70 and category 5:90 gives 0x8001, 0xd446, 0x055a: only the last
// code lacks the top bit. Codes given in the row come back untouched, flag bits included.
std::vector<uint16_t> EncodeCodes(const UrlDbRow& row) {
    if (!row.codes.empty()) return row.codes;
    std::vector<uint16_t> codes;
    if (row.a1cat) codes.push_back(Code(0, 1));
    if (row.reputation >= 0) codes.push_back(Code(kFixtureReputationCategory, row.reputation));
    for (const auto& cat : row.cats) codes.push_back(Code(cat.first, cat.second));
    // A record has at least one code; a lone 0 code is an empty classification.
    if (codes.empty()) codes.push_back(0);
    for (size_t i = 0; i + 1 < codes.size(); ++i) codes[i] |= kFixtureMoreCodes;
    return codes;
}

UrlDbWriter::~UrlDbWriter() {
    if (m_file != nullptr) fclose(m_file);
}

// The count is written before any record exists, so the caller must know it in advance; it is not
// compared with the later Add calls.
bool UrlDbWriter::Open(const std::string& path, const UrlDbOptions& options,
                       long long headerCount) {
    m_path = path;
    m_file = fopen(path.c_str(), "wb");
    if (m_file == nullptr) return m_ok = Fail(path, "create");
    fprintf(m_file, "%s %s %s %lld\n", options.name.c_str(), options.version.c_str(),
            options.date.c_str(), headerCount);
    for (const auto& category : options.categories) {
        fprintf(m_file, "%d\t%s\n", category.first, category.second.c_str());
    }
    for (const std::string& line : options.rawCategoryLines) fprintf(m_file, "%s\n", line.c_str());
    if (options.endMark) fputs("999\n", m_file);
    return m_ok = ferror(m_file) == 0 || Fail(path, "write");
}

// Each key word is stored low byte first, reversing the digest's order within each half: digest
// bytes 01 to 08 are written 08 to 01. Codes are low byte first too, so 0x8001 becomes 01 80.
bool UrlDbWriter::Add(const FixtureKey& key, const uint16_t* codes, size_t count) {
    if (!m_ok) return false;
    unsigned char bytes[16];
    PutLittleEndian64(bytes, key.word0);
    PutLittleEndian64(bytes + 8, key.word1);
    fwrite(bytes, 1, sizeof(bytes), m_file);
    for (size_t i = 0; i < count; ++i) {
        unsigned char code[2] = {static_cast<unsigned char>(codes[i]),
                                 static_cast<unsigned char>(codes[i] >> 8)};
        fwrite(code, 1, sizeof(code), m_file);
    }
    return m_ok = ferror(m_file) == 0 || Fail(m_path, "write");
}

bool UrlDbWriter::Close() {
    if (m_file == nullptr) return false;
    bool ok = m_ok && fclose(m_file) == 0;
    // Cleared so that the destructor does not close the stream a second time.
    m_file = nullptr;
    return ok || Fail(m_path, "close");
}

bool WriteUrlDb(const std::string& path, const std::vector<UrlDbRow>& rows,
                const UrlDbOptions& options) {
    struct Record {
        FixtureKey key;
        std::vector<uint16_t> codes;
    };
    std::vector<Record> records;
    for (const UrlDbRow& row : rows) {
        records.push_back({row.explicitKey ? row.key : FixtureKeyOf(row.text), EncodeCodes(row)});
    }
    if (options.sortKeys) {
        // Compares the numeric words, not the bytes as stored. Stability keeps rows with equal
        // keys in the order given.
        std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
            if (a.key.word0 != b.key.word0) return a.key.word0 < b.key.word0;
            return a.key.word1 < b.key.word1;
        });
    }
    // Any count from 0 up is written as claimed, even when it disagrees with the rows.
    long long count =
        options.headerCount >= 0 ? options.headerCount : static_cast<long long>(records.size());
    UrlDbWriter writer;
    if (!writer.Open(path, options, count)) return false;
    for (const Record& record : records) {
        if (!writer.Add(record.key, record.codes.data(), record.codes.size())) return false;
    }
    if (!writer.Close()) return false;
    if (options.cutBytes == 0) return true;
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) return Fail(path, "open");
    fseek(file, 0, SEEK_END);
    long size = ftell(file);
    fclose(file);
    // A cut larger than the file empties it. A record with one code takes 18 bytes, so cutting 1
    // byte splits the last code.
    long cut = static_cast<long>(options.cutBytes) > size ? 0 : size - options.cutBytes;
    return truncate(path.c_str(), cut) == 0 || Fail(path, "truncate");
}

// Unlike database codes, these carry no continuation bit and put the reputation last: 5:90 with
// reputation 70 gives 1370, 21574.
std::vector<long long> EncodeRtuNumbers(const RtuRow& row) {
    if (!row.numbers.empty()) return row.numbers;
    std::vector<long long> numbers;
    for (const auto& cat : row.cats) numbers.push_back((cat.first << 8) | (cat.second & 0xff));
    if (row.reputation >= 0) {
        numbers.push_back((kFixtureReputationCategory << 8) | (row.reputation & 0xff));
    }
    return numbers;
}

bool WriteRtu(const std::string& path, const std::vector<RtuRow>& rows, const std::string& header) {
    FILE* file = fopen(path.c_str(), "w");
    if (file == nullptr) return Fail(path, "create");
    if (!header.empty()) fprintf(file, "%s\n", header.c_str());
    for (const RtuRow& row : rows) {
        std::string line = row.rawKey ? row.keyToken : Md5Hex(row.text);
        for (long long number : EncodeRtuNumbers(row)) line += " " + std::to_string(number);
        fprintf(file, "%s\n", line.c_str());
    }
    // The error flag must be read before fclose, which ends the stream's life.
    bool ok = ferror(file) == 0;
    return (fclose(file) == 0 && ok) || Fail(path, "write");
}

}  // namespace OrvexTest

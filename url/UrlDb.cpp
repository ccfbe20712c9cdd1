#include "url/UrlDb.h"

#include <errno.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "core/StringUtil.h"
#include "orvex/FileUtil.h"
#include "orvex/Log.h"
#include "url/LcpParse.h"
#include "url/URL.h"

namespace Orvex {
namespace {

constexpr size_t kLineBytes = 2048;
constexpr size_t kHeaderWords = 4;
constexpr size_t kHeaderWordChars = 31;
constexpr size_t kKeyBytes = 16;
constexpr uint64_t kCodeBytes = 2;
constexpr unsigned kAllowedCodes = 5;
constexpr unsigned kAllowedCodes1Cat = 1;
constexpr unsigned kExtraCodesVersion3 = 2;
// Codes a record keeps at most, whatever its allowance.
constexpr unsigned kRowCodes = 7;
constexpr size_t kCategoryNameChars = 127;
constexpr size_t kCategoryScanChars = 128;
constexpr size_t kCategoryReserve = 100;
constexpr size_t kReadChunkBytes = 64 * 1024;
// Identical code sequences are stored once: a database gives the same few classifications to
// millions of records. A table of 2^kSharedCodesBits slots remembers, by hash, where a sequence
// was last stored, which finds most repeats with a fixed 256 KiB during the load.
constexpr unsigned kSharedCodesBits = 16;
constexpr uint32_t kNoCodes = UINT32_MAX;
// The search index: at most 2^16 slots (256 KiB), about 8 entries a slot.
constexpr unsigned kIndexBitsMax = 16;
constexpr unsigned kIndexEntriesPerSlot = 8;

constexpr uint16_t kMoreCodesBit = 0x8000;
constexpr uint16_t kCodeBodyMask = 0x7fff;
constexpr uint16_t kA1CatBody = 0x0001;
constexpr unsigned kReputationCategory = 84;

const char kVersion3Word[] = "version_3.0.0";
const char kCategoriesEnd[] = "999";
const char kBlanks[] = " \t\r\n\v\f";

struct FileCloser {
    FILE* file;
    ~FileCloser() { Close(); }
    void Close() {
        if (file != nullptr) fclose(file);
        file = nullptr;
    }
};

bool IsBlank(char c) {
    return c != '\0' && strchr(kBlanks, c) != nullptr;
}

// atoi without its undefined behaviour on overflow: out-of-range values are clamped.
int32_t ToInt32(const char* text) {
    long long value = strtoll(text, nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// The file's key words are little-endian 64-bit numbers; assembled byte by byte so that
// neither the byte order nor the alignment of the host matters.
uint64_t LittleEndian64(const unsigned char* bytes) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

UrlDb::Entry EntryOf(uint64_t word0, uint64_t word1) {
    UrlDb::Entry entry;
    entry.key[0] = static_cast<uint32_t>(word0 >> 32);
    entry.key[1] = static_cast<uint32_t>(word0);
    entry.key[2] = static_cast<uint32_t>(word1 >> 32);
    entry.key[3] = static_cast<uint32_t>(word1);
    entry.position = 0;
    return entry;
}

// Word 0, then word 1, both unsigned: the order of the records in the file.
int Md5KeyCompare(const void* a, const void* b) {
    const uint32_t* x = static_cast<const UrlDb::Entry*>(a)->key;
    const uint32_t* y = static_cast<const UrlDb::Entry*>(b)->key;
    for (int i = 0; i < 4; ++i) {
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    }
    return 0;
}

// Splits the header line into its first four words, each cut to kHeaderWordChars.
bool SplitHeader(const char* line, char words[kHeaderWords][kHeaderWordChars + 1]) {
    const char* p = line;
    for (size_t i = 0; i < kHeaderWords; ++i) {
        while (IsBlank(*p)) ++p;
        if (*p == '\0') return false;
        size_t n = 0;
        while (*p != '\0' && !IsBlank(*p)) {
            if (n < kHeaderWordChars) words[i][n++] = *p;
            ++p;
        }
        words[i][n] = '\0';
    }
    return true;
}

// A category line: an id, blanks, and the name to the end of the line. The id is kept modulo
// 256, the name to kCategoryNameChars without one final newline.
bool ParseCategoryLine(const char* line, UrlCategory& category) {
    char* end = nullptr;
    long long id = strtoll(line, &end, 10);  // the same low byte where long has 32 bits
    if (end == line) return false;
    const char* name = end;
    while (IsBlank(*name)) ++name;
    if (*name == '\0') return false;
    size_t length = strnlen(name, kCategoryScanChars);
    if (length > kCategoryNameChars) length = kCategoryNameChars;
    category.id = static_cast<uint8_t>(id);
    category.name.assign(name, length);
    if (!category.name.empty() && category.name.back() == '\n') category.name.pop_back();
    category.group.clear();
    return true;
}

uint32_t HashCodes(const uint16_t* codes, unsigned count) {
    uint32_t hash = 2166136261u;  // FNV-1a over the codes
    for (unsigned i = 0; i < count; ++i) hash = (hash ^ codes[i]) * 16777619u;
    return hash ^ (hash >> kSharedCodesBits);
}

uint64_t RoundToPages(uint64_t bytes) {
    uint64_t page = static_cast<uint64_t>(getpagesize());
    return (bytes + page - 1) / page * page;
}

// Sanitizer builds treat the page-rounding slack behind an array as out of bounds, so a write
// past the sized array is caught although it would still land inside the mapping.
void GuardSlack(void* base, uint64_t usedBytes, size_t mappedBytes) {
#if defined(__SANITIZE_ADDRESS__)
    ASAN_POISON_MEMORY_REGION(static_cast<char*>(base) + usedBytes, mappedBytes - usedBytes);
#else
    (void)base, (void)usedBytes, (void)mappedBytes;
#endif
}

void Unguard(void* base, size_t mappedBytes) {
#if defined(__SANITIZE_ADDRESS__)
    ASAN_UNPOISON_MEMORY_REGION(base, mappedBytes);
#else
    (void)base, (void)mappedBytes;
#endif
}

// Counts and positions are 32-bit, so an array of more items is refused like a failed mapping.
bool MappableCount(uint64_t count, uint64_t itemBytes, uint64_t& bytes) {
    bytes = RoundToPages(count * itemBytes);
    if (bytes == 0) {
        errno = EINVAL;
        return false;
    }
    if (count > UINT32_MAX || bytes > SIZE_MAX) {
        errno = ENOMEM;
        return false;
    }
    return true;
}

// Anonymous zeroed memory for count items, rounded up to whole pages; null with errno set.
void* MapZeroed(uint64_t count, uint64_t itemBytes, size_t& mappedBytes) {
    uint64_t bytes = 0;
    if (!MappableCount(count, itemBytes, bytes)) return nullptr;
    void* memory = mmap(nullptr, static_cast<size_t>(bytes), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
    mappedBytes = static_cast<size_t>(bytes);
    GuardSlack(memory, count * itemBytes, mappedBytes);
    return memory;
}

void UnmapArray(void* memory, size_t mappedBytes) {
    if (memory == nullptr) return;
    Unguard(memory, mappedBytes);
    munmap(memory, mappedBytes);
}

}  // namespace

// Buffered reads of the binary part, continuing where the text lines left the stream.
class UrlDb::Reader {
  public:
    explicit Reader(FILE* file) : m_file(file), m_buffer(kReadChunkBytes) {}

    // Copies up to n bytes; fewer at end of file or on a read error (see Failed).
    size_t Read(unsigned char* out, size_t n) {
        size_t got = 0;
        while (got < n) {
            if (m_next == m_end && !Fill()) break;
            size_t take = n - got < m_end - m_next ? n - got : m_end - m_next;
            memcpy(out + got, m_buffer.data() + m_next, take);
            m_next += take;
            got += take;
        }
        return got;
    }
    // A short read came from an error rather than from the end of the file.
    bool Failed() const { return m_failed; }
    const char* ErrorText() const { return strerror(m_errno); }

  private:
    bool Fill() {
        errno = 0;
        size_t got = fread(m_buffer.data(), 1, m_buffer.size(), m_file);
        if (got == 0) {
            m_failed = ferror(m_file) != 0;
            m_errno = errno;
            return false;
        }
        m_next = 0;
        m_end = got;
        return true;
    }

    FILE* m_file;
    std::vector<unsigned char> m_buffer;
    size_t m_next = 0;
    size_t m_end = 0;
    bool m_failed = false;
    int m_errno = 0;
};

UrlDb::~UrlDb() {
    Log(5, "UrlDb::dtor");
    Unmap();
}

void UrlDb::Unmap() {
    UnmapArray(m_entries, m_entriesBytes);
    UnmapArray(m_codes, m_codesBytes);
    m_entries = nullptr;
    m_codes = nullptr;
    m_entriesBytes = 0;
    m_codesBytes = 0;
    m_codeCapacity = 0;
    m_count = 0;
    m_index.clear();
    m_indexBits = 0;
}

bool UrlDb::MapArrays(uint64_t codeCount, uint64_t entryCount) {
    Unmap();
    size_t codeBytes = 0;
    size_t entryBytes = 0;
    void* codes = MapZeroed(codeCount, kCodeBytes, codeBytes);
    void* entries = codes == nullptr ? nullptr : MapZeroed(entryCount, sizeof(Entry), entryBytes);
    if (entries == nullptr) {
        int error = errno;
        UnmapArray(codes, codeBytes);
        Log(1, "Unable to allocate URL database: %s", strerror(error));
        return false;
    }
    m_codes = static_cast<uint16_t*>(codes);
    m_codesBytes = codeBytes;
    m_codeCapacity = codeCount;
    m_entries = static_cast<Entry*>(entries);
    m_entriesBytes = entryBytes;
    return true;
}

bool UrlDb::GrowCodes(uint64_t codeCount) {
    uint64_t bytes = 0;
    void* grown = MAP_FAILED;
    if (MappableCount(codeCount, kCodeBytes, bytes)) {
        Unguard(m_codes, m_codesBytes);
        grown = mremap(m_codes, m_codesBytes, static_cast<size_t>(bytes), MREMAP_MAYMOVE);
        if (grown == MAP_FAILED) GuardSlack(m_codes, m_codeCapacity * kCodeBytes, m_codesBytes);
    }
    if (grown == MAP_FAILED) {
        Log(1, "Unable to allocate URL database: %s", strerror(errno));
        return false;
    }
    m_codes = static_cast<uint16_t*>(grown);
    m_codesBytes = static_cast<size_t>(bytes);
    m_codeCapacity = codeCount;
    GuardSlack(m_codes, m_codeCapacity * kCodeBytes, m_codesBytes);
    return true;
}

bool UrlDb::Load(const std::string& pathText) {
    const char* path = pathText.c_str();
    FileCloser file{fopen(path, "rbe")};
    if (file.file == nullptr) {
        Log(1, "Unable to open URL database file %s for reading: %s", path, strerror(errno));
        return false;
    }
    Log(3, "Processing file %s", path);
    unsigned allowed = strstr(path, "1cat") != nullptr ? kAllowedCodes1Cat : kAllowedCodes;

    char line[kLineBytes];
    int64_t lines = 0;
    m_big = false;
    if (fgets(line, sizeof(line), file.file) != nullptr) {
        Log(4, "Version Info:");
        char words[kHeaderWords][kHeaderWordChars + 1];
        if (!SplitHeader(line, words)) {
            Log(1, "Url Cache File Version format not found");
            return false;
        }
        if (strcmp(words[1], kVersion3Word) == 0) allowed += kExtraCodesVersion3;
        Log(4, "Url DB: %s Version: %s Date:%s Lines: %s", words[0], words[1], words[2], words[3]);
        lines = ToInt32(words[3]);
        m_big = lines > kBigRecordCount;
        // A negative count holds no records; it then fails like a count of 0, on the mapping.
        if (lines < 0) lines = 0;
    }

    m_categories.clear();
    m_categories.reserve(kCategoryReserve);
    m_categories.push_back(UrlCategory{0, "Uncategorized", ""});
    while (fgets(line, sizeof(line), file.file) != nullptr) {
        if (strncmp(line, kCategoriesEnd, sizeof(kCategoriesEnd) - 1) == 0) break;
        UrlCategory category;
        if (ParseCategoryLine(line, category)) m_categories.push_back(category);
    }

    // All sizes in signed 64 bits: a record count from the header can never wrap them.
    int64_t fileSize = GetFileSize(file.file);
    if (fileSize < static_cast<int64_t>(kKeyBytes) * lines) {
        file.Close();
        RemoveFile(path);
        Log(1, "URL Database: File Size is too small for given data");
        return false;
    }
    int64_t position = static_cast<int64_t>(ftello(file.file));
    if (position < 0 || position > fileSize) position = fileSize;
    int64_t codeBytes = fileSize - static_cast<int64_t>(kKeyBytes) * lines - position;
    if (codeBytes < 0) {
        // The text part took bytes the records need: a file without its "999" line, whose
        // category lines swallowed the binary part.
        Log(1, "URL database %s has no room for its %lld records after its text part", path,
            static_cast<long long>(lines));
        return false;
    }
    if (!MapArrays(static_cast<uint64_t>(codeBytes) / kCodeBytes + 1,
                   static_cast<uint64_t>(lines))) {
        return false;
    }
    // Every code of the records comes from the bytes after the categories: the pool never has
    // to hold more than this, whatever the header says.
    m_codeLimit = static_cast<uint64_t>(fileSize - position) / kCodeBytes + 1;

    Log(3, "Load url starting");
    Reader reader(file.file);
    unsigned kept = allowed + 1 < kRowCodes ? allowed + 1 : kRowCodes;
    bool loaded = ReadRecords(reader, pathText, lines, kept);
    file.Close();
    if (!loaded) return false;
    if (lines > 0 && m_count == 0) {
        // Installed, such a file would answer nothing and its loading would retire the last
        // good database.
        Log(1, "URL database %s holds none of the %lld records its header announces", path,
            static_cast<long long>(lines));
        return false;
    }
    BuildIndex();

    m_fileName = pathText;
    Log(3, "Load url completed for %s", path);
    int32_t major = 0;
    int32_t minor = 0;
    ParseVersion(path, major, minor);
    m_major = major;
    m_minor = minor;
    return true;
}

bool UrlDb::ReadRecords(Reader& reader, const std::string& pathText, int64_t lines,
                        unsigned keptMax) {
    const char* path = pathText.c_str();
    uint64_t used = 0;
    std::vector<uint32_t> shared(size_t(1) << kSharedCodesBits, kNoCodes);
    // The last stored key; the first key is compared with zero.
    uint64_t last0 = 0;
    uint64_t last1 = 0;
    int64_t rowsRead = 0;
    m_whole = false;
    for (int64_t row = 1; row <= lines; ++row) {
        unsigned char keyBytes[kKeyBytes];
        if (reader.Read(keyBytes, sizeof(keyBytes)) != sizeof(keyBytes)) {
            Log(4, "Error reading row %lld from file %s: %s", static_cast<long long>(row), path,
                reader.ErrorText());
            if (reader.Failed()) return false;
            break;
        }
        uint64_t word0 = LittleEndian64(keyBytes);
        uint64_t word1 = LittleEndian64(keyBytes + 8);
        // Compared with the last key stored, not the last read: one stray key must not let
        // later keys in below it, or the binary search would miss records.
        bool skip = word0 <= last0;
        if (skip) {
            Log(4,
                "input file data error at line %llu: data is not monotonically increasing! "
                "file: %016llx%016llx <= last: %016llx%016llx",
                static_cast<unsigned long long>(row), static_cast<unsigned long long>(word0),
                static_cast<unsigned long long>(word1), static_cast<unsigned long long>(last0),
                static_cast<unsigned long long>(last1));
        }

        uint16_t codes[kRowCodes];
        unsigned count = 0;
        bool cut = false;
        for (;;) {
            unsigned char bytes[kCodeBytes];
            if (reader.Read(bytes, sizeof(bytes)) != sizeof(bytes)) {
                Log(1, "Error reading cat conf pair from file %s: %s", path, reader.ErrorText());
                return false;
            }
            uint16_t code = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
            if (count < keptMax) {
                codes[count++] = code;
            } else {
                cut = true;
                Log(1, "Found more pairs on the line than allowed. Possible pair overrun");
            }
            if ((code & kMoreCodesBit) == 0) break;
        }
        ++rowsRead;
        // The last kept code ends the record, so decoding never runs into the next one.
        if (cut) codes[count - 1] &= static_cast<uint16_t>(~kMoreCodesBit);
        if (skip || m_count >= static_cast<uint64_t>(lines)) continue;

        // Every record's codes end with a code without the "another code follows" bit, so a
        // record may point at the same codes stored for an earlier one.
        uint32_t& sharedAt = shared[HashCodes(codes, count) & ((1u << kSharedCodesBits) - 1)];
        uint32_t position = sharedAt;
        if (position == kNoCodes || uint64_t(position) + count > used ||
            memcmp(m_codes + position, codes, count * sizeof(uint16_t)) != 0) {
            // At least one 0 code stays after the last record.
            if (used + count + 1 > m_codeCapacity) {
                if (used + count + 1 > m_codeLimit) {
                    Log(1, "URL database %s holds more codes than its size allows", path);
                    return false;
                }
                Log(2, "URL database %s holds fewer records than its header says", path);
                if (!GrowCodes(m_codeLimit)) return false;
            }
            memcpy(m_codes + used, codes, count * sizeof(uint16_t));
            position = static_cast<uint32_t>(used);
            sharedAt = position;
            used += count;
        }
        Entry& entry = m_entries[m_count];
        entry = EntryOf(word0, word1);
        entry.position = position;
        ++m_count;
        last0 = word0;
        last1 = word1;
    }
    ShrinkCodes(used + 1);
    unsigned char after = 0;
    m_whole = rowsRead == lines && reader.Read(&after, 1) == 0 && !reader.Failed();
    return true;
}

void UrlDb::ShrinkCodes(uint64_t codeCount) {
    const uint64_t bytes = RoundToPages(codeCount * kCodeBytes);
    if (codeCount >= m_codeCapacity || bytes >= m_codesBytes) return;
    // Unmapping the tail never moves the mapping; on failure the pool just stays larger. (Not
    // mremap: shrinking with it corrupts the address space under qemu-user, where the ARMv7
    // build is tested.)
    Unguard(m_codes, m_codesBytes);
    char* tail = reinterpret_cast<char*>(m_codes) + bytes;
    if (munmap(tail, m_codesBytes - static_cast<size_t>(bytes)) == 0) {
        m_codesBytes = static_cast<size_t>(bytes);
        m_codeCapacity = codeCount;
    }
    GuardSlack(m_codes, m_codeCapacity * kCodeBytes, m_codesBytes);
}

uint32_t UrlDb::IndexSlot(const Entry& entry) const {
    return m_indexBits == 0 ? 0 : entry.key[0] >> (32 - m_indexBits);
}

void UrlDb::BuildIndex() {
    // About kIndexEntriesPerSlot entries per slot; MD5 keys spread evenly over the slots.
    m_indexBits = 0;
    while (m_indexBits < kIndexBitsMax &&
           (static_cast<uint64_t>(kIndexEntriesPerSlot) << (m_indexBits + 1)) <= m_count) {
        ++m_indexBits;
    }
    uint32_t slots = 1u << m_indexBits;
    m_index.assign(slots + 1, m_count);
    uint32_t entry = 0;
    for (uint32_t slot = 0; slot < slots; ++slot) {
        while (entry < m_count && IndexSlot(m_entries[entry]) < slot) ++entry;
        m_index[slot] = entry;
    }
}

bool UrlDb::Find(const Md5Key& key, UrlInfo* info) const {
    // The index exists only after a load that succeeded.
    if (m_index.empty()) return false;
    Entry probe = EntryOf(key.word[0], key.word[1]);
    uint32_t slot = IndexSlot(probe);
    uint32_t first = m_index[slot];
    uint32_t count = m_index[slot + 1] - first;
    if (count == 0) return false;
    const void* hit = bsearch(&probe, m_entries + first, count, sizeof(Entry), Md5KeyCompare);
    if (hit == nullptr) return false;
    *info = UrlInfo();
    DecodeCodes(m_codes + static_cast<const Entry*>(hit)->position, info);
    return true;
}

bool UrlDb::Lookup(UrlInfoRequest* request, LcpParse& prefixes, const char* text) const {
    prefixes.Reset();
    char candidate[LcpParse::kLcpBufferBytes];
    UrlInfo info;
    bool found = false;
    while (!found && prefixes.GetLcp(candidate)) {
        Md5Key key;
        md5_strtokey(candidate, strlen(candidate), &key);
        found = Find(key, &info);
    }
    if (!found) return false;
    // The longest prefix with a record decides; a shorter one is never tried after it. A small
    // database answers only the text itself, or its host when the record covers the host.
    bool accepted = m_big || strcmp(candidate, text) == 0;
    if (!accepted && (info.flags & kUrlInfoA1Cat) != 0) {
        URL url(text);
        accepted = strcmp(candidate, url.GetHostname()) == 0;
    }
    if (!accepted) return false;
    request->info = info;
    SafeStrCopy(request->lcp, candidate, sizeof(request->lcp));
    request->status = StatusLocalDb;
    return true;
}

bool UrlDb::GetVersion(int32_t& major, int32_t& minor) const {
    major = m_major;
    minor = m_minor;
    return m_count > 0;
}

void UrlDb::ResetVersion() {
    m_major = 0;
    m_minor = 0;
}

void UrlDb::ParseVersion(const char* name, int32_t& major, int32_t& minor) {
    const char* underscore = strrchr(name, '_');
    if (underscore == nullptr) return;
    const char* dot = strchr(underscore, '.');
    if (dot == nullptr) return;
    major = ToInt32(underscore + 1);
    minor = ToInt32(dot + 1);
}

void UrlDb::DecodeCodes(const uint16_t* codes, UrlInfo* info) {
    size_t slot = 0;
    for (const uint16_t* p = codes;; ++p) {
        uint16_t code = *p;
        if (code == 0) break;
        uint8_t category = static_cast<uint8_t>((code >> 8) & 0x7f);
        uint8_t value = static_cast<uint8_t>(code & 0xff);
        if (category == kReputationCategory) {
            info->reputation |= value;
        } else if (slot < kUrlInfoCategories) {
            uint16_t body = code & kCodeBodyMask;
            if (slot == 0 && body == kA1CatBody) {
                info->flags |= kUrlInfoA1Cat;
            } else if (slot != 0 || body != 0) {
                // A pair of category 0 holds its slot only until the next pair.
                info->cats[slot].catid = category;
                info->cats[slot].conf = value;
                if (category != 0) ++slot;
            }
        }
        if ((code & kMoreCodesBit) == 0) break;
    }
}

}  // namespace Orvex

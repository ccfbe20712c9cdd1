#include "url/UrlRtuTable.h"

#include <errno.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/StringUtil.h"
#include "orvex/FileUtil.h"
#include "orvex/Log.h"

namespace Orvex {
namespace {

constexpr size_t kLineBytes = 2048;
// A key token is the 32 hexadecimal digits of a digest; longer tokens are cut to them.
constexpr size_t kKeyDigits = 32;
constexpr unsigned kReputationCategory = 84;
const char kBlanks[] = " \t\r\n\v\f";

const char* SkipBlanks(const char* p) {
    while (*p != '\0' && strchr(kBlanks, *p) != nullptr) ++p;
    return p;
}

const char* SkipToken(const char* p) {
    while (*p != '\0' && strchr(kBlanks, *p) == nullptr) ++p;
    return p;
}

// One record line: the key token, then numbers of category << 8 | value. False for a line
// without a key token, which holds no record.
bool ParseLine(const char* line, Md5Key& key, UrlInfo& info) {
    const char* token = SkipBlanks(line);
    const char* end = SkipToken(token);
    if (end == token) return false;
    // The key is read from a bounded copy, so a short or long token never takes the reading
    // (or the terminator md5_hashtokey writes) past its place.
    char digits[kKeyDigits + 1];
    size_t length = static_cast<size_t>(end - token);
    if (length > kKeyDigits) length = kKeyDigits;
    memcpy(digits, token, length);
    digits[length] = '\0';
    md5_hashtokey(digits, &key);

    info = UrlInfo();
    size_t pairs = 0;
    for (const char* p = SkipBlanks(end); *p != '\0'; p = SkipBlanks(SkipToken(p))) {
        // atoi's reading, without its undefined overflow; the number is cut to 16 bits.
        uint16_t number = static_cast<uint16_t>(strtoll(p, nullptr, 10));
        uint8_t category = static_cast<uint8_t>(number >> 8);
        uint8_t value = static_cast<uint8_t>(number & 0xff);
        if (category == kReputationCategory) {
            info.reputation = value;
        } else if (pairs < kUrlInfoCategories) {
            info.cats[pairs].catid = category;
            info.cats[pairs].conf = value;
            ++pairs;
        }
    }
    return true;
}

}  // namespace

bool UrlRtuTable::Lookup(UrlInfoRequest* request, const char* text) {
    // An empty table, the usual case, answers nothing: the text is not hashed for it.
    if (m_size.load(std::memory_order_acquire) == 0) return false;
    Md5Key key;
    md5_strtokey(text, strlen(text), &key);
    UrlInfo info;
    if (!Find(key, &info)) return false;
    request->info = info;
    SafeStrCopy(request->lcp, text, sizeof(request->lcp));
    request->status = StatusRtu;
    return true;
}

bool UrlRtuTable::Find(const Md5Key& key, UrlInfo* info) {
    if (m_size.load(std::memory_order_acquire) == 0) return false;
    ScopedLock lock(&m_lock);
    Map::const_iterator it = m_entries.find(key);
    if (it == m_entries.end()) return false;
    *info = it->second;
    return true;
}

bool UrlRtuTable::LoadFile(const std::string& path, int32_t version) {
    FILE* file = fopen(path.c_str(), "re");
    if (file == nullptr) {
        Log(1, "Unable to open url cache file %s for reading: %s", path.c_str(), strerror(errno));
        return false;
    }
    Log(4, "Processing file %s", path.c_str());
    Map loaded;
    char line[kLineBytes];
    while (fgets(line, sizeof(line), file) != nullptr) {
        if (line[0] == '[') continue;
        Md5Key key;
        UrlInfo info;
        // A key read twice keeps the entry of its first line.
        if (ParseLine(line, key, info)) loaded.emplace(key, info);
    }
    fclose(file);
    Merge(loaded, version);
    Log(3, "Load RTU: Added %d records", static_cast<int>(loaded.size()));
    RemoveFile(path);
    return true;
}

void UrlRtuTable::Merge(const Map& loaded, int32_t version) {
    ScopedLock lock(&m_lock);
    // A later file corrects what an earlier one said of the same key.
    for (const auto& entry : loaded) m_entries[entry.first] = entry.second;
    m_size.store(m_entries.size(), std::memory_order_release);
    m_version = version;
}

void UrlRtuTable::Clear() {
    ScopedLock lock(&m_lock);
    m_entries.clear();
    m_size.store(0, std::memory_order_release);
    m_version = 0;
}

int32_t UrlRtuTable::GetVersion() {
    ScopedLock lock(&m_lock);
    return m_version;
}

void UrlRtuTable::ResetVersion() {
    ScopedLock lock(&m_lock);
    m_version = 0;
}

}  // namespace Orvex

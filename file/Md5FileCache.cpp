/*
 * Keys the result cache by the binary form of the digest text and translates between records and
 * entries: the fixed fields go into an Md5FileCacheEntry, the malware group travels beside it as
 * text, and a hit puts both back into the caller's record.
 */
#include "file/Md5FileCache.h"

#include <cstring>

#include "core/Configuration.h"
#include "core/Md5.h"

namespace Orvex {

namespace {

// The key of a digest text, as icache's text keys read it.
Md5Key KeyOf(const char* md5) {
    Md5Key key;
    Md5TextToKey(md5, &key);
    return key;
}

}  // namespace

Md5FileCache& Md5FileCache::Instance() {
    static Md5FileCache instance;
    return instance;
}

bool Md5FileCache::Init() {
    m_cache.Create(Configuration::Instance().GetMd5CacheSizeMB(), kEntryEstimateBytes,
                   kTypicalGroupBytes);
    return true;
}

void Md5FileCache::Shutdown() {
    m_cache.Destroy();
}

bool Md5FileCache::Lookup(Md5FileInformation* record) {
    return m_cache.Lookup(KeyOf(record->md5),
                          [record](const Md5FileCacheEntry& entry, const char* group, size_t size) {
                              entry.CopyTo(*record, group, size);
                          });
}

void Md5FileCache::Add(const Md5FileInformation& record) {
    Md5FileCacheEntry entry;
    entry.Assign(record);
    // The group's length is bounded by its field, so a text that fills the field without a NUL is
    // not read past the end.
    m_cache.Insert(KeyOf(record.md5), entry, record.malwaregroup,
                   strnlen(record.malwaregroup, sizeof(record.malwaregroup)), 0);
}

uint32_t Md5FileCache::RecordCount() {
    return m_cache.RecordCount();
}

}  // namespace Orvex

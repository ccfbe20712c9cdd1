#include "engine/ResultCacheCore.h"

#include <cinttypes>
#include <new>

#include "orvex/Log.h"

namespace Orvex {

namespace {

// The icache record of an entry (key, data pointer, expiry, link), as laid out in its buckets.
constexpr uint64_t kRecordBytes = sizeof(icache_record);
// A full cache fills both records of a bucket on average: fewer buckets would lengthen the
// chains, more would leave records unused that the setting pays for.
constexpr uint64_t kEntriesPerBucket = 2;

}  // namespace

uint32_t CacheRecordCount(uint16_t sizeMiB, uint32_t dataBytes) {
    return icache_calc_record_count(sizeMiB * kCacheBytesPerMiB, dataBytes);
}

icache* CreateCacheForBudget(uint16_t sizeMiB, uint32_t estimateBytes, uint64_t entryBytes) {
    const uint64_t bytes = sizeMiB * kCacheBytesPerMiB;
    const uint32_t records = CacheRecordCount(sizeMiB, estimateBytes);
    const uint64_t held = bytes / (kRecordBytes + entryBytes) / kEntriesPerBucket;
    icache* cache = icache_create(held < records ? uint32_t(held) : records);
    if (cache == nullptr) {
        Log(1, "Insufficient memory to allocate cache of size %" PRIu64, bytes);
        throw std::bad_alloc();
    }
    cache->max_records = records;
    return cache;
}

ResultCacheCore::ResultCacheCore(size_t blockBytes, Release release)
    : m_blockBytes(blockBytes), m_release(release) {}

ResultCacheCore::~ResultCacheCore() {
    Destroy();
}

void ResultCacheCore::Create(uint16_t sizeMiB, uint32_t estimateBytes, uint64_t textBytes) {
    StripedWriteLocker lock(&m_lock);
    DestroyLocked();
    if (sizeMiB == 0) return;
    std::unique_ptr<CacheSlab> slab(new CacheSlab(m_blockBytes));
    m_cache = CreateCacheForBudget(sizeMiB, estimateBytes, m_blockBytes + textBytes);
    icache_set_context_destructor(m_cache, &DestroyEntry, this);
    m_slab = std::move(slab);
    m_limitBytes = sizeMiB * kCacheBytesPerMiB;
    m_on.store(true, std::memory_order_release);
}

void ResultCacheCore::DestroyEntry(void* context, void* block) {
    ResultCacheCore* core = static_cast<ResultCacheCore*>(context);
    if (core->m_release != nullptr) core->m_release(*core, block);
    core->m_slab->Free(block);
}

void ResultCacheCore::Destroy() {
    StripedWriteLocker lock(&m_lock);
    DestroyLocked();
}

void ResultCacheCore::DestroyLocked() {
    m_on.store(false, std::memory_order_release);
    // The entries first: their destructor gives their blocks and texts back.
    if (m_cache != nullptr) icache_destroy(m_cache);
    m_cache = nullptr;
    m_texts.Clear();
    m_slab.reset();
    m_limitBytes = 0;
}

uint64_t ResultCacheCore::OwnedBytesLocked() const {
    if (m_cache == nullptr) return 0;
    return icache_owned_bytes(m_cache) + m_slab->Bytes() + m_texts.Bytes();
}

bool ResultCacheCore::FitsLocked(const Md5Key& key, uint64_t textBytes) const {
    return OwnedBytesLocked() + icache_add_growth_bytes(m_cache, &key) + m_slab->GrowthBytes() +
               textBytes <=
           m_limitBytes;
}

uint32_t ResultCacheCore::RecordCount() {
    if (!IsOn()) return 0;
    StripedReadLocker lock(&m_lock);
    return m_cache != nullptr ? m_cache->record_count : 0;
}

uint64_t ResultCacheCore::OwnedBytes() {
    StripedReadLocker lock(&m_lock);
    return OwnedBytesLocked();
}

uint64_t ResultCacheCore::LimitBytes() {
    StripedReadLocker lock(&m_lock);
    return m_limitBytes;
}

}  // namespace Orvex

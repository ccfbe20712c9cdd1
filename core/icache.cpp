// Chained hash table of 128-bit keys with per-record expiry. Records taken out of a chain go to a
// free list and are reused, so a cache at its cap allocates nothing more.
#include "core/icache.h"

#include <errno.h>

#include <climits>
#include <cstdlib>
#include <ctime>

#include "core/Md5.h"

namespace {

constexpr uint32_t kDefaultTtlSeconds = 86400;
constexpr uint32_t kMinTtlSeconds = 60;
// Sizes that the record-count estimate charges, whatever the machine's real ones are.
constexpr uint64_t kHandleBytes = 28;
constexpr uint64_t kRecordBytes = 32;
constexpr uint64_t kBucketBytes = 4;
// The estimate's first guess charges a record 36 bytes: 32 of its own and 4 of bucket.
constexpr uint64_t kFirstGuessRecordBytes = kRecordBytes + kBucketBytes;
constexpr size_t kChainLengthSlots = 10;

// For k from 8 to 31, the largest prime below 2^k.
constexpr uint32_t kBucketPrimes[] = {
    251,      509,      1021,     2039,      4093,      8191,      16381,      32749,
    65521,    131071,   262139,   524287,    1048573,   2097143,   4194301,    8388593,
    16777213, 33554393, 67108859, 134217689, 268435399, 536870909, 1073741789, 2147483647,
};

bool Valid(const icache* cache) {
    return cache != nullptr && cache->buckets != nullptr && cache->bucket_count != 0;
}

int64_t Now() {
    return static_cast<int64_t>(time(nullptr));
}

uint32_t BucketOf(const Orvex::Md5Key& key, uint32_t bucketCount) {
    return static_cast<uint32_t>(key.word[1] % bucketCount);
}

// The link that points at the key's record (null when absent), so the record can be unlinked.
icache_record** FindLink(icache* cache, const Orvex::Md5Key& key) {
    icache_record** link = &cache->buckets[BucketOf(key, cache->bucket_count)];
    // Word 1 first: records of one chain share its remainder, so it tells them apart at once.
    for (icache_record* record; (record = *link) != nullptr; link = &record->next)
        if (record->key.word[1] == key.word[1] && record->key.word[0] == key.word[0]) return link;
    return nullptr;
}

// Unlinks the record at link, hands its data to the destructor and recycles the record.
void TakeOut(icache* cache, icache_record** link) {
    icache_record* record = *link;
    *link = record->next;
    cache->data_destructor(record->data);
    record->data = nullptr;
    record->next = cache->free_list;
    cache->free_list = record;
    cache->record_count--;
}

constexpr uint32_t kFirstBlockRecords = 16;
constexpr uint32_t kMaxBlockRecords = 4096;

static_assert(sizeof(icache_block) % alignof(icache_record) == 0,
              "records follow the block header and must stay aligned");

icache_record* BlockRecords(icache_block* block) {
    return reinterpret_cast<icache_record*>(block + 1);
}

// A record from the free list, else from the newest block, else from a new block twice the size
// of the last (never more than the cap still allows); null when memory is lacking.
icache_record* NewRecord(icache* cache) {
    icache_record* record = cache->free_list;
    if (record != nullptr) {
        cache->free_list = record->next;
        return record;
    }
    icache_block* block = cache->blocks;
    if (block == nullptr || block->used == block->capacity) {
        uint32_t capacity = block == nullptr ? kFirstBlockRecords : block->capacity * 2;
        if (capacity > kMaxBlockRecords) capacity = kMaxBlockRecords;
        // With the free list empty every record made so far is in a chain.
        const uint32_t room = cache->max_records - cache->record_count;
        if (capacity > room) capacity = room;
        block = static_cast<icache_block*>(
            malloc(sizeof(icache_block) + size_t(capacity) * sizeof(icache_record)));
        if (block == nullptr) return nullptr;
        block->capacity = capacity;
        block->used = 0;
        block->next = cache->blocks;
        cache->blocks = block;
    }
    return &BlockRecords(block)[block->used++];
}

}  // namespace

extern "C" {

uint32_t icache_calc_bucket_count(uint64_t max_records) {
    uint32_t count = kBucketPrimes[0];
    for (uint32_t prime : kBucketPrimes)
        if (prime <= max_records) count = prime;
    return count;
}

icache* icache_create(uint32_t max_records) {
    icache* cache = static_cast<icache*>(calloc(1, sizeof(icache)));
    if (cache == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    cache->bucket_count = icache_calc_bucket_count(max_records);
    cache->buckets =
        static_cast<icache_record**>(calloc(cache->bucket_count, sizeof(icache_record*)));
    if (cache->buckets == nullptr) {
        free(cache);
        errno = ENOMEM;
        return nullptr;
    }
    cache->data_destructor = free;
    cache->ttl = kDefaultTtlSeconds;
    cache->max_records = max_records;
    cache->earliest_expiry = INT64_MAX;
    return cache;
}

void icache_destroy(icache* cache) {
    if (!Valid(cache)) {
        errno = EINVAL;
        return;
    }
    for (uint32_t i = 0; i < cache->bucket_count; ++i) {
        for (icache_record* record = cache->buckets[i]; record != nullptr; record = record->next)
            cache->data_destructor(record->data);
    }
    while (icache_block* block = cache->blocks) {
        cache->blocks = block->next;
        free(block);
    }
    free(cache->buckets);
    free(cache);
}

int icache_set_data_destructor(icache* cache, icache_data_destructor destructor) {
    if (!Valid(cache) || destructor == nullptr) {
        errno = EINVAL;
        return -1;
    }
    cache->data_destructor = destructor;
    return 0;
}

int icache_set_ttl(icache* cache, uint32_t seconds) {
    if (!Valid(cache)) {
        errno = EINVAL;
        return -1;
    }
    cache->ttl = seconds < kMinTtlSeconds ? kMinTtlSeconds : seconds;
    return 0;
}

int icache_add(icache* cache, const Orvex::Md5Key* key, void* data, uint32_t ttl) {
    if (!Valid(cache) || key == nullptr || data == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // An existing record stays, expired or not: a cached answer is never replaced early.
    if (FindLink(cache, *key) != nullptr) return 1;
    if (cache->record_count >= cache->max_records && icache_purge(cache) <= 0) {
        errno = ENOMEM;
        return -1;
    }
    icache_record* record = NewRecord(cache);
    if (record == nullptr) {
        errno = ENOMEM;
        return -1;
    }
    record->key = *key;
    record->expires = Now() + (ttl == 0 ? cache->ttl : ttl);
    record->data = data;
    icache_record** head = &cache->buckets[BucketOf(*key, cache->bucket_count)];
    record->next = *head;
    *head = record;
    cache->record_count++;
    if (record->expires < cache->earliest_expiry) cache->earliest_expiry = record->expires;
    return 0;
}

int icache_add_str(icache* cache, const char* key, void* data, uint32_t ttl) {
    if (key == nullptr) {
        errno = EINVAL;
        return -1;
    }
    Orvex::Md5Key parsed;
    Orvex::Md5TextToKey(key, &parsed);
    return icache_add(cache, &parsed, data, ttl);
}

void* icache_lookup(icache* cache, const Orvex::Md5Key* key) {
    errno = 0;
    if (!Valid(cache) || key == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    icache_record** link = FindLink(cache, *key);
    if (link == nullptr) return nullptr;
    if (Now() >= (*link)->expires) {
        TakeOut(cache, link);
        return nullptr;
    }
    return (*link)->data;
}

void* icache_lookup_str(icache* cache, const char* key) {
    if (key == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    Orvex::Md5Key parsed;
    Orvex::Md5TextToKey(key, &parsed);
    return icache_lookup(cache, &parsed);
}

int icache_remove(icache* cache, const Orvex::Md5Key* key) {
    errno = 0;
    if (!Valid(cache) || key == nullptr) {
        errno = EINVAL;
        return -1;
    }
    icache_record** link = FindLink(cache, *key);
    if (link == nullptr) return 1;
    TakeOut(cache, link);
    return 0;
}

int icache_remove_str(icache* cache, const char* key) {
    if (key == nullptr) {
        errno = EINVAL;
        return -1;
    }
    Orvex::Md5Key parsed;
    Orvex::Md5TextToKey(key, &parsed);
    return icache_remove(cache, &parsed);
}

int icache_purge(icache* cache) {
    errno = 0;
    if (!Valid(cache)) {
        errno = EINVAL;
        return -1;
    }
    const int64_t now = Now();
    int removed = 0;
    if (now >= cache->earliest_expiry) {
        int64_t earliest = INT64_MAX;
        for (uint32_t i = 0; i < cache->bucket_count; ++i) {
            for (icache_record** link = &cache->buckets[i]; *link != nullptr;) {
                if (now >= (*link)->expires) {
                    TakeOut(cache, link);
                    ++removed;
                } else {
                    if ((*link)->expires < earliest) earliest = (*link)->expires;
                    link = &(*link)->next;
                }
            }
        }
        cache->earliest_expiry = earliest;
    }
    if (removed == 0) errno = ENOMEM;
    return removed;
}

int icache_resize(icache* cache, uint32_t max_records) {
    errno = 0;
    if (!Valid(cache)) {
        errno = EINVAL;
        return -1;
    }
    const uint32_t count = icache_calc_bucket_count(max_records);
    if (count > cache->bucket_count) {
        icache_record** buckets =
            static_cast<icache_record**>(calloc(count, sizeof(icache_record*)));
        if (buckets == nullptr) {
            errno = ENOMEM;
            return -1;
        }
        for (uint32_t i = 0; i < cache->bucket_count; ++i) {
            for (icache_record* record = cache->buckets[i]; record != nullptr;) {
                icache_record* next = record->next;
                icache_record** head = &buckets[BucketOf(record->key, count)];
                record->next = *head;
                *head = record;
                record = next;
            }
        }
        free(cache->buckets);
        cache->buckets = buckets;
        cache->bucket_count = count;
    }
    if (max_records > cache->max_records) cache->max_records = max_records;
    return 0;
}

uint32_t icache_calc_record_count(uint64_t bytes, uint32_t data_size) {
    if (bytes <= kHandleBytes) return 0;
    const uint64_t firstGuess = (bytes - kHandleBytes) / (data_size + kFirstGuessRecordBytes);
    const uint64_t bucketBytes = kBucketBytes * icache_calc_bucket_count(firstGuess);
    if (bytes < kHandleBytes + bucketBytes) return 0;
    const uint64_t records = (bytes - kHandleBytes - bucketBytes) / (data_size + kRecordBytes);
    return records > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(records);
}

int icache_analyze(icache* cache, icache_stats* stats) {
    if (!Valid(cache) || stats == nullptr) {
        errno = EINVAL;
        return -1;
    }
    *stats = icache_stats{};
    stats->bucket_count = cache->bucket_count;
    stats->record_count = cache->record_count;
    stats->max_records = cache->max_records;
    stats->ttl = cache->ttl;
    for (uint32_t i = 0; i < cache->bucket_count; ++i) {
        uint32_t length = 0;
        for (const icache_record* record = cache->buckets[i]; record != nullptr;
             record = record->next)
            ++length;
        if (length == 0) continue;
        stats->used_buckets++;
        stats->allocated_records += length;
        stats->chain_lengths[(length < kChainLengthSlots ? length : kChainLengthSlots) - 1]++;
    }
    for (const icache_record* record = cache->free_list; record != nullptr; record = record->next)
        stats->allocated_records++;
    const uint64_t memory =
        stats->allocated_records * kRecordBytes + stats->bucket_count * kBucketBytes + kHandleBytes;
    stats->memory_bytes = memory > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(memory);
    return 0;
}

}  // extern "C"

// Chained hash table of 128-bit keys with per-record expiry. Each bucket is a cache line holding
// the first two records of its chain; longer chains go on in overflow records. Records taken out
// are recycled, so a cache at its cap allocates nothing more.
#include "core/icache.h"

#include <errno.h>
#include <sys/mman.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/HeapBytes.h"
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
// Bucket arrays of this size and more get a mapping of their own, aligned for huge pages, so a
// lookup in a large cache costs one cache miss and no page-table walk.
constexpr size_t kHugePageBytes = size_t(2) << 20;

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

// Expiry times are kept in 32 unsigned bits; a lifetime past 2106 is held as the last second.
uint32_t ExpiryFor(int64_t now, uint32_t ttl) {
    const int64_t expires = now + ttl;
    if (expires < 0) return 0;
    return expires > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(expires);
}

bool Expired(const icache_record* record, int64_t now) {
    return now >= int64_t(record->expires);
}

uint32_t Remainder(uint64_t word, uint32_t count) {
    return static_cast<uint32_t>(word % count);
}

icache_bucket* BucketFor(const icache* cache, const Orvex::Md5Key& key) {
    return &cache->buckets[Remainder(key.word[1], cache->bucket_count)];
}

// Free slots keep their old key, so a match needs data as well.
bool Holds(const icache_record& record, const Orvex::Md5Key& key) {
    return (((record.key.word[0] ^ key.word[0]) | (record.key.word[1] ^ key.word[1])) == 0) &
           (record.data != nullptr);
}

size_t RoundUp(size_t value, size_t unit) {
    return (value + unit - 1) / unit * unit;
}

// A zeroed bucket array; *mapped is the size of its own mapping, 0 when it came from malloc.
icache_bucket* NewBuckets(uint32_t count, size_t* mapped) {
    if (size_t(count) > (SIZE_MAX - 2 * kHugePageBytes) / sizeof(icache_bucket)) return nullptr;
    const size_t bytes = size_t(count) * sizeof(icache_bucket);
    *mapped = 0;
    if (bytes < kHugePageBytes) {
        void* memory = nullptr;
        if (posix_memalign(&memory, alignof(icache_bucket), bytes) != 0) return nullptr;
        memset(memory, 0, bytes);
        return static_cast<icache_bucket*>(memory);
    }
    // Anonymous pages come zeroed and are only made resident when touched. Map a huge page more
    // than needed and cut the ends off so the array starts on a huge-page boundary.
    const size_t keep = RoundUp(bytes, kHugePageBytes);
    const size_t total = keep + kHugePageBytes;
    void* base = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    const uintptr_t start = RoundUp(reinterpret_cast<uintptr_t>(base), kHugePageBytes);
    const size_t head = start - reinterpret_cast<uintptr_t>(base);
    if (head != 0) munmap(base, head);
    if (total - head - keep != 0)
        munmap(reinterpret_cast<char*>(start + keep), total - head - keep);
    // Only a hint: without huge pages the array works the same, a little slower.
    madvise(reinterpret_cast<void*>(start), keep, MADV_HUGEPAGE);
    *mapped = keep;
    return reinterpret_cast<icache_bucket*>(start);
}

void FreeBuckets(icache_bucket* buckets, size_t mapped) {
    if (mapped != 0)
        munmap(buckets, mapped);
    else
        free(buckets);
}

icache_record* Overflow(const icache* cache, uint32_t link) {
    return icache_overflow(cache, link);
}

uint32_t OverflowCapacity(const icache* cache) {
    return cache->chunk_count << ICACHE_CHUNK_SHIFT;
}

constexpr size_t kChunkBytes = ICACHE_CHUNK_RECORDS * sizeof(icache_record);

// The entries the chunk table has room for with count chunks in it (it doubles at each power
// of two).
uint64_t ChunkTableCapacity(uint32_t count) {
    uint64_t capacity = 1;
    while (capacity < count) capacity *= 2;
    return capacity;
}

// Adds a chunk of overflow records; false when memory is lacking.
bool AddChunk(icache* cache) {
    if (cache->chunk_count >= (UINT32_MAX >> ICACHE_CHUNK_SHIFT)) return false;
    // The chunk table doubles whenever its count reaches a power of two.
    if ((cache->chunk_count & (cache->chunk_count - 1)) == 0) {
        const size_t capacity = cache->chunk_count == 0 ? 1 : size_t(cache->chunk_count) * 2;
        void* table = realloc(cache->chunks, capacity * sizeof(icache_record*));
        if (table == nullptr) return false;
        cache->chunks = static_cast<icache_record**>(table);
    }
    icache_record* chunk = static_cast<icache_record*>(malloc(kChunkBytes));
    if (chunk == nullptr) return false;
    cache->chunks[cache->chunk_count++] = chunk;
    return true;
}

// The link of an unused overflow record (free list first); 0 when memory is lacking.
uint32_t NewOverflow(icache* cache) {
    if (cache->free_list != 0) {
        const uint32_t link = cache->free_list;
        cache->free_list = Overflow(cache, link)->next;
        cache->overflow_free--;
        return link;
    }
    if (cache->overflow_made == OverflowCapacity(cache) && !AddChunk(cache)) return 0;
    return ++cache->overflow_made;
}

void FreeOverflow(icache* cache, uint32_t link) {
    icache_record* record = Overflow(cache, link);
    record->data = nullptr;
    record->next = cache->free_list;
    cache->free_list = link;
    cache->overflow_free++;
}

void DestroyData(icache* cache, void* data) {
    if (cache->context_destructor != nullptr)
        cache->context_destructor(cache->destructor_context, data);
    else
        cache->data_destructor(data);
}

void MovePayload(const icache_record* from, icache_record* to) {
    to->key = from->key;
    to->data = from->data;
    to->expires = from->expires;
}

// Where a record sits: its bucket, the record, and for an overflow record the link that points
// at it (null for the two slots of the bucket).
struct Place {
    icache_bucket* bucket;
    icache_record* record;
    uint32_t* link;
};

bool Find(icache* cache, const Orvex::Md5Key& key, Place* place) {
    icache_bucket* bucket = BucketFor(cache, key);
    place->bucket = bucket;
    place->link = nullptr;
    const bool first = Holds(bucket->slot[0], key);
    if (first | Holds(bucket->slot[1], key)) {
        place->record = &bucket->slot[first ? 0 : 1];
        return true;
    }
    for (uint32_t* link = &bucket->slot[1].next; *link != 0;) {
        icache_record* record = Overflow(cache, *link);
        if (Holds(*record, key)) {
            place->record = record;
            place->link = link;
            return true;
        }
        link = &record->next;
    }
    return false;
}

// The key's record or null, without what unlinking needs: the hit path of lookups. Branches
// here measured faster than the branchless test: a predicted hit lets the next lookup's loads
// start before this one's line has arrived.
[[gnu::always_inline]] inline icache_record* FindRecord(const icache* cache,
                                                        const Orvex::Md5Key& key) {
    icache_bucket* bucket = BucketFor(cache, key);
    for (icache_record& record : bucket->slot) {
        // Word 1 first: records of one chain share its remainder, so it tells them apart at once.
        if (record.key.word[1] == key.word[1] && record.key.word[0] == key.word[0] &&
            record.data != nullptr)
            return &record;
    }
    for (uint32_t link = bucket->slot[1].next; link != 0;) {
        icache_record* record = Overflow(cache, link);
        if (Holds(*record, key)) return record;
        link = record->next;
    }
    return nullptr;
}

// Hands the record's data to the destructor and closes the gap: an overflow record is unlinked,
// a slot takes the chain's first overflow record, or slot[1] moves down into slot[0].
void TakeOut(icache* cache, const Place& place) {
    icache_record* record = place.record;
    DestroyData(cache, record->data);
    cache->record_count--;
    if (place.link != nullptr) {
        const uint32_t link = *place.link;
        *place.link = record->next;
        FreeOverflow(cache, link);
        return;
    }
    icache_bucket* bucket = place.bucket;
    uint32_t& head = bucket->slot[1].next;
    if (head != 0) {
        const uint32_t link = head;
        const icache_record* first = Overflow(cache, link);
        MovePayload(first, record);
        head = first->next;
        FreeOverflow(cache, link);
    } else if (record == &bucket->slot[0] && bucket->slot[1].data != nullptr) {
        MovePayload(&bucket->slot[1], record);
        bucket->slot[1].data = nullptr;
    } else {
        record->data = nullptr;
    }
}

// Stores a record in the first free slot of its bucket, else in a new overflow record at the
// head of the overflow chain; false when no overflow record can be had.
bool Insert(icache* cache, icache_bucket* bucket, const Orvex::Md5Key& key, void* data,
            uint32_t expires) {
    icache_record* record;
    if (bucket->slot[0].data == nullptr) {
        record = &bucket->slot[0];
    } else if (bucket->slot[1].data == nullptr) {
        record = &bucket->slot[1];
    } else {
        const uint32_t link = NewOverflow(cache);
        if (link == 0) return false;
        record = Overflow(cache, link);
        record->next = bucket->slot[1].next;
        bucket->slot[1].next = link;
    }
    record->key = key;
    record->data = data;
    record->expires = expires;
    return true;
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
    cache->buckets = NewBuckets(cache->bucket_count, &cache->bucket_bytes);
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
    for (uint32_t i = 0; i < cache->bucket_count; ++i)
        Orvex::IcacheForEachInChain(cache, cache->buckets[i], [cache](const icache_record& record) {
            DestroyData(cache, record.data);
        });
    for (uint32_t i = 0; i < cache->chunk_count; ++i) free(cache->chunks[i]);
    free(cache->chunks);
    FreeBuckets(cache->buckets, cache->bucket_bytes);
    free(cache);
}

int icache_set_data_destructor(icache* cache, icache_data_destructor destructor) {
    if (!Valid(cache) || destructor == nullptr) {
        errno = EINVAL;
        return -1;
    }
    cache->data_destructor = destructor;
    cache->context_destructor = nullptr;
    return 0;
}

void icache_set_context_destructor(icache* cache, void (*destructor)(void* context, void* data),
                                   void* context) {
    cache->context_destructor = destructor;
    cache->destructor_context = context;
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
    Place place;
    if (Find(cache, *key, &place)) return 1;
    if (cache->record_count >= cache->max_records && icache_purge(cache) <= 0) {
        errno = ENOMEM;
        return -1;
    }
    const uint32_t expires = ExpiryFor(Now(), ttl == 0 ? cache->ttl : ttl);
    if (!Insert(cache, BucketFor(cache, *key), *key, data, expires)) {
        errno = ENOMEM;
        return -1;
    }
    cache->record_count++;
    if (cache->record_count > cache->allocated_records)
        cache->allocated_records = cache->record_count;
    if (expires < cache->earliest_expiry) cache->earliest_expiry = expires;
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
    icache_record* record = FindRecord(cache, *key);
    if (record == nullptr) return nullptr;
    if (!Expired(record, Now())) return record->data;
    Place place;
    Find(cache, *key, &place);
    TakeOut(cache, place);
    return nullptr;
}

void* icache_peek(const icache* cache, const Orvex::Md5Key* key, bool* expired) {
    *expired = false;
    if (!Valid(cache) || key == nullptr) return nullptr;
    const icache_record* record = FindRecord(cache, *key);
    if (record == nullptr) return nullptr;
    if (Expired(record, Now())) {
        *expired = true;
        return nullptr;
    }
    return record->data;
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
    Place place;
    if (!Find(cache, *key, &place)) return 1;
    TakeOut(cache, place);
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
            icache_bucket* bucket = &cache->buckets[i];
            // A slot emptied by TakeOut is refilled from further down the chain, so the same
            // slot is looked at again until it holds a live record or nothing.
            for (size_t s = 0; s < 2;) {
                icache_record* record = &bucket->slot[s];
                if (record->data == nullptr) break;
                if (Expired(record, now)) {
                    TakeOut(cache, Place{bucket, record, nullptr});
                    ++removed;
                    continue;
                }
                if (record->expires < earliest) earliest = record->expires;
                ++s;
            }
            for (uint32_t* link = &bucket->slot[1].next; *link != 0;) {
                icache_record* record = Overflow(cache, *link);
                if (Expired(record, now)) {
                    TakeOut(cache, Place{bucket, record, link});
                    ++removed;
                } else {
                    if (record->expires < earliest) earliest = record->expires;
                    link = &record->next;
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
        size_t mapped;
        icache_bucket* buckets = NewBuckets(count, &mapped);
        if (buckets == nullptr) {
            errno = ENOMEM;
            return -1;
        }
        // First count the records of each new chain (in slot[0].expires, overwritten when the
        // records move in) to know how many overflow records the new table needs, and get them
        // all before moving anything: a failed resize leaves the cache as it was.
        auto bucketOf = [&](const Orvex::Md5Key& key) {
            return &buckets[Remainder(key.word[1], count)];
        };
        uint32_t needed = 0;
        for (uint32_t i = 0; i < cache->bucket_count; ++i)
            Orvex::IcacheForEachInChain(cache, cache->buckets[i], [&](const icache_record& record) {
                if (++bucketOf(record.key)->slot[0].expires > 2) ++needed;
            });
        while (cache->overflow_free + (OverflowCapacity(cache) - cache->overflow_made) < needed) {
            if (!AddChunk(cache)) {
                FreeBuckets(buckets, mapped);
                errno = ENOMEM;
                return -1;
            }
        }
        for (uint32_t i = 0; i < cache->bucket_count; ++i) {
            icache_bucket* bucket = &cache->buckets[i];
            for (const icache_record& record : bucket->slot) {
                if (record.data == nullptr) break;
                Insert(cache, bucketOf(record.key), record.key, record.data, record.expires);
            }
            for (uint32_t link = bucket->slot[1].next; link != 0;) {
                const icache_record* record = Overflow(cache, link);
                const uint32_t next = record->next;
                Insert(cache, bucketOf(record->key), record->key, record->data, record->expires);
                FreeOverflow(cache, link);
                link = next;
            }
        }
        FreeBuckets(cache->buckets, cache->bucket_bytes);
        cache->buckets = buckets;
        cache->bucket_bytes = mapped;
        cache->bucket_count = count;
    }
    if (max_records > cache->max_records) cache->max_records = max_records;
    return 0;
}

uint64_t icache_owned_bytes(const icache* cache) {
    const uint64_t chunkTable =
        cache->chunk_count == 0 ? 0 : uint64_t(ChunkTableCapacity(cache->chunk_count));
    const uint64_t buckets =
        cache->bucket_bytes != 0
            ? cache->bucket_bytes
            : Orvex::HeapBlockBytes(uint64_t(cache->bucket_count) * sizeof(icache_bucket));
    return Orvex::HeapBlockBytes(sizeof(icache)) + buckets +
           uint64_t(cache->chunk_count) * Orvex::HeapBlockBytes(kChunkBytes) +
           Orvex::HeapBlockBytes(chunkTable * sizeof(icache_record*));
}

uint64_t icache_add_growth_bytes(const icache* cache, const Orvex::Md5Key* key) {
    const icache_bucket* bucket = BucketFor(cache, *key);
    if (bucket->slot[0].data == nullptr || bucket->slot[1].data == nullptr) return 0;
    if (cache->free_list != 0 || cache->overflow_made < OverflowCapacity(cache)) return 0;
    uint64_t bytes = Orvex::HeapBlockBytes(kChunkBytes);
    const uint32_t count = cache->chunk_count;
    if ((count & (count - 1)) == 0) {
        const uint64_t before = count == 0 ? 0 : ChunkTableCapacity(count);
        bytes += Orvex::HeapBlockBytes(ChunkTableCapacity(count + 1) * sizeof(icache_record*)) -
                 Orvex::HeapBlockBytes(before * sizeof(icache_record*));
    }
    return bytes;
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
        Orvex::IcacheForEachInChain(cache, cache->buckets[i],
                                    [&length](const icache_record&) { ++length; });
        if (length == 0) continue;
        stats->used_buckets++;
        stats->chain_lengths[(length < kChainLengthSlots ? length : kChainLengthSlots) - 1]++;
    }
    // What the old record-per-allocation layout would hold: every record ever needed at once.
    stats->allocated_records = cache->allocated_records;
    const uint64_t memory =
        stats->allocated_records * kRecordBytes + stats->bucket_count * kBucketBytes + kHandleBytes;
    stats->memory_bytes = memory > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(memory);
    return 0;
}

}  // extern "C"

/* Internals of the expiring hash cache (public interface: include/orvex/icache.h), shared with
 * its tests. Same contract: no lock inside; the owner serialises every call on one cache. */
#ifndef ORVEX_CORE_ICACHE_H
#define ORVEX_CORE_ICACHE_H

#include <cstddef>

#include "orvex/icache.h"

extern "C" {

typedef struct icache_record icache_record;

struct icache_record {
    Orvex::Md5Key key;
    void* data;       /* null: the slot is free; never null while the record is in a chain */
    uint32_t expires; /* seconds since the epoch; unsigned, so good until 2106 */
    uint32_t next;    /* 1 + index of the next overflow record of the chain; 0 ends it */
};

/* A bucket is one cache line holding the first two records of its chain, so most lookups touch
 * that line only. Further records of the chain are overflow records linked from slot[1].next.
 * Slots fill in order: slot[1] is used only when slot[0] is, the overflow only when both are. */
struct alignas(64) icache_bucket {
    icache_record slot[2];
    /* The chain's first record, as a bucket head pointer would give it. */
    const icache_record* operator->() const { return &slot[0]; }
};
static_assert(sizeof(icache_bucket) == 64, "a bucket fills exactly one cache line");

/* Overflow records come in chunks that are freed only with the cache. */
enum { ICACHE_CHUNK_SHIFT = 10, ICACHE_CHUNK_RECORDS = 1 << ICACHE_CHUNK_SHIFT };

struct icache {
    icache_bucket* buckets;
    uint32_t free_list; /* 1 + index of the first free overflow record; 0 when none */
    icache_data_destructor data_destructor;
    /* When set, used instead of data_destructor, with destructor_context as first argument. */
    void (*context_destructor)(void* context, void* data);
    void* destructor_context;
    uint32_t bucket_count;
    uint32_t ttl; /* seconds */
    uint32_t record_count;
    uint32_t max_records;
    /* The most records held at once: records are recycled, so this is what was ever allocated. */
    uint32_t allocated_records;
    /* No record in a chain expires before this, so a full cache of live records skips the walk. */
    int64_t earliest_expiry;
    icache_record** chunks;
    uint32_t chunk_count;
    uint32_t overflow_made; /* overflow records handed out of the chunks so far */
    uint32_t overflow_free; /* records on free_list */
    size_t bucket_bytes;    /* size of the bucket array's own mapping; 0 when from malloc */
};

/* The largest bucket prime not above max_records; 251 for 251 or less. */
uint32_t icache_calc_bucket_count(uint64_t max_records);

/* The data of the key's live record, changing nothing (not even errno), so that readers sharing a
 * lock may call it at once: null when the key is absent or its record has expired, and then
 * *expired tells the two apart (an expired record is left for icache_lookup to take out). */
void* icache_peek(const icache* cache, const Orvex::Md5Key* key, bool* expired);

/* Destroys data with destructor(context, data) from now on, for owners whose destructor needs to
 * know them; icache_set_data_destructor returns to a plain destructor. */
void icache_set_context_destructor(icache* cache, void (*destructor)(void* context, void* data),
                                   void* context);

/* The bytes the cache holds of its own, for owners that keep a memory setting: the handle, the
 * bucket array, the overflow chunks and their table. Records recycle, so this only grows. */
uint64_t icache_owned_bytes(const icache* cache);
/* The bytes that adding key (absent now) would allocate: a chunk of overflow records (and a
 * larger chunk table) when its bucket is full and no overflow record is free; else 0. */
uint64_t icache_add_growth_bytes(const icache* cache, const Orvex::Md5Key* key);

/* The overflow record a link (1 + index) names. */
inline icache_record* icache_overflow(const icache* cache, uint32_t link) {
    const uint32_t index = link - 1;
    return &cache->chunks[index >> ICACHE_CHUNK_SHIFT][index & (ICACHE_CHUNK_RECORDS - 1)];
}

}  // extern "C"

namespace Orvex {

// Calls visit(record) for every record in the bucket's chain, in chain order. visit may change a
// record's expiry or data, not the chain.
template <typename Visit>
void IcacheForEachInChain(const icache* cache, const icache_bucket& bucket, Visit visit) {
    for (const icache_record& record : bucket.slot) {
        if (record.data == nullptr) return;
        visit(const_cast<icache_record&>(record));
    }
    for (uint32_t link = bucket.slot[1].next; link != 0;) {
        icache_record* record = icache_overflow(cache, link);
        link = record->next;
        visit(*record);
    }
}

// The same for every record of the cache.
template <typename Visit>
void IcacheForEachRecord(const icache* cache, Visit visit) {
    for (uint32_t i = 0; i < cache->bucket_count; ++i)
        IcacheForEachInChain(cache, cache->buckets[i], visit);
}

}  // namespace Orvex

#endif

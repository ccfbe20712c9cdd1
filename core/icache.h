/* Internals of the expiring hash cache (public interface: include/orvex/icache.h), shared with
 * its tests. Same contract: no lock inside; the owner serialises every call on one cache. */
#ifndef ORVEX_CORE_ICACHE_H
#define ORVEX_CORE_ICACHE_H

#include "orvex/icache.h"

extern "C" {

typedef struct icache_record icache_record;

struct icache_record {
    Orvex::Md5Key key;
    icache_record* next; /* same chain, or the free list */
    int64_t expires;     /* seconds since the epoch; 64-bit so nothing expires at once in 2038 */
    void* data;          /* never null while in a chain */
};

/* Records are carved from blocks of growing size, so a large cache is a few allocations and its
 * records lie close together. Blocks are freed only with the cache. The header is aligned like a
 * record so that the records after it are aligned on 32-bit targets too. */
typedef struct icache_block icache_block;
struct alignas(icache_record) icache_block {
    icache_block* next;
    uint32_t capacity; /* records in the block */
    uint32_t used;     /* records handed out so far */
};

struct icache {
    icache_record** buckets;
    icache_record* free_list;
    icache_data_destructor data_destructor;
    uint32_t bucket_count;
    uint32_t ttl; /* seconds */
    uint32_t record_count;
    uint32_t max_records;
    /* No record in a chain expires before this, so a full cache of live records skips the walk. */
    int64_t earliest_expiry;
    icache_block* blocks; /* newest first */
};

/* The largest bucket prime not above max_records; 251 for 251 or less. */
uint32_t icache_calc_bucket_count(uint64_t max_records);

}  // extern "C"

#endif

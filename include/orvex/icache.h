/* The expiring hash cache behind every result cache: 128-bit keys (Md5Key) to data pointers that
 * the cache owns, each record with its own expiry time and the record count capped.
 * No lock inside: the owner holds one lock around every call on a cache, including the data
 * destructor the call may run. Different caches share nothing. */
#ifndef ORVEX_ICACHE_H
#define ORVEX_ICACHE_H

#include <cstdint>

#include "orvex/Export.h"
#include "orvex/Md5.h"

extern "C" {

typedef struct icache icache;
typedef void (*icache_data_destructor)(void* data);

/* What icache_analyze reports: seventeen 32-bit words. */
typedef struct icache_stats {
    uint32_t bucket_count;
    uint32_t record_count;
    uint32_t max_records;
    uint32_t ttl;
    uint32_t used_buckets;      /* buckets whose chain is not empty */
    uint32_t allocated_records; /* records in the chains and on the free list */
    uint32_t memory_bytes;      /* allocated_records * 32 + bucket_count * 4 + 28 */
    uint32_t chain_lengths[10]; /* [i] counts chains of length i + 1; [9] those of 10 or more */
} icache_stats;

/* A new empty cache for max_records records, default time-to-live 86,400 s, data freed with free;
 * null with ENOMEM. */
ORVEX_API icache* icache_create(uint32_t max_records);
/* Destroys every record's data and frees the cache. */
ORVEX_API void icache_destroy(icache* cache);
ORVEX_API int icache_set_data_destructor(icache* cache, icache_data_destructor destructor);
/* The default time-to-live of new records, at least 60 seconds. */
ORVEX_API int icache_set_ttl(icache* cache, uint32_t seconds);

/* 0 when added (data then belongs to the cache); 1 when the key is present, expired or not
 * (nothing is replaced); -1 with EINVAL for bad arguments or ENOMEM when full of live records or
 * out of memory. On 1 and -1 data stays the caller's. ttl 0 means the cache's default. */
ORVEX_API int icache_add(icache* cache, const Orvex::Md5Key* key, void* data, uint32_t ttl);
/* Keys as text: the 32 hexadecimal digits of a digest, read as md5_hashtokey reads them. */
ORVEX_API int icache_add_str(icache* cache, const char* key, void* data, uint32_t ttl);
/* The data of a live record, or null: errno 0 when absent or expired, EINVAL for bad arguments. */
ORVEX_API void* icache_lookup(icache* cache, const Orvex::Md5Key* key);
ORVEX_API void* icache_lookup_str(icache* cache, const char* key);
/* 0 when removed, 1 (errno 0) when absent, -1 with EINVAL. */
ORVEX_API int icache_remove(icache* cache, const Orvex::Md5Key* key);
ORVEX_API int icache_remove_str(icache* cache, const char* key);
/* Removes every expired record: their number, or 0 with ENOMEM when none was; -1 with EINVAL. */
ORVEX_API int icache_purge(icache* cache);
/* Raises the cap (and the bucket count with it); never shrinks. 0, or -1 with EINVAL or ENOMEM
 * (the cache then unchanged). */
ORVEX_API int icache_resize(icache* cache, uint32_t max_records);
/* The record cap that fits a budget of bytes with data_size data bytes per record. The budget is
 * 64-bit so that sizes of 4 GiB and more stay exact; 0 when it does not cover the fixed part. */
ORVEX_API uint32_t icache_calc_record_count(uint64_t bytes, uint32_t data_size);
ORVEX_API int icache_analyze(icache* cache, icache_stats* stats);

}  // extern "C"

#endif

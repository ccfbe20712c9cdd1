// One batch of URL category lookups: answers what the RTU table, the database and the info cache
// know, asks the service for the rest in one "getinfo" request, caches every cloud answer for a
// time-to-live made from its reputation and categories, and calls the host back once. Owned by
// the task manager (queued) or the caller's stack (synchronous); used by one thread at a time. The
// time-to-live settings are process-wide and guarded by their own reader/writer lock.
#ifndef ORVEX_URL_URLINFOTASK_H
#define ORVEX_URL_URLINFOTASK_H

#include <cstdint>

#include "core/RWSection.h"
#include "orvex/Url.h"
#include "url/UrlBatchTask.h"
#include "url/UrlInfoQuery.h"

namespace Orvex {

struct StatsRequest;

class UrlInfoTask : public UrlBatchTask<UrlInfoRequest, UrlInfoQuery> {
  public:
    static constexpr int kCategoryBiasCount = 100;
    static constexpr int32_t kDefaultTtlBaseSeconds = 86400;
    // A cached answer lives at least this long; 0 would mean the cache's default to icache.
    static constexpr int32_t kMinTtlSeconds = 1;
    // A base beyond a year is no sensible setting: the previous base stays.
    static constexpr int32_t kMaxTtlBaseSeconds = 365 * 86400;

    UrlInfoTask(UrlInfoRequest* records, unsigned count, Callback callback);

    bool DoLocal() override;

    // Seconds a cloud answer stays cached, at least kMinTtlSeconds.
    static int32_t GetTTL(const UrlInfo& info);
    // The ZadurOzezo callback: takes the base and the biases (given in hours) of new parameters.
    static void OnUpdate(const StatsRequest& request);
    // Returns the settings to their initial values (for tests: they live for the process).
    static void ResetTtlSettings();

  protected:
    void ReadResults() override;
    bool FailsOnError(int32_t status, bool afterReply) const override;
    void CountRecords() override;
    void CountNetworkQuery() override { Task::IncrementNet(); }

  private:
    static RWSection s_ttlLock;
    static int32_t s_ttlBase;                      // seconds; REQUIRES: s_ttlLock is held
    static int32_t s_catBias[kCategoryBiasCount];  // seconds, by category id; likewise
    static int32_t s_trustBias;                    // seconds; likewise
};

}  // namespace Orvex

#endif

// The ZadurOzezo statistics: the values reported to the service, the parameters it returns and
// the version held, with the callback that receives newer parameters. A process-wide singleton,
// never destroyed. Safe from any thread: the lock guards the version, the times, the newest
// parameters and the callback, and is held while the callback runs so that calls never overlap.
#ifndef ORVEX_ENGINE_STATS_H
#define ORVEX_ENGINE_STATS_H

#include <cstdint>

#include "core/CriticalSection.h"

namespace Orvex {

// The values of one statistics report, by index (see Stats::GetValues for the keys).
struct StatsData {
    static constexpr int kCount = 31;
    int32_t value[kCount];
};

// What a statistics exchange reports and what the service returns.
struct StatsRequest {
    static constexpr int kTtlBiasCount = 100;

    StatsData data;
    int32_t ttl_bias[kTtlBiasCount];  // per category number 0 to 99, in hours
    int32_t ttl;                      // in seconds
    int32_t trust_bias;               // in hours
    int32_t guest_bias;
    int32_t major;
    int32_t minor;
    int32_t flags;
    uint32_t requestid;  // sent as "requestid" when not 0
};

using StatsUpdateCallback = void (*)(const StatsRequest& request);

class Stats {
  public:
    // Indices of StatsData.
    enum Index {
        kCache = 0,
        kCloud = 1,
        kNetQueries = 2,
        kDb = 3,
        kUncategorized = 4,
        kCs = 5,
        kMaxQueue = 6,
        kTr = 7,
        kUt = 8,
        kNetErrors = 9,
        kHttpErrors = 10,
        kBadReplies = 11,
        kMajor = 12,
        kMinor = 13,
        kSeconds = 14,
        kFirstLookupCounter = 15,  // lookup counters 5 to 19 at 15 to 29
        kFl = 30
    };

    static Stats& Instance();

    // Version 0.0, statistics start now, no exchange made yet. Always true.
    bool Initialize();
    // Sets or clears the callback. Parameters that arrived while no callback was set are given to
    // a new callback at once, so a module that registers late does not miss them.
    void SetUpdateCallback(StatsUpdateCallback callback);
    // Fills indices 0 to 4, 6 and 9 to 29; with reset every counter read is also cleared.
    void GetValues(StatsData& data, bool reset);
    // Takes parameters of a newer version and hands them to the callback; always records the
    // time of this accepted reply.
    void Update(const StatsRequest& request);
    // Runs an exchange unless the last accepted one is less than an hour old.
    void CheckForUpdate();

    int32_t GetMajor();
    int32_t GetMinor();

  private:
    Stats();
    Stats(const Stats&) = delete;
    Stats& operator=(const Stats&) = delete;

    // Seconds on the monotonic clock: a step of the device's clock moves nothing here.
    static int64_t Now();

    CriticalSection m_lock;
    int32_t m_major;
    int32_t m_minor;
    int64_t m_lastCheck;  // when the last accepted reply was processed
    bool m_checked;       // an accepted reply was processed since Initialize
    int64_t m_start;
    StatsUpdateCallback m_callback;
    // The newest parameters taken over, kept for a callback set later.
    StatsRequest m_latest;
    bool m_hasLatest;
};

}  // namespace Orvex

#endif

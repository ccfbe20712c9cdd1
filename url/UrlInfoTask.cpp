#include "url/UrlInfoTask.h"

#include <string>

#include "core/StringUtil.h"
#include "engine/Stats.h"
#include "url/UrlCache.h"

namespace Orvex {

namespace {

constexpr int64_t kSecondsPerHour = 3600;

// Adjustments of the time-to-live by reputation band (reputation below the bound).
struct ReputationBand {
    int upperBound;
    int32_t adjustSeconds;
};
constexpr ReputationBand kReputationBands[] = {
    {20, 32400}, {40, 21600}, {60, -10800}, {80, 0}, {256, 86400}};

int32_t ClampToInt32(int64_t value) {
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

}  // namespace

int32_t UrlInfoTask::s_ttlBase = UrlInfoTask::kDefaultTtlBaseSeconds;
int32_t UrlInfoTask::s_catBias[UrlInfoTask::kCategoryBiasCount] = {};
int32_t UrlInfoTask::s_trustBias = 0;
RWSection UrlInfoTask::s_ttlLock;

UrlInfoTask::UrlInfoTask(UrlInfoRequest* records, unsigned count, Callback callback)
    : UrlBatchTask("UrlInfoTask", records, count, callback) {}

bool UrlInfoTask::DoLocal() {
    Log(5, "UrlInfoTask: DoLocal");
    std::string text;
    return AnswerLocally([&text](UrlInfoRequest& record) {
        if (!IsTerminated(record.url) || !MinimizeUrl(record.url, text)) {
            record.status = StatusInvalid;
            return false;
        }
        if (!UrlCache::Instance().Lookup(&record, text.c_str())) return true;
        if (record.status == StatusPending) record.status = StatusCache;
        return false;
    });
}

void UrlInfoTask::ReadResults() {
    UrlIndex open = IndexOpenUrls();
    ForEachItem<UrlInfoRequest>([this, &open](const UrlInfoRequest& scratch) {
        UrlInfoRequest* record = FindOpen(open, scratch.url);
        if (!record) return;
        record->info = scratch.info;
        SafeStrCopy(record->lcp, scratch.lcp, sizeof(record->lcp));
        // The time-to-live's lock is taken only for a cache that keeps the answer.
        if (UrlCache::Instance().CachesInfo())
            UrlCache::Instance().Add(record, static_cast<uint32_t>(GetTTL(record->info)));
        record->status = StatusCloud;
    });
}

bool UrlInfoTask::FailsOnError(int32_t status, bool afterReply) const {
    // An unreadable reply fails every record not answered, invalid ones too; a connection
    // failure only those still open.
    return afterReply ? !IsAnsweredStatus(status) : status == StatusPending;
}

void UrlInfoTask::CountRecords() {
    for (unsigned i = 0; i < m_count; ++i) {
        const UrlInfoRequest& record = m_records[i];
        switch (record.status) {
            case StatusCloud:
                Task::IncrementCloud();
                break;
            case StatusCache:
                Task::IncrementCache();
                break;
            case StatusRtu:
            case StatusLocalDb:
                Task::IncrementDb();
                break;
            default:
                break;
        }
        if (IsAnsweredStatus(record.status) && record.info.cats[0].catid == 0) {
            Task::IncrementUncat();
        }
    }
}

int32_t UrlInfoTask::GetTTL(const UrlInfo& info) {
    ReadLocker lock(&s_ttlLock);
    // 64 bits: the sum of a base and six biases of up to 2^31 each cannot overflow.
    int64_t ttl = s_ttlBase;
    for (const ReputationBand& band : kReputationBands) {
        if (info.reputation < band.upperBound) {
            ttl += band.adjustSeconds;
            break;
        }
    }
    for (const CatConf& cat : info.cats) {
        if (cat.catid == 0) break;
        if (cat.catid < kCategoryBiasCount) ttl += s_catBias[cat.catid];
    }
    ttl += s_trustBias;
    if (ttl < kMinTtlSeconds) return kMinTtlSeconds;
    return ClampToInt32(ttl);
}

void UrlInfoTask::OnUpdate(const StatsRequest& request) {
    WriteLocker lock(&s_ttlLock);
    for (int i = 0; i < kCategoryBiasCount; ++i) {
        s_catBias[i] = ClampToInt32(kSecondsPerHour * request.ttl_bias[i]);
    }
    // A reply without "ttl" reads as 0. A base of 0 or below, or beyond a year, is no base: the
    // previous one stays, so answers are neither uncached at once nor kept for ever.
    if (request.ttl > 0 && request.ttl <= kMaxTtlBaseSeconds) s_ttlBase = request.ttl;
    s_trustBias = ClampToInt32(kSecondsPerHour * request.trust_bias);
}

void UrlInfoTask::ResetTtlSettings() {
    WriteLocker lock(&s_ttlLock);
    s_ttlBase = kDefaultTtlBaseSeconds;
    for (int32_t& bias : s_catBias) bias = 0;
    s_trustBias = 0;
}

}  // namespace Orvex

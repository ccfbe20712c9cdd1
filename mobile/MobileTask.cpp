#include "mobile/MobileTask.h"

#include "mobile/MobileCache.h"

namespace Orvex {

MobileTask::MobileTask(MobileAppInfo* records, uint32_t count, bool android, Callback callback)
    : BatchTask("MobileTask", records, count, callback, android) {}

bool MobileTask::DoLocal() {
    Log(5, "MobileTask: DoLocal");
    const bool android = m_query.IsAndroid();
    return AnswerLocally([android](MobileAppInfo& record) {
        if (MobileCache::Instance().Lookup(&record, android)) {
            record.status = StatusCache;
            return false;
        }
        // A record used before starts over, so that a failure is not read as an answer.
        record.status = StatusPending;
        return true;
    });
}

void MobileTask::ReadResults() {
    const bool android = m_query.IsAndroid();
    const uint32_t requestId = m_records[0].requestid;
    MobileAppInfo item;
    while (m_query.GetNext(item)) {
        MobileCache::Instance().Add(item);
        // An item without a name matches no record by it; on Android a record asked by its
        // alternate key matches the echo of that key.
        FillOpen(
            [&item, android](const MobileAppInfo& record) {
                if (!item.id.empty() && record.id == item.id) return true;
                return android && !item.altkey.empty() && record.altkey == item.altkey;
            },
            [&item, requestId](MobileAppInfo& record) {
                record = item;
                record.requestid = requestId;
                record.status = StatusCloud;
            });
        item.Reset();
    }
}

}  // namespace Orvex

#include "mobile/MobileTask.h"

#include <algorithm>
#include <string>
#include <vector>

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
    // An item without a name matches no record by it, so empty names are not filed; on Android
    // a record asked by its alternate key matches the echo of that key.
    using NameIndex = RecordIndex<std::string>;
    NameIndex byId = IndexOpen<std::string>([](const MobileAppInfo& record, std::string& key) {
        key = record.id;
        return !key.empty();
    });
    NameIndex byAltKey =
        IndexOpen<std::string>([android](const MobileAppInfo& record, std::string& key) {
            key = record.altkey;
            return android && !key.empty();
        });
    std::vector<uint32_t> matched;
    ForEachItem<MobileAppInfo>([&](const MobileAppInfo& item) {
        MobileCache::Instance().Add(item);
        // The records of either name, each once, filled in array order.
        matched.clear();
        const auto collect = [this, &matched](NameIndex& index, const std::string& name) {
            if (name.empty()) return;
            for (uint32_t i = FirstOpenPosition(index, name); i != NameIndex::kNone;
                 i = index.Next(i)) {
                if (m_records[i].status == StatusPending) matched.push_back(i);
            }
        };
        collect(byId, item.id);
        collect(byAltKey, item.altkey);
        std::sort(matched.begin(), matched.end());
        matched.erase(std::unique(matched.begin(), matched.end()), matched.end());
        for (uint32_t i : matched) {
            MobileAppInfo& record = m_records[i];
            record = item;
            record.requestid = requestId;
            record.status = StatusCloud;
        }
    });
}

}  // namespace Orvex

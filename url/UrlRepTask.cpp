#include "url/UrlRepTask.h"

#include <string>

#include "url/UrlCache.h"

namespace Orvex {

UrlRepTask::UrlRepTask(UrlReputationRequest* records, unsigned count, Callback callback)
    : UrlBatchTask("UrlRepTask", records, count, callback) {}

bool UrlRepTask::DoLocal() {
    std::string host;
    return AnswerLocally([&host](UrlReputationRequest& record) {
        if (!IsTerminated(record.url) || !ExtractHost(record.url, host, true)) {
            record.status = StatusInvalid;
            return false;
        }
        if (!UrlCache::Instance().LookupReputation(&record, host.c_str())) return true;
        record.status = StatusCache;
        return false;
    });
}

void UrlRepTask::ReadResults() {
    UrlIndex open = IndexOpenUrls();
    ForEachItem<UrlReputationRequest>([this, &open](const UrlReputationRequest& scratch) {
        UrlReputationRequest* record = FindOpen(open, scratch.url);
        if (!record) return;
        record->result = scratch.result;
        UrlCache::Instance().AddReputation(record);
        record->status = StatusCloud;
    });
}

}  // namespace Orvex

#include "phishing/PhishingRequestTask.h"

#include "core/PeerText.h"
#include "orvex/Log.h"

namespace Orvex {

PhishingRequestTask::PhishingRequestTask(OrvexPhishing* records, unsigned count, Callback callback,
                                         std::string crawlSpeed)
    : PhishingBatchTask("PhishingRequestTask", records, count, callback, std::move(crawlSpeed)) {}

bool PhishingRequestTask::DoLocal() {
    Log(5, "PhishingRequestTask: DoLocal");
    if (!m_records || m_count == 0) return false;
    for (uint32_t i = 0; i < m_count; ++i) {
        OrvexPhishing& record = m_records[i];
        const LookupStatus local = NormalisePhishingUrl(record.url);
        if (local != StatusPending) record.status = local;
    }
    // Sent even when no record is pending any more: the service then gets an empty list.
    return m_query.Prepare(m_records, m_count, m_crawlSpeed, m_records[0].requestid);
}

void PhishingRequestTask::ReadResults() {
    const auto pending = [](int32_t status) { return status == StatusPending; };
    UrlIndex index = IndexUrls();
    // Once a URL that was not asked has failed the pending records, none is pending any more:
    // what the items after it do to pending records has nothing left to touch.
    bool pendingLeft = true;
    ForEachItem<OrvexPhishing>([this, &index, &pendingLeft, &pending](const OrvexPhishing& item) {
        if (item.url.empty()) {
            for (uint32_t i = 0; pendingLeft && i < m_count; ++i) {
                OrvexPhishing& record = m_records[i];
                if (record.status != StatusPending) continue;
                if (!item.ticket.empty()) {
                    // The ticket stands for the whole batch; the records wait for a poll.
                    record.ticket = item.ticket;
                } else if (item.score != 0) {
                    record.score = item.score;
                    record.status = StatusCloud;
                }
            }
            return;
        }
        if (OrvexPhishing* record = FindRecord(index, item.url)) {
            Answer(*record, item);
        } else {
            Log(2, "PhishingRequestTask: the reply names a URL that was not asked: %s",
                PeerText(item.url).c_str());
            if (pendingLeft) FailWhere(pending);
            pendingLeft = false;
        }
    });
}

}  // namespace Orvex

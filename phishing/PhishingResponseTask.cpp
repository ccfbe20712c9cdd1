#include "phishing/PhishingResponseTask.h"

#include "core/PeerText.h"
#include "orvex/Log.h"

namespace Orvex {

PhishingResponseTask::PhishingResponseTask(OrvexPhishing* records, unsigned count,
                                           Callback callback)
    : PhishingBatchTask("PhishingResponseTask", records, count, callback) {}

bool PhishingResponseTask::DoLocal() {
    Log(5, "PhishingResponseTask: DoLocal");
    if (!m_records || m_count == 0) return false;
    OrvexPhishing& first = m_records[0];
    const bool usedUp = first.attempts >= kMaxPhishPolls;
    if (first.ticket.empty() || usedUp) {
        const LookupStatus status = usedUp ? StatusFailed : StatusInvalid;
        for (uint32_t i = 0; i < m_count; ++i) m_records[i].status = status;
        FinishLocally();
        return false;
    }
    ++first.attempts;
    return m_query.Prepare(first.ticket, first.requestid);
}

void PhishingResponseTask::ReadResults() {
    UrlIndex index = IndexUrls();
    ForEachItem<OrvexPhishing>([this, &index](const OrvexPhishing& item) {
        if (item.url.empty()) return;
        if (OrvexPhishing* record = FindRecord(index, item.url)) {
            Answer(*record, item);
            return;
        }
        Log(2, "PhishingResponseTask: the reply names a URL that was not asked: %s",
            PeerText(item.url).c_str());
        // After the first such URL every record is answered or failed, and answers only answer:
        // failing again would change nothing.
        if (!m_unmatched) FailRequests();
        m_unmatched = true;
    });
}

bool PhishingResponseTask::FailsOnError(int32_t status, bool afterReply) const {
    // Not ready yet (202) and other replies below 400 leave the records waiting for the next
    // poll; a refused poll fails what is not answered; a connection failure the pending ones.
    if (!afterReply) return status == StatusPending;
    return Refused() && !IsAnsweredStatus(status);
}

void PhishingResponseTask::FailRequests() {
    FailWhere([](int32_t status) { return !IsAnsweredStatus(status); });
}

}  // namespace Orvex

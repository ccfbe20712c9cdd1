#include "phishing/PhishingScoreTask.h"

#include <vector>

#include "orvex/Log.h"
#include "phishing/PhishingCache.h"

namespace Orvex {

PhishingScoreTask::PhishingScoreTask(OrvexPhishing* records, unsigned count, Callback callback,
                                     std::string crawlSpeed)
    : PhishingBatchTask("PhishingScoreTask", records, count, callback, std::move(crawlSpeed)) {}

bool PhishingScoreTask::DoLocal() {
    Log(5, "PhishingScoreTask: DoLocal");
    return AnswerLocally(
        [](OrvexPhishing& record) {
            const LookupStatus local = NormalisePhishingUrl(record.url);
            if (local != StatusPending) {
                record.status = local;
                return false;
            }
            if (!PhishingCache::Instance().Lookup(record.url, record.score, record.target)) {
                return true;
            }
            record.status = StatusCache;
            return false;
        },
        [this](const std::vector<const OrvexPhishing*>& open) {
            // The id of the array's first record, also when that one was answered locally.
            return m_query.Prepare(open, m_crawlSpeed, m_records[0].requestid);
        });
}

void PhishingScoreTask::ReadResults() {
    UrlIndex index = IndexUrls();
    ForEachItem<OrvexPhishing>([this, &index](const OrvexPhishing& item) {
        if (item.url.empty()) return;
        // Records that ask the same URL all take the one answer.
        for (uint32_t i = index.First(item.url); i != UrlIndex::kNone; i = index.Next(i)) {
            OrvexPhishing& record = m_records[i];
            Answer(record, item);
            // A score of 0 says nothing yet: the next lookup asks again.
            if (item.score != 0) PhishingCache::Instance().Add(record, item.score, item.target);
        }
    });
}

bool PhishingScoreTask::FailsOnError(int32_t status, bool afterReply) const {
    // An unreadable or refused reply fails every record not answered, invalid ones too; a
    // connection failure only those still open.
    return afterReply ? !IsAnsweredStatus(status) : status == StatusPending;
}

void PhishingScoreTask::CountRecords() {
    for (uint32_t i = 0; i < m_count; ++i) {
        const int32_t status = m_records[i].status;
        if (status == StatusCloud) Task::IncrementCloud();
        if (IsAnsweredStatus(status)) Task::IncrementPhishingScore();
    }
}

}  // namespace Orvex

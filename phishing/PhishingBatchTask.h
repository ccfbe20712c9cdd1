// The batch shape of the phishing lookups: the common one over the host's OrvexPhishing records,
// with the crawl speed the score and submit requests carry and the matching of a reply item to
// the record it names. Used by one thread at a time.
#ifndef ORVEX_PHISHING_PHISHINGBATCHTASK_H
#define ORVEX_PHISHING_PHISHINGBATCHTASK_H

#include <string>
#include <utility>

#include "engine/BatchTask.h"
#include "orvex/Phishing.h"
#include "phishing/PhishingUrl.h"

namespace Orvex {

template <typename QueryType>
class PhishingBatchTask : public BatchTask<OrvexPhishing, QueryType> {
  public:
    // crawlSpeed is sent as "phishcrawlspeed" (by the requests that carry one) unless empty.
    PhishingBatchTask(const char* name, OrvexPhishing* records, uint32_t count,
                      PhishingCallback callback, std::string crawlSpeed = std::string())
        : BatchTask<OrvexPhishing, QueryType>(name, records, count, callback),
          m_crawlSpeed(std::move(crawlSpeed)) {}

  protected:
    // The record a reply item's URL names: the first match still pending, so that records with
    // the same URL take one item each, else the first match at all; null when none matches.
    OrvexPhishing* FindRecord(const std::string& itemUrl) {
        OrvexPhishing* first = nullptr;
        for (uint32_t i = 0; i < this->m_count; ++i) {
            OrvexPhishing& record = this->m_records[i];
            if (!PhishingUrlMatches(record.url, itemUrl)) continue;
            if (record.status == StatusPending) return &record;
            if (!first) first = &record;
        }
        return first;
    }

    // Gives the record the item's answer.
    static void Answer(OrvexPhishing& record, const OrvexPhishing& item) {
        record.score = item.score;
        record.target = item.target;
        record.status = StatusCloud;
    }

    // Every record whose status passes fails(status) becomes 7.
    template <typename Fails>
    void FailWhere(Fails fails) {
        for (uint32_t i = 0; i < this->m_count; ++i) {
            if (fails(this->m_records[i].status)) this->m_records[i].status = StatusFailed;
        }
    }

    const std::string m_crawlSpeed;
};

}  // namespace Orvex

#endif

// The batch shape of the phishing lookups: the common one over the host's OrvexPhishing records,
// with the crawl speed the score and submit requests carry and the matching of a reply item to
// the record it names. Used by one thread at a time.
#ifndef ORVEX_PHISHING_PHISHINGBATCHTASK_H
#define ORVEX_PHISHING_PHISHINGBATCHTASK_H

#include <algorithm>
#include <cstdint>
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
    // The scheme a reply item's URL may carry in front of a record's.
    static constexpr char kPlainScheme[] = "http://";
    static constexpr size_t kPlainSchemeChars = sizeof(kPlainScheme) - 1;

    using UrlIndex = RecordIndex<std::string>;

    // Every record by its url, whatever its status; built once per reply.
    UrlIndex IndexUrls() const {
        return this->template IndexRecords<std::string>(
            [](const OrvexPhishing& record, std::string& key) {
                key = record.url;
                return true;
            });
    }

    // The record a reply item's URL names: the first match still pending, so that records with
    // the same URL take one item each, else the first match at all; null when none matches.
    // Only records whose url is the item's, or, when the item's holds "http://", the item's
    // without its first seven characters can match; PhishingUrlMatches decides for the second
    // kind, whose records all have the same url.
    OrvexPhishing* FindRecord(UrlIndex& index, const std::string& itemUrl) {
        constexpr uint32_t kNone = UrlIndex::kNone;
        std::string stripped;
        bool strippedMatches = false;
        if (itemUrl.size() >= kPlainSchemeChars &&
            itemUrl.find(kPlainScheme) != std::string::npos) {
            stripped = itemUrl.substr(kPlainSchemeChars);
            const uint32_t first = index.First(stripped);
            strippedMatches =
                first != kNone && PhishingUrlMatches(this->m_records[first].url, itemUrl);
        }
        uint32_t found = this->FirstOpenPosition(index, itemUrl);
        if (strippedMatches) found = std::min(found, this->FirstOpenPosition(index, stripped));
        if (found == kNone) {
            found = index.First(itemUrl);
            if (strippedMatches) found = std::min(found, index.First(stripped));
        }
        return found == kNone ? nullptr : &this->m_records[found];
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

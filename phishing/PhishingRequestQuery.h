// The "submitphishquery" query: hands the pending URLs to the service for examination, and reads
// the reply's items, each either a URL the service knows with its score, or the request ticket
// (with a score) for the others. A member of its PhishingRequestTask.
#ifndef ORVEX_PHISHING_PHISHINGREQUESTQUERY_H
#define ORVEX_PHISHING_PHISHINGREQUESTQUERY_H

#include <cstdint>
#include <string>

#include "phishing/PhishingQuery.h"

namespace Orvex {

class PhishingRequestQuery : public PhishingQuery {
  public:
    PhishingRequestQuery();

    // The url of every record with status 0, in array order, duplicates kept (the list may be
    // empty). False for a null array or when the request cannot be built.
    bool Prepare(const OrvexPhishing* records, uint32_t count, const std::string& crawlSpeed,
                 uint32_t requestid);
    // The next item: url, score and target of a known URL, or, without "url", ticket, score and
    // target; cleared first. An item without its answer is skipped.
    NextItem GetNext(OrvexPhishing& item);
};

}  // namespace Orvex

#endif

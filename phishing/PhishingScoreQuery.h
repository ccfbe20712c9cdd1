// The "getphishscore" query: one request for the distinct URLs the phishing cache did not answer,
// and the reading of the reply's scored items. A member of its PhishingScoreTask.
#ifndef ORVEX_PHISHING_PHISHINGSCOREQUERY_H
#define ORVEX_PHISHING_PHISHINGSCOREQUERY_H

#include <cstdint>
#include <string>
#include <vector>

#include "phishing/PhishingQuery.h"

namespace Orvex {

class PhishingScoreQuery : public PhishingQuery {
  public:
    PhishingScoreQuery();

    // The records' urls once each, in ascending byte order. False only when the request cannot
    // be built.
    bool Prepare(const std::vector<const OrvexPhishing*>& records, const std::string& crawlSpeed,
                 uint32_t requestid);
    NextItem GetNext(OrvexPhishing& item) { return NextScoredItem(item); }
};

}  // namespace Orvex

#endif

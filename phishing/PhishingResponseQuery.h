// The "getphishqueryresponse" query: one poll with a request ticket, and the reading of the
// reply's scored items. A reply of status 202 says the answers are not ready yet. A member of its
// PhishingResponseTask.
#ifndef ORVEX_PHISHING_PHISHINGRESPONSEQUERY_H
#define ORVEX_PHISHING_PHISHINGRESPONSEQUERY_H

#include <cstdint>
#include <string>

#include "phishing/PhishingQuery.h"

namespace Orvex {

class PhishingResponseQuery : public PhishingQuery {
  public:
    PhishingResponseQuery();

    // False only when the request cannot be built.
    bool Prepare(const std::string& ticket, uint32_t requestid);
    NextItem GetNext(OrvexPhishing& item) { return NextScoredItem(item); }
};

}  // namespace Orvex

#endif

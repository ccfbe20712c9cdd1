// The "getrepinfo" query of the URL reputation lookup: one request for every URL still open, and
// the reading of the reply's results one by one. A member of its UrlRepTask, used by its one
// thread.
#ifndef ORVEX_URL_URLREPQUERY_H
#define ORVEX_URL_URLREPQUERY_H

#include <vector>

#include "orvex/Url.h"
#include "url/UrlQuery.h"

namespace Orvex {

class UrlRepQuery : public UrlQuery {
  public:
    UrlRepQuery();

    // Builds the request for the records' urls. Always true.
    bool Prepare(const std::vector<const UrlReputationRequest*>& records);
    // Reads the next result into scratch: its url and result, each cleared first. A result
    // without "url" or its answer object, or with a member missing or of the wrong type
    // (logged), is skipped.
    NextItem GetNext(UrlReputationRequest& scratch);
};

}  // namespace Orvex

#endif

// The "getinfo" query of the URL category lookup: one request for every URL still open, and the
// reading of the reply's results one by one. A member of its UrlInfoTask, used by its one thread.
#ifndef ORVEX_URL_URLINFOQUERY_H
#define ORVEX_URL_URLINFOQUERY_H

#include <vector>

#include "orvex/Url.h"
#include "url/UrlQuery.h"

namespace Orvex {

class UrlInfoQuery : public UrlQuery {
  public:
    UrlInfoQuery();

    // Builds the request for the records' urls as the host wrote them. Always true.
    bool Prepare(const std::vector<const UrlInfoRequest*>& records);
    // Reads the next result into scratch: its url, lcp and info, each cleared first, so a result
    // without "lcp" has none. A result without "url" or without its answer object is skipped.
    NextItem GetNext(UrlInfoRequest& scratch);
};

}  // namespace Orvex

#endif

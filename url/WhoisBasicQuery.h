// The "getwhoisinfo" query of the basic WHOIS lookup: one request for the hosts of the records
// still open, and the copying of each host's registration record from the reply. A member of its
// WhoisBasicTask, used by its one thread.
#ifndef ORVEX_URL_WHOISBASICQUERY_H
#define ORVEX_URL_WHOISBASICQUERY_H

#include "orvex/UrlWhois.h"
#include "url/UrlQuery.h"

namespace Orvex {

class WhoisBasicQuery : public UrlQuery {
  public:
    WhoisBasicQuery();

    // Builds the request with the hosts of the records whose status is 0. Always true.
    bool Prepare(const WhoisBasicRequest* records, unsigned count);
    // Fills the record from the first result for its host that carries an answer object and
    // sets its status (1, 5 or 7); false when there is none or the result is incomplete.
    bool GetNext(WhoisBasicRequest& record);
};

}  // namespace Orvex

#endif

// One batch of basic WHOIS lookups: the clean host of every URL, one "getwhoisinfo" request for
// all of them (whatever "CloudLookups" says), the records copied from the reply and one callback.
// Nothing is cached. Owned by the task manager (queued) or the caller's stack (synchronous); used
// by one thread at a time.
#ifndef ORVEX_URL_WHOISBASICTASK_H
#define ORVEX_URL_WHOISBASICTASK_H

#include "orvex/UrlWhois.h"
#include "url/UrlBatchTask.h"
#include "url/WhoisBasicQuery.h"

namespace Orvex {

class WhoisBasicTask : public UrlBatchTask<WhoisBasicRequest, WhoisBasicQuery> {
  public:
    WhoisBasicTask(WhoisBasicRequest* records, unsigned count, Callback callback);

    bool DoLocal() override;

  protected:
    void ReadResults() override;
};

}  // namespace Orvex

#endif

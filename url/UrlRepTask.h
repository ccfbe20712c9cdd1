// One batch of URL reputation lookups: answers what the reputation cache knows of each URL's
// host, asks the service for the rest in one "getrepinfo" request, caches every answer and calls
// the host back once. Counts nothing in the lookup statistics. Owned by the task manager (queued)
// or the caller's stack (synchronous); used by one thread at a time.
#ifndef ORVEX_URL_URLREPTASK_H
#define ORVEX_URL_URLREPTASK_H

#include "orvex/Url.h"
#include "url/UrlBatchTask.h"
#include "url/UrlRepQuery.h"

namespace Orvex {

class UrlRepTask : public UrlBatchTask<UrlReputationRequest, UrlRepQuery> {
  public:
    UrlRepTask(UrlReputationRequest* records, unsigned count, Callback callback);

    bool DoLocal() override;

  protected:
    void ReadResults() override;
};

}  // namespace Orvex

#endif

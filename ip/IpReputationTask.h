// One batch of IP reputation lookups: answers what the reputation cache knows, asks the service
// for the other addresses in one "getinfo" request, caches every answer for a day and calls the
// host back once. Owned by the task manager (queued) or the caller's stack (synchronous); used by
// one thread at a time.
#ifndef ORVEX_IP_IPREPUTATIONTASK_H
#define ORVEX_IP_IPREPUTATIONTASK_H

#include "ip/IpBatchTask.h"
#include "ip/IpReputationQuery.h"

namespace Orvex {

class IpReputationTask : public IpBatchTask<IpReputationQuery> {
  public:
    IpReputationTask(IpInfo* records, uint32_t count, Callback callback);

    bool DoLocal() override;

  protected:
    void ReadResults() override;
    void CountRecords() override;
    void CountNetworkQuery() override { Task::IncrementNet(); }
};

}  // namespace Orvex

#endif

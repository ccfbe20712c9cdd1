// One batch of IP geolocation lookups: answers what the geolocation cache knows, asks the service
// for the other addresses in one "getgeoinfo" request, caches every answer for a day and calls
// the host back once. Owned by the task manager (queued) or the caller's stack (synchronous);
// used by one thread at a time.
#ifndef ORVEX_IP_IPGEOTASK_H
#define ORVEX_IP_IPGEOTASK_H

#include "ip/IpBatchTask.h"
#include "ip/IpGeoQuery.h"

namespace Orvex {

class IpGeoTask : public IpBatchTask<IpGeoQuery> {
  public:
    IpGeoTask(IpInfo* records, uint32_t count, Callback callback);

    bool DoLocal() override;

  protected:
    void ReadResults() override;
    void CountRecords() override;
    void CountNetworkQuery() override { Task::IncrementNet(); }
    // Logs every record of the array, whatever its status.
    void ReplyFailed() override;
};

}  // namespace Orvex

#endif

// One batch of app lookups for one platform: answers what the app caches know, asks the service
// for the others in one "getinfo" request (whatever "CloudLookups" says), caches every answer the
// reply holds, hands each answer to every record that asked for that app, and calls the host back
// once. Owned by the task manager (queued) or the caller's stack (synchronous); used by one
// thread at a time.
#ifndef ORVEX_MOBILE_MOBILETASK_H
#define ORVEX_MOBILE_MOBILETASK_H

#include <cstdint>

#include "engine/BatchTask.h"
#include "mobile/MobileQuery.h"
#include "orvex/MobileLookup.h"

namespace Orvex {

class MobileTask : public BatchTask<MobileAppInfo, MobileQuery> {
  public:
    MobileTask(MobileAppInfo* records, uint32_t count, bool android, Callback callback);

    bool DoLocal() override;

  protected:
    void ReadResults() override;
    void CountRecords() override { CountCloudAndCache(&Task::IncrementMobileApp); }
    void CountNetworkQuery() override { Task::IncrementNet(); }
    bool AsksOnlyWithCloudLookups() const override { return false; }
};

}  // namespace Orvex

#endif

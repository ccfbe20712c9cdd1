// One batch of IP threat lookups: answers from the local IP database (its real-time updates
// first) whenever one is installed, and asks the service ("getinfo") only for the addresses that
// nothing local knows while none is. Its answers are not cached. Owned by the task manager
// (queued) or the caller's stack (synchronous); used by one thread at a time.
#ifndef ORVEX_IP_IPTHREATTASK_H
#define ORVEX_IP_IPTHREATTASK_H

#include <optional>

#include "ip/IpBatchTask.h"
#include "ip/IpClassification.h"
#include "ip/IpReputationQuery.h"

namespace Orvex {

class IpDb;

class IpThreatTask : public IpBatchTask<IpReputationQuery> {
  public:
    IpThreatTask(IpInfo* records, uint32_t count, Callback callback);

    bool DoLocal() override;
    // Counts the records answered before the exchange failed (status 1 to 5) as IP-threat
    // lookups, then fails the open ones and reports.
    void OnError() override;

    // The local step without a task: while a local database is installed it answers every
    // record, so the records are settled as DoLocal would settle them and true is returned.
    // Without one it touches nothing and returns false: the lookup needs a task.
    static bool AnswerAllLocally(IpInfo* records, uint32_t count);

  protected:
    void ReadResults() override;

  private:
    // One record's answer from the local database; true when it is left for the service.
    static bool AnswerRecord(const std::optional<IpClassification>& classification,
                             bool hasDatabase, IpInfo& record);
};

}  // namespace Orvex

#endif

// One batch of phishing scores: normalises each URL, answers empty URLs, private and loopback
// hosts and what the phishing cache knows, asks the service about the remaining distinct URLs in
// one "getphishscore" request whatever "CloudLookups" says, caches every non-zero score and calls
// the host back once. Owned by the task manager (queued) or the caller's stack (synchronous);
// used by one thread at a time.
#ifndef ORVEX_PHISHING_PHISHINGSCORETASK_H
#define ORVEX_PHISHING_PHISHINGSCORETASK_H

#include <string>

#include "phishing/PhishingBatchTask.h"
#include "phishing/PhishingScoreQuery.h"

namespace Orvex {

class PhishingScoreTask : public PhishingBatchTask<PhishingScoreQuery> {
  public:
    // crawlSpeed is sent as "phishcrawlspeed" unless it is empty.
    PhishingScoreTask(OrvexPhishing* records, unsigned count, Callback callback,
                      std::string crawlSpeed = OrvexPhishing::Slow);

    bool DoLocal() override;

  protected:
    void ReadResults() override;
    bool FailsOnError(int32_t status, bool afterReply) const override;
    void CountRecords() override;
    void CountNetworkQuery() override { Task::IncrementNet(); }
    bool AsksOnlyWithCloudLookups() const override { return false; }
};

}  // namespace Orvex

#endif

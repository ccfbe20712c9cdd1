// One submission of URLs for phishing examination: normalises each URL, answers empty URLs and
// private and loopback hosts locally, hands every record still pending to the service in one
// "submitphishquery" request and applies the reply: scores for URLs the service knows, the
// request ticket for the others (which stay pending until a poll answers them). Neither reads nor
// fills the phishing cache. Owned by the task manager (queued) or the caller's stack
// (synchronous); used by one thread at a time.
#ifndef ORVEX_PHISHING_PHISHINGREQUESTTASK_H
#define ORVEX_PHISHING_PHISHINGREQUESTTASK_H

#include <string>

#include "phishing/PhishingBatchTask.h"
#include "phishing/PhishingRequestQuery.h"

namespace Orvex {

class PhishingRequestTask : public PhishingBatchTask<PhishingRequestQuery> {
  public:
    // crawlSpeed is sent as "phishcrawlspeed" unless it is empty.
    PhishingRequestTask(OrvexPhishing* records, unsigned count, Callback callback,
                        std::string crawlSpeed = OrvexPhishing::Slow);

    bool DoLocal() override;

  protected:
    void ReadResults() override;
    // A refused reply changes nothing; a connection failure fails the pending records.
    bool FailsOnError(int32_t status, bool afterReply) const override {
        return !afterReply && status == StatusPending;
    }
};

}  // namespace Orvex

#endif

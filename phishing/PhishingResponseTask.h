// One poll for the answers of a phishing submission: sends the first record's ticket in a
// "getphishqueryresponse" request, counts the poll in the first record's attempts (at most
// kMaxPhishPolls) and applies the answers. While the service has none yet (status 202) the records
// stay pending and the host polls again. Owned by the task manager (queued) or the caller's stack
// (synchronous); used by one thread at a time.
#ifndef ORVEX_PHISHING_PHISHINGRESPONSETASK_H
#define ORVEX_PHISHING_PHISHINGRESPONSETASK_H

#include "phishing/PhishingBatchTask.h"
#include "phishing/PhishingResponseQuery.h"

namespace Orvex {

class PhishingResponseTask : public PhishingBatchTask<PhishingResponseQuery> {
  public:
    PhishingResponseTask(OrvexPhishing* records, unsigned count, Callback callback);

    // False, after setting every record's status and calling back, when the first record has no
    // ticket (6) or its polls are used up (7): nothing is sent.
    bool DoLocal() override;

  protected:
    void ReadResults() override;
    bool FailsOnError(int32_t status, bool afterReply) const override;

  private:
    // Every record not answered (status outside 1 to 5) becomes 7.
    void FailRequests();
    // A refusal of the poll itself, as opposed to "not ready yet" (202) and other answers below.
    bool Refused() const { return m_query.GetStatus() >= kFirstRefusalStatus; }

    static constexpr int32_t kFirstRefusalStatus = 400;

    bool m_unmatched = false;  // the reply named a URL that no record has
};

}  // namespace Orvex

#endif

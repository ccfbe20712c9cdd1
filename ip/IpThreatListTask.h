// Fetches the names of the threat types from the service ("getthreatlist") and hands them to
// IpDb, replacing every name known so far. Owned by the task manager, which deletes it once done;
// used by one thread at a time. At most one is in flight: Request starts one only when none is
// (an atomic flag, cleared when the task is destroyed), so many questions for missing names make
// one exchange.
#ifndef ORVEX_IP_IPTHREATLISTTASK_H
#define ORVEX_IP_IPTHREATLISTTASK_H

#include <atomic>

#include "engine/Task.h"
#include "ip/IpThreatListQuery.h"

namespace Orvex {

class IpThreatListTask : public Task {
  public:
    // Submits a task while "CloudLookups" is on and none is in flight. False when cloud lookups
    // are off; true otherwise (also when the names are on their way already).
    static bool Request();
    // Whether a task is in flight (for tests).
    static bool InFlight() { return s_inFlight.load(); }

    IpThreatListTask();
    ~IpThreatListTask() override;

    bool DoLocal() override;
    bool DoNetwork() override;
    void SetProtocol(OrvexProtocol* protocol) override { m_query.SetProtocol(protocol); }
    bool OnWrite() override;
    bool OnRead() override;
    void OnError() override;

  private:
    static std::atomic<bool> s_inFlight;

    IpThreatListQuery m_query;
    bool m_pending;  // until the reply is handled or the exchange has failed
};

}  // namespace Orvex

#endif

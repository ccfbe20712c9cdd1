// One statistics exchange: takes the period's values, reports them with "getscparams" on a
// connection of its own and hands accepted parameters to Stats. Built on the stack of the
// ZadurOzezo thread and run there by TaskManager::Execute, blocking even with a poller set.
#ifndef ORVEX_ENGINE_STATSTASK_H
#define ORVEX_ENGINE_STATSTASK_H

#include "engine/Stats.h"
#include "engine/StatsQuery.h"
#include "engine/Task.h"

namespace Orvex {

class OrvexProtocol;

class StatsTask : public Task {
  public:
    StatsTask();
    ~StatsTask() override;

    bool DoLocal() override;
    bool DoNetwork() override;
    bool HasConnection() const override { return true; }
    bool OnWrite() override;
    bool OnRead() override;
    void OnError() override;

    // Clears the done flag.
    void Reset() { SetDone(false); }

  private:
    StatsQuery m_query;
    // The reply is still to be handled; cleared by whichever call handles it.
    bool m_outstanding;
    StatsRequest m_request;
    OrvexProtocol* m_protocol;
};

}  // namespace Orvex

#endif

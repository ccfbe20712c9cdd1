// The one fetch of the category list from the service, run to completion by CatList::Lookup on
// the calling thread. It brings its own connection, so it neither waits for the task manager's
// pool nor touches a connection that the host's event loop follows. Lives on the caller's stack.
#ifndef ORVEX_URL_CATLISTTASK_H
#define ORVEX_URL_CATLISTTASK_H

#include "engine/Task.h"
#include "url/CatListQuery.h"

namespace Orvex {

class OrvexProtocol;

class CatListTask : public Task {
  public:
    CatListTask();
    ~CatListTask() override;

    bool DoLocal() override;
    bool DoNetwork() override;
    void SetProtocol(OrvexProtocol* protocol) override { m_query.SetProtocol(protocol); }
    bool HasConnection() const override { return true; }
    bool OnWrite() override;
    bool OnRead() override;
    void OnError() override;

  private:
    CatListQuery m_query;
    // The reply is still to be handled; cleared by whichever call handles it.
    bool m_pending;
    OrvexProtocol* m_protocol;
};

}  // namespace Orvex

#endif

// The one fetch of the category list from the service, started by CatList::Lookup: run to
// completion on the calling thread (on the caller's stack), or handed to the task manager on the
// host's event loop, where it runs like any other exchange and reports its end to CatList. It
// brings its own connection, so it neither waits for the task manager's pool nor takes one of
// its connections.
#ifndef ORVEX_URL_CATLISTTASK_H
#define ORVEX_URL_CATLISTTASK_H

#include "engine/Task.h"
#include "url/CatListQuery.h"

namespace Orvex {

class OrvexProtocol;

class CatListTask : public Task {
  public:
    // reportsEnd: the task reports its end to CatList::FetchEnded itself (a failure once; a
    // task deleted unanswered, by the shut-down, as no failure). Otherwise its caller does.
    explicit CatListTask(bool reportsEnd);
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
    // Reports the end once, when it reports it.
    void Ended(bool failed);

    // The reply is still to be handled; cleared by whichever call handles it.
    bool m_pending;
    OrvexProtocol* m_protocol;
    bool m_reportsEnd;
};

}  // namespace Orvex

#endif

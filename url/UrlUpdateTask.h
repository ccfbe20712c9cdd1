// Runs one "geturlfile" query for the URL database manager and hands the filled DbUpdate to its
// completion callback, exactly once on every path that ends the exchange. Owned by the task
// manager once submitted; used by one thread at a time.
#ifndef ORVEX_URL_URLUPDATETASK_H
#define ORVEX_URL_URLUPDATETASK_H

#include "core/DbUpdate.h"
#include "engine/Task.h"
#include "url/UrlUpdateQuery.h"

namespace Orvex {

class UrlUpdateTask : public Task {
  public:
    // The callback takes over update (and deletes it); a task deleted before it called back
    // deletes update itself.
    typedef void (*Callback)(DbUpdate* update);

    UrlUpdateTask(DbUpdate* update, Callback callback);
    ~UrlUpdateTask() override;

    bool DoLocal() override;
    bool DoNetwork() override;
    void SetProtocol(OrvexProtocol* protocol) override;
    bool OnWrite() override;
    bool OnRead() override;
    void OnError() override;

  private:
    // Hands the update to the callback once; afterwards the task holds neither.
    void Complete();

    UrlUpdateQuery m_query;
    DbUpdate* m_update;
    Callback m_callback;
};

}  // namespace Orvex

#endif

// Runs one "geturlfile" query for the URL database manager and hands the filled DbUpdate to its
// completion callback, exactly once on every path that ends the exchange. Owned by the task
// manager once submitted; used by one thread at a time.
#ifndef ORVEX_URL_URLUPDATETASK_H
#define ORVEX_URL_URLUPDATETASK_H

#include "engine/UpdateQueryTask.h"
#include "url/UrlUpdateQuery.h"

namespace Orvex {

class UrlUpdateTask : public UpdateQueryTask<UrlUpdateQuery> {
  public:
    UrlUpdateTask(DbUpdate* update, Callback callback)
        : UpdateQueryTask("UrlUpdateTask", update, callback) {}
};

}  // namespace Orvex

#endif

// One connection lookup of a URL, an address, an app or a file (the query name tells which): the
// related items appended to the host's lists, the connection counter and one callback. Owned by
// the task manager (queued) or the caller's stack (synchronous); used by one thread at a time.
#ifndef ORVEX_CDB_CDBCONNECTIONTASK_H
#define ORVEX_CDB_CDBCONNECTIONTASK_H

#include "cdb/CdbConnectionQuery.h"
#include "cdb/CdbTask.h"
#include "orvex/CdbLookup.h"

namespace Orvex {

class CdbConnectionTask : public CdbTask<CdbConnectionRequest, CdbConnectionQuery> {
  public:
    // name: the query name, which must outlive the task; sendsHost as for CdbConnectionQuery.
    CdbConnectionTask(CdbConnectionRequest* request, const char* name, bool sendsHost,
                      Callback callback)
        : CdbTask("CdbConnectionTask", request, &Task::IncrementCdbConnection, callback, name,
                  sendsHost) {}

  protected:
    // A failed connection lookup is reported at the error level.
    int OnErrorLogLevel() const override { return 1; }
};

}  // namespace Orvex

#endif

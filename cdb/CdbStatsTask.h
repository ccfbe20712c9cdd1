// One statistics lookup of a URL, an address, an app or a file: the request of its kind
// (CdbStatsQuery), the reply read into the host's request, the kind's counter and one callback.
// Owned by the task manager (queued) or the caller's stack (synchronous); used by one thread at a
// time.
#ifndef ORVEX_CDB_CDBSTATSTASK_H
#define ORVEX_CDB_CDBSTATSTASK_H

#include "cdb/CdbStatsQuery.h"
#include "cdb/CdbTask.h"

namespace Orvex {

template <typename Request>
class CdbStatsTask : public CdbTask<Request, CdbStatsQuery<Request>> {
    using Base = CdbTask<Request, CdbStatsQuery<Request>>;

  public:
    // counter: the kind's lookup counter (Task::IncrementCdbUrl and so on).
    CdbStatsTask(Request* request, typename Base::Counter counter, typename Base::Callback callback)
        : Base("CdbStatsTask", request, counter, callback) {}
};

}  // namespace Orvex

#endif

// The shape of a CDB lookup: one host request and a callback of that request on the batch shape
// (a count of 1), no local answer and no cache: the request is built in the local step, the
// reply read into the request, and the kind's counter moved when the status counts as answered.
// Every write to the request, the counter and the callback happens only while the task still
// holds the request. Owned by the task manager (queued) or the caller's stack (synchronous); used
// by one thread at a time.
#ifndef ORVEX_CDB_CDBTASK_H
#define ORVEX_CDB_CDBTASK_H

#include <utility>

#include "engine/BatchTask.h"
#include "engine/Task.h"
#include "orvex/Log.h"
#include "orvex/LookupStatus.h"

namespace Orvex {

template <typename Request, typename QueryType>
class CdbTask : public BatchTask<Request, QueryType, Task, void (*)(Request*)> {
    using Base = BatchTask<Request, QueryType, Task, void (*)(Request*)>;

  public:
    using Counter = void (*)();

    // name must outlive the task; queryArgs go to the query's constructor.
    template <typename... QueryArgs>
    CdbTask(const char* name, Request* request, Counter counter, typename Base::Callback callback,
            QueryArgs&&... queryArgs)
        : Base(name, request, request ? 1 : 0, callback, std::forward<QueryArgs>(queryArgs)...),
          m_counter(counter) {}

    // Builds the request; every CDB lookup asks the service, whatever "CloudLookups" says.
    bool DoLocal() override {
        if (!this->m_records) return false;
        return this->m_query.Prepare(*this->m_records);
    }

  protected:
    void ReadResults() override {
        Request* request = this->m_records;
        if (!request) return;
        if (!this->m_query.GetResult(*request) && request->status == StatusPending) {
            request->status = StatusNoResult;
        }
    }
    void CountRecords() override {
        if (m_counter && this->m_records && IsAnsweredStatus(this->m_records->status)) {
            m_counter();
        }
    }
    void CountNetworkQuery() override { Task::IncrementNet(); }

  private:
    Counter m_counter;
};

}  // namespace Orvex

#endif

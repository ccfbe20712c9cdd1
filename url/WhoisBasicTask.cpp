#include "url/WhoisBasicTask.h"

namespace Orvex {

WhoisBasicTask::WhoisBasicTask(WhoisBasicRequest* records, unsigned count, Callback callback)
    : UrlBatchTask("WhoisBasicTask", records, count, callback) {}

bool WhoisBasicTask::DoLocal() {
    if (!m_records || m_count == 0) return false;
    for (unsigned i = 0; i < m_count; ++i) {
        WhoisBasicRequest& record = m_records[i];
        if (!IsTerminated(record.url) || !ExtractHost(record.url, record.host, true)) {
            record.status = StatusInvalid;
        }
    }
    // Sent even when every URL was invalid: the service sees an empty "urls".
    return m_query.Prepare(m_records, m_count);
}

void WhoisBasicTask::ReadResults() {
    for (unsigned i = 0; i < m_count; ++i) {
        if (m_records[i].status == StatusPending) m_query.GetNext(m_records[i]);
    }
}

}  // namespace Orvex

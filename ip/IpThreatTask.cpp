#include "ip/IpThreatTask.h"

#include "ip/IpDb.h"
#include "orvex/Log.h"

namespace Orvex {

IpThreatTask::IpThreatTask(IpInfo* records, uint32_t count, Callback callback)
    : IpBatchTask("IpThreatTask", records, count, callback) {}

bool IpThreatTask::DoLocal() {
    Log(5, "IpThreatTask: DoLocal");
    IpDb& db = IpDb::Instance();
    const bool hasDatabase = db.HasDatabase();
    // Each record is looked up, duplicates too: every classification lookup is counted.
    return AnswerAddresses(false, [&db, hasDatabase](IpInfo& record) {
        auto classification = db.GetClassification(record.ip, true);
        if (classification) {
            classification->CopyTo(record);
        } else if (hasDatabase) {
            record.threat_mask = 0;
        } else {
            return true;
        }
        record.status = StatusLocalDb;
        return false;
    });
}

void IpThreatTask::OnError() {
    // The one path on which the threat lookup updates the statistics: the records the local
    // step answered (private addresses among them) are still lookups that were made.
    if (m_records) CountAnswered(m_records, m_count, &Task::IncrementIpThreat);
    IpBatchTask::OnError();
}

void IpThreatTask::ReadResults() {
    IpInfo scratch;
    AddressIndex open = IndexOpenAddresses();
    while (m_query.GetNext(scratch)) {
        FillAddress(open, scratch.ip, [&scratch](IpInfo& record) {
            record.threat_mask = scratch.threat_mask;
            record.reputation = scratch.reputation;
        });
    }
}

}  // namespace Orvex

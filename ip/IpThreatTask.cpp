#include "ip/IpThreatTask.h"

#include "ip/IpDb.h"
#include "orvex/Log.h"

namespace Orvex {

IpThreatTask::IpThreatTask(IpInfo* records, uint32_t count, Callback callback)
    : IpBatchTask("IpThreatTask", records, count, callback) {}

bool IpThreatTask::AnswerRecord(const std::optional<IpClassification>& classification,
                                bool hasDatabase, IpInfo& record) {
    if (classification) {
        classification->CopyTo(record);
    } else if (hasDatabase) {
        record.threat_mask = 0;
    } else {
        return true;
    }
    record.status = StatusLocalDb;
    return false;
}

bool IpThreatTask::DoLocal() {
    Log(5, "IpThreatTask: DoLocal");
    IpDb& db = IpDb::Instance();
    const bool hasDatabase = db.HasDatabase();
    // Each record is looked up, duplicates too: every classification lookup is counted.
    return AnswerAddresses(false, [&db, hasDatabase](IpInfo& record) {
        return AnswerRecord(db.GetClassification(record.ip, true), hasDatabase, record);
    });
}

bool IpThreatTask::AnswerAllLocally(IpInfo* records, uint32_t count) {
    IpDb& db = IpDb::Instance();
    // Without a database a record may be left for the service, after its search was counted:
    // the task takes such a lookup whole, so no search is made or counted twice.
    if (!db.HasDatabase()) return false;
    // One announcement of the lists for the whole batch, not one per address.
    const IpDb::Searcher searcher(db);
    for (uint32_t i = 0; i < count; ++i) {
        if (ValidateInput(records[i]))
            AnswerRecord(searcher.GetClassification(records[i].ip, true), true, records[i]);
    }
    return true;
}

void IpThreatTask::OnError() {
    // The one path on which the threat lookup updates the statistics: the records the local
    // step answered (private addresses among them) are still lookups that were made.
    if (m_records) CountAnswered(m_records, m_count, &Task::IncrementIpThreat);
    IpBatchTask::OnError();
}

void IpThreatTask::ReadResults() {
    AddressIndex open = IndexOpenAddresses();
    ForEachItem<IpInfo>([this, &open](const IpInfo& scratch) {
        FillAddress(open, scratch.ip, [&scratch](IpInfo& record) {
            record.threat_mask = scratch.threat_mask;
            record.reputation = scratch.reputation;
        });
    });
}

}  // namespace Orvex

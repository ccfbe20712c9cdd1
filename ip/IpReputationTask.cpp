/*
 * Answers IpInfo records from the reputation cache first and from the service's reply afterwards.
 * DoLocal settles what IpDb knows, and ReadResults later feeds each reply item to both the cache
 * and the open records of its address.
 */
#include "ip/IpReputationTask.h"

#include "ip/IpDb.h"
#include "orvex/Log.h"

namespace Orvex {

IpReputationTask::IpReputationTask(IpInfo* records, uint32_t count, Callback callback)
    : IpBatchTask("IpReputationTask", records, count, callback) {}

bool IpReputationTask::DoLocal() {
    Log(5, "IpReputationTask: Run");
    return AnswerAddresses(true, [](IpInfo& record) {
        // True leaves the record open for the service.
        if (!IpDb::Instance().GetReputation(record)) return true;
        record.status = StatusCache;
        return false;
    });
}

void IpReputationTask::ReadResults() {
    AddressIndex open = IndexOpenAddresses();
    ForEachItem<IpInfo>([this, &open](const IpInfo& scratch) {
        IpDb::Instance().AddReputation(scratch);
        FillAddress(open, scratch.ip, [&scratch](IpInfo& record) {
            record.threat_mask = scratch.threat_mask;
            record.reputation = scratch.reputation;
            // Shared, not copied: the records filled here point at one object.
            record.reputationdata = scratch.reputationdata;
        });
    });
}

void IpReputationTask::CountRecords() {
    CountAnswered(m_records, m_count, &Task::IncrementIpRep);
}

}  // namespace Orvex

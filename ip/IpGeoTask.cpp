/*
 * Answers geolocation records from the cache where IpDb has them, and fills the rest from the
 * service's reply, which also feeds the cache for later batches.
 */
#include "ip/IpGeoTask.h"

#include "ip/IpDb.h"
#include "orvex/Log.h"

namespace Orvex {

IpGeoTask::IpGeoTask(IpInfo* records, uint32_t count, Callback callback)
    : IpBatchTask("IpGeoTask", records, count, callback) {}

bool IpGeoTask::DoLocal() {
    Log(5, "IpGeoTask: Run");
    // True leaves the record open for the request; false marks it answered, here with StatusCache.
    return AnswerAddresses(true, [](IpInfo& record) {
        if (!IpDb::Instance().GetGeo(record)) return true;
        record.status = StatusCache;
        return false;
    });
}

void IpGeoTask::ReadResults() {
    AddressIndex open = IndexOpenAddresses();
    ForEachItem<IpInfo>([this, &open](const IpInfo& scratch) {
        IpDb::Instance().AddGeo(scratch);
        FillAddress(open, scratch.ip,
                    [&scratch](IpInfo& record) { record.geodata = scratch.geodata; });
    });
}

void IpGeoTask::CountRecords() {
    CountAnswered(m_records, m_count, &Task::IncrementIpGeo);
}

void IpGeoTask::ReplyFailed() {
    for (uint32_t i = 0; i < m_count; ++i) {
        // The precision bounds the read to the array, so a text without a terminator is not
        // overrun.
        Log(3, "IpGeo for %.*s failed", static_cast<int>(sizeof(m_records[i].ipstring)),
            m_records[i].ipstring);
    }
}

}  // namespace Orvex

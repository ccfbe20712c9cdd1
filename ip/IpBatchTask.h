// The batch shape of the IP lookups: the common one, on the IP task base, with every record's
// address completed and checked first, a request that names each open address once with the
// first record's request id, and each answer handed to every open record of its address.
#ifndef ORVEX_IP_IPBATCHTASK_H
#define ORVEX_IP_IPBATCHTASK_H

#include <cstdint>
#include <set>
#include <vector>

#include "engine/BatchTask.h"
#include "ip/IpTask.h"
#include "orvex/IpInfo.h"

namespace Orvex {

template <typename QueryType>
class IpBatchTask : public BatchTask<IpInfo, QueryType, IpTask> {
  public:
    using BatchTask<IpInfo, QueryType, IpTask>::BatchTask;

  protected:
    // The IP local step. IpTask::ValidateInput settles the invalid, private, loopback and
    // already answered records; answer(record) is asked about each other one and returns true to
    // leave it for the service. With oncePerAddress, a record whose address is left for the
    // service already is not asked again but left too.
    template <typename Answer>
    bool AnswerAddresses(bool oncePerAddress, Answer answer) {
        std::set<uint32_t> asked;
        return this->AnswerLocally(
            [&asked, &answer, oncePerAddress](IpInfo& record) {
                if (!IpTask::ValidateInput(record)) return false;
                if (oncePerAddress && asked.count(record.ip) != 0) return true;
                if (!answer(record)) return false;
                asked.insert(record.ip);
                return true;
            },
            // Called only with records open, so every address in the set is one of theirs.
            [this, &asked](const std::vector<const IpInfo*>&) {
                return this->m_query.Prepare(asked, this->m_records[0].requestid);
            });
    }

    using AddressIndex = RecordIndex<uint32_t>;

    // The records still open by their address; built once per reply.
    AddressIndex IndexOpenAddresses() const {
        return this->template IndexOpen<uint32_t>([](const IpInfo& record, uint32_t& key) {
            key = record.ip;
            return true;
        });
    }

    // fill(record) for every open record of the address, which then counts as answered by the
    // service (status 1). Returns how many records took the answer.
    template <typename Fill>
    uint32_t FillAddress(AddressIndex& open, uint32_t address, Fill fill) {
        return this->FillOpen(open, address, [&fill](IpInfo& record) {
            fill(record);
            record.status = StatusCloud;
        });
    }
};

}  // namespace Orvex

#endif

// Checks that every lookup family's tests make the same way, on the modes of LookupModeRun.h:
// the lookup through connections that the service closes before its reply, and the refusal of
// bad arguments and of a module that is off.
#ifndef ORVEX_TESTS_SUPPORT_LOOKUPCHECKS_H
#define ORVEX_TESTS_SUPPORT_LOOKUPCHECKS_H

#include <gtest/gtest.h>

#include <vector>

#include "orvex/ConfigData.h"
#include "tests/support/FakeCloudService.h"
#include "tests/support/LookupModeRun.h"

namespace OrvexTest {

template <typename Record>
using HostLookup = bool (*)(Record*, unsigned, void (*)(Record*, unsigned));

// Makes the lookup of records in mode while the service closes the connection before its reply
// `closes` times, then stops the library: with 1 the request goes once more and is answered,
// with 2 the lookup fails. A queued lookup calls back exactly once either way.
template <typename Record>
void LookupThroughClosedConnections(FakeCloudService& service, LookupMode mode,
                                    const Orvex::ConfigData& config, int closes,
                                    HostLookup<Record> lookup, std::vector<Record>& records) {
    for (int i = 0; i < closes; ++i) service.QueueFault(FakeCloudService::Fault::CloseBeforeReply);
    LookupModeRun run(mode, config);
    run.Lookup(lookup, records.data(), static_cast<unsigned>(records.size()));
    run.Stop();
    EXPECT_EQ(CallbackLog::Instance().Calls(records.data()), mode == LookupMode::Sync ? 0 : 1);
}

// Null records, a count of 0 (with config) and the module off (with off): false each time, no
// callback, nothing sent, and no status of records changed.
template <typename Record>
void ExpectRefusedArguments(const FakeCloudService& service, LookupMode mode,
                            const Orvex::ConfigData& config, const Orvex::ConfigData& off,
                            HostLookup<Record> lookup, std::vector<Record>& records) {
    void (*callback)(Record*, unsigned) =
        mode == LookupMode::Sync ? nullptr : &RecordCallback<Record>;
    std::vector<int32_t> statuses = Statuses(records);
    {
        LookupModeRun run(mode, config);
        EXPECT_FALSE(lookup(nullptr, 1, callback));
        EXPECT_FALSE(lookup(records.data(), 0, callback));
    }
    {
        LookupModeRun run(mode, off);
        EXPECT_FALSE(lookup(records.data(), static_cast<unsigned>(records.size()), callback));
    }
    EXPECT_EQ(Statuses(records), statuses);
    EXPECT_EQ(CallbackLog::Instance().Calls(records.data()), 0);
    EXPECT_EQ(CallbackLog::Instance().Calls(nullptr), 0);
    EXPECT_EQ(service.RequestCount(), 0u);
}

}  // namespace OrvexTest

#endif

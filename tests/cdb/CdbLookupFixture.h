// Shared pieces of the CDB lookup tests: the fake service with its CDB handlers, the settings
// that turn the CDB lookups on, and the library run in the three ways lookups run (the shared
// lookup modes, whose lookups of one record take a callback of it alone).
#ifndef ORVEX_TESTS_CDB_CDBLOOKUPFIXTURE_H
#define ORVEX_TESTS_CDB_CDBLOOKUPFIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/Task.h"
#include "orvex/CdbLookup.h"
#include "tests/support/FakeCdbService.h"
#include "tests/support/LookupCounters.h"
#include "tests/support/LookupModeRun.h"

namespace OrvexTest {

class CdbServiceTest : public ::testing::TestWithParam<LookupMode> {
  protected:
    CdbServiceTest() : m_service(FramedOnly()), m_cdb(m_service) {}
    void SetUp() override {
        CallbackLog::Instance().Clear();
        LookupCounters::Take();
    }
    void TearDown() override { CallbackLog::Instance().Clear(); }

    Orvex::ConfigData Config() const {
        Orvex::ConfigData data = EngineConfig(m_service.address(), m_service.FramedPort());
        data.EnableCDB = 1;
        return data;
    }
    // The settings of a service that refuses connections.
    Orvex::ConfigData RefusedConfig() const {
        Orvex::ConfigData data = Config();
        data.OrvexServer = "127.0.0.1";
        data.OrvexPort = ClosedPort();
        return data;
    }
    std::vector<FakeCloudService::Request> RequestsOf(const std::string& query) const {
        std::vector<FakeCloudService::Request> out;
        for (const FakeCloudService::Request& request : m_service.Requests()) {
            if (request.query == query) out.push_back(request);
        }
        return out;
    }
    // A queued lookup called back exactly once.
    void ExpectOneCallback(const void* request) const {
        if (GetParam() != LookupMode::Sync) {
            EXPECT_EQ(CallbackLog::Instance().Calls(request), 1);
        }
    }

    FakeCloudService m_service;
    FakeCdbService m_cdb;
};

}  // namespace OrvexTest

#endif

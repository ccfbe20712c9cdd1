// Shared set-up of the IP database tests: a fresh database directory in the configuration, and
// IpDb returned to its empty state before and after each test.
#ifndef ORVEX_TESTS_IP_IPDBTESTSUPPORT_H
#define ORVEX_TESTS_IP_IPDBTESTSUPPORT_H

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "core/Configuration.h"
#include "ip/IpClassification.h"
#include "ip/IpDb.h"
#include "orvex/ConfigData.h"
#include "tests/support/IpDbFixture.h"
#include "tests/support/TempDir.h"

namespace Orvex {
inline void PrintTo(const IpClassification& record, std::ostream* out) {
    *out << record.ip << "/" << static_cast<int>(record.prefix) << " mask " << record.threatMask
         << " reputation " << static_cast<int>(record.reputation);
}
}  // namespace Orvex

namespace OrvexTest {

inline Orvex::ConfigData IpTestConfig(const std::string& dbDir) {
    Orvex::ConfigData data;
    data.LogFile = "";
    data.LogLevel = 1;
    data.LocalDatabaseDirectory = dbDir;
    data.CloudLookups = 0;
    data.IpFileMask = 0xffffffffu;  // every type kept
    return data;
}

// A list of the given blocks, sorted and searchable.
inline Orvex::ClassificationList ListOf(const std::vector<IpDbRow>& rows) {
    auto list = std::make_shared<Orvex::IpClassificationList>();
    for (const IpDbRow& row : rows) {
        list->push_back(Orvex::IpClassification(row.ip, static_cast<uint8_t>(row.prefix), row.mask,
                                                static_cast<uint8_t>(row.reputation)));
    }
    list->sort();
    return list;
}

class IpDbTestBase : public ::testing::Test {
  protected:
    void SetUp() override {
        Orvex::Configuration::Instance().SetConfigParams(IpTestConfig(m_dir.path()));
        Orvex::IpDb::Instance().Shutdown();
        Orvex::IpDb::SetClock(nullptr);
    }
    void TearDown() override {
        Orvex::IpDb::Instance().Shutdown();
        Orvex::IpDb::SetClock(nullptr);
        Orvex::Configuration::Instance().SetConfigParams(IpTestConfig(""));
    }

    Orvex::IpDb& Db() { return Orvex::IpDb::Instance(); }

    TempDir m_dir;
};

}  // namespace OrvexTest

#endif

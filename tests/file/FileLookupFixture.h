// Shared pieces of the file lookup tests: the library started for file lookups against the fake
// service in each of the three modes (tests/support/LookupModeRun.h), records made from digests,
// the lookup counters, and the requests the service received.
#ifndef ORVEX_TESTS_FILE_FILELOOKUPFIXTURE_H
#define ORVEX_TESTS_FILE_FILELOOKUPFIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvex/FileLookup.h"
#include "tests/support/FakeFileService.h"
#include "tests/support/LookupCounters.h"
#include "tests/support/LookupModeRun.h"

namespace OrvexTest {

// Settings for file lookups against the service: a 1 MiB file cache, short time-outs. Cloud
// lookups stay off: file lookups ask the service whatever that setting says.
inline Orvex::ConfigData FileConfig(const FakeCloudService& service) {
    Orvex::ConfigData data = EngineConfig(service.address(), service.FramedPort());
    data.EnableMd5 = 1;
    data.CloudLookups = 0;
    data.Md5CacheSizeMBytes = 1;
    return data;
}

inline std::vector<Orvex::Md5FileInformation> FileRecords(const std::vector<std::string>& md5s) {
    std::vector<Orvex::Md5FileInformation> records(md5s.size());
    for (size_t i = 0; i < md5s.size(); ++i) SetText(records[i].md5, md5s[i]);
    return records;
}

// A test against the fake service with its file handler, in each mode.
class FileServiceTest : public ::testing::TestWithParam<LookupMode> {
  protected:
    FileServiceTest() : m_service(FramedOnly()), m_files(m_service) {}
    void SetUp() override { CallbackLog::Instance().Clear(); }
    void TearDown() override { CallbackLog::Instance().Clear(); }

    Orvex::ConfigData Config() const { return FileConfig(m_service); }
    std::vector<FakeCloudService::Request> FileRequests() const {
        std::vector<FakeCloudService::Request> out;
        for (const FakeCloudService::Request& request : m_service.Requests()) {
            if (request.path == "1.0/file" && request.query == "getinfo") out.push_back(request);
        }
        return out;
    }
    // The texts of the "files" of a request.
    static std::vector<std::string> SentFiles(const FakeCloudService::Request& request) {
        std::vector<std::string> out;
        const cJSON* file = nullptr;
        cJSON_ArrayForEach(file, request.Member("files")) {
            out.push_back(cJSON_IsString(file) ? file->valuestring : "(not a string)");
        }
        return out;
    }
    // A queued lookup called back exactly once; a synchronous one never.
    void ExpectOneCallback(const void* records) const {
        EXPECT_EQ(CallbackLog::Instance().Calls(records), GetParam() == LookupMode::Sync ? 0 : 1);
    }

    FakeCloudService m_service;
    FakeFileService m_files;
};

}  // namespace OrvexTest

#endif

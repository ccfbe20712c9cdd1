#include "tests/support/FakeFileService.h"

#include <cjson/cJSON.h>

#include "tests/support/JsonText.h"

namespace OrvexTest {

namespace {

constexpr const char* kFilePath = "1.0/file";

}  // namespace

FakeFileService::FakeFileService(FakeCloudService& service) : m_state(std::make_shared<State>()) {
    std::shared_ptr<State> state = m_state;
    service.On(kFilePath, "getinfo",
               [state](const FakeCloudService::Request& request) { return state->Reply(request); });
}

void FakeFileService::Answer(const std::string& md5, const std::string& getinfo) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->verdicts[md5] = getinfo;
}

void FakeFileService::SetStatus(int status) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->status = status;
}

FakeCloudService::Reply FakeFileService::State::Reply(const FakeCloudService::Request& request) {
    std::lock_guard<std::mutex> lock(mutex);
    std::string results;
    const cJSON* file = nullptr;
    cJSON_ArrayForEach(file, request.Member("files")) {
        if (!cJSON_IsString(file)) continue;
        auto found = verdicts.find(file->valuestring);
        if (found == verdicts.end()) continue;
        if (!results.empty()) results += ",";
        results += "{\"queries\":{\"getinfo\":" + found->second + "}}";
    }
    return "{\"status\":" + std::to_string(status) + ",\"results\":[" + results + "]}";
}

std::string FakeFileService::Verdict(const std::string& md5, const std::string& det,
                                     const std::string& malwaregroup, int64_t detdate,
                                     int64_t fseen, int64_t filesize, int64_t pccount) {
    return "{\"md5\":" + Quoted(md5) + ",\"det\":" + Quoted(det) +
           ",\"malwaregroup\":" + Quoted(malwaregroup) + ",\"detdate\":" + std::to_string(detdate) +
           ",\"fseen\":" + std::to_string(fseen) + ",\"filesize\":" + std::to_string(filesize) +
           ",\"pccount\":" + std::to_string(pccount) + "}";
}

}  // namespace OrvexTest

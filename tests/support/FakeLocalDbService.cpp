#include "tests/support/FakeLocalDbService.h"

#include <cjson/cJSON.h>

#include <chrono>
#include <utility>

namespace OrvexTest {

FakeLocalDbService::FakeLocalDbService(FakeCloudService& service, const std::string& query,
                                       FakeCloudService::Reply reply)
    : m_state(std::make_shared<State>()) {
    m_state->reply = std::move(reply);
    std::shared_ptr<State> state = m_state;
    service.On("1.0/localdb", query, [state](const FakeCloudService::Request& request) {
        return state->Answer(request);
    });
}

FakeLocalDbService::~FakeLocalDbService() {
    Open();
}

FakeCloudService::Reply FakeLocalDbService::State::Answer(
    const FakeCloudService::Request& request) {
    std::vector<std::string> localdbs;
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, request.Member("localdbs")) {
        localdbs.push_back(cJSON_IsString(item) ? item->valuestring : "(not a string)");
    }
    std::unique_lock<std::mutex> lock(mutex);
    requests.push_back(localdbs);
    changed.notify_all();
    changed.wait_for(lock, std::chrono::milliseconds(kGateWaitMs), [&] { return !closed; });
    return reply;
}

cJSON* FakeLocalDbService::FileItem(int order, const std::string& name, const std::string& md5,
                                    const std::string& location) {
    cJSON* item = cJSON_CreateObject();
    cJSON_AddNumberToObject(item, "order", order);
    cJSON_AddStringToObject(item, "name", name.c_str());
    cJSON_AddStringToObject(item, "md5", md5.c_str());
    cJSON_AddStringToObject(item, "location", location.c_str());
    return item;
}

void FakeLocalDbService::SetReply(FakeCloudService::Reply reply) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->reply = std::move(reply);
}

std::vector<std::vector<std::string>> FakeLocalDbService::Requests() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->requests;
}

size_t FakeLocalDbService::Count() const {
    return Requests().size();
}

bool FakeLocalDbService::WaitForCount(size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_state->mutex);
    return m_state->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                     [&] { return m_state->requests.size() >= count; });
}

void FakeLocalDbService::Close() {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->closed = true;
}

void FakeLocalDbService::Open() {
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->closed = false;
    }
    m_state->changed.notify_all();
}

}  // namespace OrvexTest

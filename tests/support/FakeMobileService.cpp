#include "tests/support/FakeMobileService.h"

#include <cjson/cJSON.h>

namespace OrvexTest {

namespace {

constexpr const char* kAppPath = "1.0/app";

std::string Member(const std::string& name, const std::string& tag) {
    return "\"" + name + "\":" + Quoted(name + ":" + tag);
}

}  // namespace

FakeMobileService::FakeMobileService(FakeCloudService& service)
    : m_state(std::make_shared<State>()) {
    std::shared_ptr<State> state = m_state;
    service.On(kAppPath, "getinfo",
               [state](const FakeCloudService::Request& request) { return state->Reply(request); });
}

void FakeMobileService::Answer(const std::string& app, const std::string& getinfo) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->answers[app] = getinfo;
}

void FakeMobileService::SetStatus(int status) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->status = status;
}

FakeCloudService::Reply FakeMobileService::State::Reply(const FakeCloudService::Request& request) {
    std::lock_guard<std::mutex> lock(mutex);
    std::string results;
    const cJSON* app = nullptr;
    cJSON_ArrayForEach(app, request.Member("apps")) {
        if (!cJSON_IsString(app)) continue;
        auto found = answers.find(app->valuestring);
        if (found == answers.end()) continue;
        if (!results.empty()) results += ",";
        results += "{\"app\":" + Quoted(found->first) +
                   ",\"queries\":{\"getinfo\":" + found->second + "}}";
    }
    return "{\"status\":" + std::to_string(status) + ",\"results\":[" + results + "]}";
}

std::string FakeMobileService::TextObject(const std::vector<std::string>& texts) {
    std::string out = "{";
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += ",";
        out += "\"" + std::to_string(i) + "\":" + Quoted(texts[i]);
    }
    return out + "}";
}

std::string FakeMobileService::Android(const std::string& packagename, const std::string& tag) {
    return "{\"packagename\":" + Quoted(packagename) + "," + Member("appname", tag) + "," +
           Member("reputation", tag) + "," + Member("reputationtype", tag) +
           ",\"size\":123456,\"ratingscount\":42,\"customerrating\":4.5,\"price\":0.99"
           ",\"categories\":" +
           TextObject({"Games", "Puzzle"}) + ",\"remarks\":" + TextObject({"remark:" + tag}) +
           ",\"googleplaydata\":{" + Member("applicationtype", tag) + "," +
           Member("category", tag) + "," + Member("downloadcounttext", tag) + "," +
           Member("maturityrating", tag) + "," + Member("timestamp", tag) + "," +
           Member("title", tag) + ",\"rating\":3.25,\"ratingscount\":7}" + ",\"detectioninfo\":{" +
           Member("spycategory", tag) + "," + Member("spydescription", tag) + "," +
           Member("spyname", tag) + "},\"requestedpermissions\":" +
           TextObject({"android.permission.INTERNET", "android.permission.CAMERA"}) + "}";
}

std::string FakeMobileService::Ios(const std::string& appid, const std::string& tag) {
    return "{\"appid\":" + Quoted(appid) + "," + Member("appname", tag) + "," +
           Member("reputation", tag) + "," + Member("lastreleasedate", tag) + "," +
           Member("maturityrating", tag) + "," + Member("timestamp", tag) +
           ",\"size\":-5,\"ratingscount\":3,\"customerrating\":2.5,\"price\":1.5"
           ",\"categories\":" +
           TextObject({"Music"}) + "}";
}

}  // namespace OrvexTest

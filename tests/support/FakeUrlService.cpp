#include "tests/support/FakeUrlService.h"

#include <cjson/cJSON.h>

#include <algorithm>

#include "tests/support/JsonText.h"

namespace OrvexTest {

namespace {

constexpr const char* kUrlPath = "1.0/url";

}  // namespace

FakeUrlService::FakeUrlService(FakeCloudService& service) : m_state(std::make_shared<State>()) {
    std::shared_ptr<State> state = m_state;
    service.On(kUrlPath, "getinfo", [state](const FakeCloudService::Request& request) {
        return state->Answer(request, "getinfo", &State::info);
    });
    service.On(kUrlPath, "getrepinfo", [state](const FakeCloudService::Request& request) {
        return state->Answer(request, "getrepinfo", &State::reputation);
    });
    service.On(kUrlPath, "getwhoisinfo", [state](const FakeCloudService::Request& request) {
        return state->Answer(request, "getwhoisinfo", &State::whois);
    });
    service.On(kUrlPath, "getcatlist",
               [state](const FakeCloudService::Request&) { return state->AnswerCategoryList(); });
}

void FakeUrlService::Add(Table State::*table, const std::string& key, const std::string& answer) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    ((*m_state).*table)[key].push_back(answer);
}

void FakeUrlService::AnswerInfo(const std::string& url, const std::string& getinfo) {
    Add(&State::info, url, getinfo);
}

void FakeUrlService::AnswerReputation(const std::string& url, const std::string& getrepinfo) {
    Add(&State::reputation, url, getrepinfo);
}

void FakeUrlService::AnswerWhois(const std::string& host, const std::string& getwhoisinfo) {
    Add(&State::whois, host, getwhoisinfo);
}

void FakeUrlService::AnswerCategories(const std::string& cats) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->cats = cats;
}

void FakeUrlService::SetStatus(int status) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->status = status;
}

FakeCloudService::Reply FakeUrlService::State::Answer(const FakeCloudService::Request& request,
                                                      const char* query, Table State::*table) {
    std::lock_guard<std::mutex> lock(mutex);
    const Table& answers = this->*table;
    std::string results;
    std::map<std::string, size_t> used;
    const cJSON* urls = request.Member("urls");
    const cJSON* url = nullptr;
    cJSON_ArrayForEach(url, urls) {
        if (!cJSON_IsString(url)) continue;
        auto found = answers.find(url->valuestring);
        if (found == answers.end()) continue;
        size_t& n = used[found->first];
        const std::string& answer = found->second[std::min(n, found->second.size() - 1)];
        ++n;
        if (!results.empty()) results += ",";
        results +=
            "{\"url\":" + Quoted(found->first) + ",\"queries\":{\"" + query + "\":" + answer + "}}";
    }
    return "{\"status\":" + std::to_string(status) + ",\"results\":[" + results + "]}";
}

FakeCloudService::Reply FakeUrlService::State::AnswerCategoryList() {
    std::lock_guard<std::mutex> lock(mutex);
    return "{\"status\":" + std::to_string(status) +
           ",\"results\":[{\"queries\":{\"getcatlist\":{\"cats\":" + cats + "}}}]}";
}

std::string FakeUrlService::Info(const std::vector<std::pair<int, int>>& cats, int reputation,
                                 const std::string& lcp, bool a1cat) {
    std::string text = "{\"cats\":[";
    for (size_t i = 0; i < cats.size(); ++i) {
        if (i > 0) text += ",";
        text += "{\"catid\":" + std::to_string(cats[i].first) +
                ",\"conf\":" + std::to_string(cats[i].second) + "}";
    }
    text += "],\"reputation\":" + std::to_string(reputation);
    if (!lcp.empty()) text += ",\"lcp\":" + Quoted(lcp);
    if (a1cat) text += ",\"a1cat\":1";
    return text + "}";
}

std::string FakeUrlService::Reputation(int reputation, const std::string& country, int popularity,
                                       int age, int threathistory) {
    return "{\"reputation\":" + std::to_string(reputation) + ",\"country\":" + Quoted(country) +
           ",\"popularity\":" + std::to_string(popularity) + ",\"age\":" + std::to_string(age) +
           ",\"threathistory\":" + std::to_string(threathistory) + "}";
}

const std::vector<std::string>& FakeUrlService::WhoisMembers() {
    static const std::vector<std::string> members = {"domainname",
                                                     "audit_auditupdateddate",
                                                     "contactemail",
                                                     "createddate",
                                                     "expiresdate",
                                                     "nameservers",
                                                     "registrarname",
                                                     "standardregcreateddate",
                                                     "standardregexpiresdate",
                                                     "standardregupdateddate",
                                                     "registrant_city",
                                                     "registrant_country",
                                                     "registrant_email",
                                                     "registrant_name",
                                                     "registrant_organization",
                                                     "registrant_postalcode",
                                                     "registrant_state",
                                                     "registrant_street1",
                                                     "registrant_telephone"};
    return members;
}

std::string FakeUrlService::Whois(const std::string& tag) {
    std::string text = "{\"errorcode\":0,\"errormsg\":\"\"";
    for (const std::string& member : WhoisMembers()) {
        text += ",\"" + member + "\":" + Quoted(member + ":" + tag);
    }
    return text + "}";
}

std::string FakeUrlService::Category(int id, const std::string& name, const std::string& group) {
    return "{\"catid\":" + std::to_string(id) + ",\"catname\":" + Quoted(name) +
           ",\"catgroup\":" + Quoted(group) + "}";
}

}  // namespace OrvexTest

#include "tests/support/FakeUrlService.h"

#include <cjson/cJSON.h>

namespace OrvexTest {

namespace {

constexpr const char* kUrlPath = "1.0/url";

std::string Quoted(const std::string& text) {
    cJSON* item = cJSON_CreateString(text.c_str());
    char* printed = cJSON_PrintUnformatted(item);
    std::string out = printed;
    cJSON_free(printed);
    cJSON_Delete(item);
    return out;
}

}  // namespace

FakeUrlService::FakeUrlService(FakeCloudService& service) {
    service.On(kUrlPath, "getinfo", [this](const FakeCloudService::Request& request) {
        return Answer(request, "getinfo", m_info);
    });
    service.On(kUrlPath, "getrepinfo", [this](const FakeCloudService::Request& request) {
        return Answer(request, "getrepinfo", m_reputation);
    });
    service.On(kUrlPath, "getwhoisinfo", [this](const FakeCloudService::Request& request) {
        return Answer(request, "getwhoisinfo", m_whois);
    });
    service.On(kUrlPath, "getcatlist",
               [this](const FakeCloudService::Request&) { return AnswerCategoryList(); });
}

void FakeUrlService::AnswerInfo(const std::string& url, const std::string& getinfo) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_info[url].push_back(getinfo);
}

void FakeUrlService::AnswerReputation(const std::string& url, const std::string& getrepinfo) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reputation[url].push_back(getrepinfo);
}

void FakeUrlService::AnswerWhois(const std::string& host, const std::string& getwhoisinfo) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_whois[host].push_back(getwhoisinfo);
}

void FakeUrlService::AnswerCategories(const std::string& cats) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cats = cats;
}

void FakeUrlService::SetStatus(int status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_status = status;
}

FakeCloudService::Reply FakeUrlService::Answer(const FakeCloudService::Request& request,
                                               const char* query, Table& table) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string results;
    std::map<std::string, size_t> used;
    const cJSON* urls = request.Member("urls");
    const cJSON* url = nullptr;
    cJSON_ArrayForEach(url, urls) {
        if (!cJSON_IsString(url)) continue;
        auto found = table.find(url->valuestring);
        if (found == table.end()) continue;
        size_t& n = used[found->first];
        const std::string& answer = found->second[std::min(n, found->second.size() - 1)];
        ++n;
        if (!results.empty()) results += ",";
        results +=
            "{\"url\":" + Quoted(found->first) + ",\"queries\":{\"" + query + "\":" + answer + "}}";
    }
    return "{\"status\":" + std::to_string(m_status) + ",\"results\":[" + results + "]}";
}

FakeCloudService::Reply FakeUrlService::AnswerCategoryList() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return "{\"status\":" + std::to_string(m_status) +
           ",\"results\":[{\"queries\":{\"getcatlist\":{\"cats\":" + m_cats + "}}}]}";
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

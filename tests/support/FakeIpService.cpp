#include "tests/support/FakeIpService.h"

#include <arpa/inet.h>
#include <cjson/cJSON.h>

#include <cmath>
#include <stdexcept>

#include "tests/support/JsonText.h"

namespace OrvexTest {

namespace {

constexpr const char* kIpPath = "1.0/ip";

}  // namespace

FakeIpService::FakeIpService(FakeCloudService& service) : m_state(std::make_shared<State>()) {
    std::shared_ptr<State> state = m_state;
    service.On(kIpPath, "getinfo", [state](const FakeCloudService::Request& request) {
        return state->Answer(request, "getinfo", &State::info);
    });
    service.On(kIpPath, "getgeoinfo", [state](const FakeCloudService::Request& request) {
        return state->Answer(request, "getgeoinfo", &State::geo);
    });
    service.On(kIpPath, "getthreatlist",
               [state](const FakeCloudService::Request&) { return state->AnswerThreatList(); });
}

uint32_t FakeIpService::Number(const std::string& address) {
    in_addr parsed{};
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) {
        throw std::invalid_argument("not an address: " + address);
    }
    return ntohl(parsed.s_addr);
}

void FakeIpService::Add(Table State::*table, const std::string& address,
                        const std::string& answer) {
    const uint32_t number = Number(address);
    std::lock_guard<std::mutex> lock(m_state->mutex);
    ((*m_state).*table)[number] = answer;
}

void FakeIpService::AnswerInfo(const std::string& address, const std::string& getinfo) {
    Add(&State::info, address, getinfo);
}

void FakeIpService::AnswerGeo(const std::string& address, const std::string& getgeoinfo) {
    Add(&State::geo, address, getgeoinfo);
}

void FakeIpService::AnswerThreats(const std::string& threats) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->threats = threats;
}

void FakeIpService::SetStatus(int status) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->status = status;
}

FakeCloudService::Reply FakeIpService::State::Answer(const FakeCloudService::Request& request,
                                                     const char* query, Table State::*table) {
    std::lock_guard<std::mutex> lock(mutex);
    const Table& answers = this->*table;
    std::string results;
    const cJSON* ip = nullptr;
    cJSON_ArrayForEach(ip, request.Member("ips")) {
        // Addresses travel as numbers; anything else has no answer.
        if (!cJSON_IsNumber(ip) || ip->valuedouble < 0 || ip->valuedouble > 4294967295.0 ||
            std::floor(ip->valuedouble) != ip->valuedouble) {
            continue;
        }
        const uint32_t number = static_cast<uint32_t>(ip->valuedouble);
        auto found = answers.find(number);
        if (found == answers.end()) continue;
        if (!results.empty()) results += ",";
        results += "{\"ip\":\"" + std::to_string(number) + "\",\"queries\":{\"" + query +
                   "\":" + found->second + "}}";
    }
    return "{\"status\":" + std::to_string(status) + ",\"results\":[" + results + "]}";
}

FakeCloudService::Reply FakeIpService::State::AnswerThreatList() {
    std::lock_guard<std::mutex> lock(mutex);
    return "{\"status\":" + std::to_string(status) +
           ",\"results\":[{\"queries\":{\"threats\":" + threats + "}}]}";
}

std::string FakeIpService::Threat(uint64_t mask, int reputation, int threatCount,
                                  const std::string& domain, const std::string& domainAge,
                                  int64_t firstRelease, int64_t lastRelease,
                                  int64_t currentRelease) {
    return "{\"ip_status\":1,\"threat_mask\":" + std::to_string(mask) +
           ",\"reputation\":" + std::to_string(reputation) +
           ",\"threat_count\":" + std::to_string(threatCount) + ",\"domain\":" + Quoted(domain) +
           ",\"domain_age\":" + Quoted(domainAge) +
           ",\"first_release_date\":" + std::to_string(firstRelease) +
           ",\"last_release_date\":" + std::to_string(lastRelease) +
           ",\"current_release_date\":" + std::to_string(currentRelease) + "}";
}

std::string FakeIpService::Clean(int reputation) {
    return "{\"ip_status\":0,\"reputation\":" + std::to_string(reputation) + "}";
}

const std::vector<std::string>& FakeIpService::GeoMembers() {
    static const std::vector<std::string> members = {
        "country",   "region",       "state",   "city", "latitude",
        "longitude", "organization", "carrier", "tld",  "sld"};
    return members;
}

std::string FakeIpService::Geo(const std::string& tag, const char* asn) {
    std::string text = "{";
    for (const std::string& member : GeoMembers()) {
        if (text.size() > 1) text += ",";
        text += "\"" + member + "\":" + Quoted(member + ":" + tag);
    }
    if (asn) text += ",\"asn\":" + Quoted(asn);
    return text + "}";
}

std::string FakeIpService::ThreatType(int bit, const std::string& category) {
    return "{\"bit\":" + std::to_string(bit) + ",\"category\":" + Quoted(category) + "}";
}

}  // namespace OrvexTest

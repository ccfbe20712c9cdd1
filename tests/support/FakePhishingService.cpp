#include "tests/support/FakePhishingService.h"

#include <cjson/cJSON.h>

#include "tests/support/JsonText.h"

namespace OrvexTest {

namespace {

constexpr const char* kUrlPath = "1.0/url";
constexpr int kUnknownTicketStatus = 400;
constexpr int kNotReadyStatus = 202;

std::string AnswerText(int score, const std::string& target) {
    return "{\"score\":" + std::to_string(score) + ",\"target\":" + Quoted(target) + "}";
}

// The string items of the request's "urls", in order.
std::vector<std::string> UrlsOf(const FakeCloudService::Request& request) {
    std::vector<std::string> urls;
    const cJSON* url = nullptr;
    cJSON_ArrayForEach(url, request.Member("urls")) {
        if (cJSON_IsString(url)) urls.push_back(url->valuestring);
    }
    return urls;
}

}  // namespace

FakePhishingService::FakePhishingService(FakeCloudService& service)
    : m_state(std::make_shared<State>()) {
    std::shared_ptr<State> state = m_state;
    service.On(kUrlPath, "getphishscore",
               [state](const FakeCloudService::Request& request) { return state->Score(request); });
    service.On(kUrlPath, "submitphishquery", [state](const FakeCloudService::Request& request) {
        return state->Submit(request);
    });
    service.On(kUrlPath, "getphishqueryresponse",
               [state](const FakeCloudService::Request& request) { return state->Poll(request); });
}

void FakePhishingService::AnswerScore(const std::string& url, int score,
                                      const std::string& target) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->scores[url] = Answer{score, target};
}

void FakePhishingService::KnowSubmitted(const std::string& url, int score,
                                        const std::string& target) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->known[url] = Answer{score, target};
}

void FakePhishingService::AnswerExamined(const std::string& url, int score,
                                         const std::string& target) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->examined[url] = Answer{score, target};
}

void FakePhishingService::SetPollsBeforeReady(int polls) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->pollsBeforeReady = polls;
}

void FakePhishingService::SetStatus(const std::string& query, int status) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->statuses[query] = status;
}

std::vector<std::string> FakePhishingService::Tickets() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->ticketOrder;
}

int FakePhishingService::Polls(const std::string& ticket) const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    auto found = m_state->tickets.find(ticket);
    return found == m_state->tickets.end() ? 0 : found->second.polls;
}

std::string FakePhishingService::ScoredItem(const std::string& url, int score,
                                            const std::string& target) {
    return "{\"url\":" + Quoted(url) +
           ",\"queries\":{\"getphishscore\":" + AnswerText(score, target) + "}}";
}

std::string FakePhishingService::Reply(int status, const std::vector<std::string>& items) {
    std::string text = "{\"status\":" + std::to_string(status) + ",\"results\":[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += ",";
        text += items[i];
    }
    return text + "]}";
}

int FakePhishingService::State::StatusOf(const std::string& query) const {
    auto found = statuses.find(query);
    return found == statuses.end() ? 200 : found->second;
}

FakeCloudService::Reply FakePhishingService::State::Score(
    const FakeCloudService::Request& request) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> items;
    for (const std::string& url : UrlsOf(request)) {
        auto found = scores.find(url);
        if (found != scores.end()) {
            items.push_back(ScoredItem(url, found->second.score, found->second.target));
        }
    }
    return Reply(StatusOf("getphishscore"), items);
}

FakeCloudService::Reply FakePhishingService::State::Submit(
    const FakeCloudService::Request& request) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> items;
    Ticket ticket;
    for (const std::string& url : UrlsOf(request)) {
        auto found = known.find(url);
        if (found == known.end()) {
            ticket.urls.push_back(url);
        } else {
            items.push_back(ScoredItem(url, found->second.score, found->second.target));
        }
    }
    if (!ticket.urls.empty()) {
        const std::string name = "ticket-" + std::to_string(ticketOrder.size() + 1);
        ticketOrder.push_back(name);
        tickets[name] = ticket;
        items.push_back("{\"queries\":{\"submitphishquery\":{\"phishrequestticket\":" +
                        Quoted(name) + ",\"score\":0,\"target\":\"\"}}}");
    }
    return Reply(StatusOf("submitphishquery"), items);
}

FakeCloudService::Reply FakePhishingService::State::Poll(const FakeCloudService::Request& request) {
    std::lock_guard<std::mutex> lock(mutex);
    auto found = tickets.find(request.StringMember("phishrequestticket"));
    if (found == tickets.end()) {
        return "{\"status\":" + std::to_string(kUnknownTicketStatus) +
               ",\"statusdescription\":\"unknown ticket\"}";
    }
    Ticket& ticket = found->second;
    if (ticket.polls++ < pollsBeforeReady) return Reply(kNotReadyStatus, {});
    std::vector<std::string> items;
    for (const std::string& url : ticket.urls) {
        auto answer = examined.find(url);
        if (answer != examined.end()) {
            items.push_back(ScoredItem(url, answer->second.score, answer->second.target));
        }
    }
    return Reply(StatusOf("getphishqueryresponse"), items);
}

}  // namespace OrvexTest

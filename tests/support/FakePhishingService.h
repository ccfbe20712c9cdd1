// The phishing queries of the fake cloud service on "1.0/url": "getphishscore" answers the URLs it
// has a score for; "submitphishquery" answers the URLs it already knows and gives one request
// ticket for the others; "getphishqueryresponse" answers status 202 for a ticket's first polls
// (as many as the test chooses) and then the examined URLs of that ticket. Owned by the test next
// to its FakeCloudService, which it must not outlive; every method is safe from any thread.
#ifndef ORVEX_TESTS_SUPPORT_FAKEPHISHINGSERVICE_H
#define ORVEX_TESTS_SUPPORT_FAKEPHISHINGSERVICE_H

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/FakeCloudService.h"

namespace OrvexTest {

class FakePhishingService {
  public:
    struct Answer {
        int score = 0;
        std::string target;
    };

    explicit FakePhishingService(FakeCloudService& service);
    FakePhishingService(const FakePhishingService&) = delete;
    FakePhishingService& operator=(const FakePhishingService&) = delete;

    // What "getphishscore" answers for a URL.
    void AnswerScore(const std::string& url, int score, const std::string& target = "");
    // A URL that "submitphishquery" answers at once, with an item naming it.
    void KnowSubmitted(const std::string& url, int score, const std::string& target = "");
    // What a ready poll answers for a URL of its ticket; URLs without one get no item.
    void AnswerExamined(const std::string& url, int score, const std::string& target = "");
    // Polls of each ticket answered 202 before it is ready (0 at start: the first is).
    void SetPollsBeforeReady(int polls);
    // The "status" of every reply of one query (200 at start), for a failing service.
    void SetStatus(const std::string& query, int status);

    // The tickets given out so far, in order ("ticket-1", "ticket-2", ...).
    std::vector<std::string> Tickets() const;
    // Polls made with a ticket, ready or not; polls with a ticket never given get status 400.
    int Polls(const std::string& ticket) const;

    // {"url": url, "queries": {"getphishscore": {"score": score, "target": target}}}.
    static std::string ScoredItem(const std::string& url, int score, const std::string& target);
    // {"status": status, "results": [items]}.
    static std::string Reply(int status, const std::vector<std::string>& items);

  private:
    struct Ticket {
        std::vector<std::string> urls;
        int polls = 0;
    };

    // Shared with the service's handlers, which may still run on its connection threads after
    // this object is gone (the service stops them only in its own destructor).
    struct State {
        int StatusOf(const std::string& query) const;  // REQUIRES: mutex held
        FakeCloudService::Reply Score(const FakeCloudService::Request& request);
        FakeCloudService::Reply Submit(const FakeCloudService::Request& request);
        FakeCloudService::Reply Poll(const FakeCloudService::Request& request);

        mutable std::mutex mutex;
        std::map<std::string, Answer> scores;    // REQUIRES: mutex held
        std::map<std::string, Answer> known;     // REQUIRES: mutex held
        std::map<std::string, Answer> examined;  // REQUIRES: mutex held
        std::map<std::string, int> statuses;     // REQUIRES: mutex held
        std::vector<std::string> ticketOrder;    // REQUIRES: mutex held
        std::map<std::string, Ticket> tickets;   // REQUIRES: mutex held
        int pollsBeforeReady = 0;                // REQUIRES: mutex held
    };

    std::shared_ptr<State> m_state;
};

}  // namespace OrvexTest

#endif

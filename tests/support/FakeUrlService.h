// The URL queries of the fake cloud service: "getinfo", "getrepinfo", "getwhoisinfo" and
// "getcatlist" on "1.0/url", answered from tables the test fills. Each URL (or host, for WHOIS)
// of a request that has an answer gets one result, in request order; the others get none. Answers
// are JSON texts, so a test can also hand out malformed ones. Owned by the test next to its
// FakeCloudService, which it must not outlive; every method is safe from any thread.
#ifndef ORVEX_TESTS_SUPPORT_FAKEURLSERVICE_H
#define ORVEX_TESTS_SUPPORT_FAKEURLSERVICE_H

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/FakeCloudService.h"

namespace OrvexTest {

class FakeUrlService {
  public:
    explicit FakeUrlService(FakeCloudService& service);
    FakeUrlService(const FakeUrlService&) = delete;
    FakeUrlService& operator=(const FakeUrlService&) = delete;

    // The object under "queries"."<query>" of the result for a URL or host.
    void AnswerInfo(const std::string& url, const std::string& getinfo);
    void AnswerReputation(const std::string& url, const std::string& getrepinfo);
    void AnswerWhois(const std::string& host, const std::string& getwhoisinfo);
    // The "cats" member of the category list.
    void AnswerCategories(const std::string& cats);
    // The "status" of every reply (200 at start).
    void SetStatus(int status);

    // A "getinfo" object: categories as (id, confidence) pairs, the reputation, an "lcp" when
    // not empty and "a1cat" 1 when set.
    static std::string Info(const std::vector<std::pair<int, int>>& cats, int reputation,
                            const std::string& lcp = "", bool a1cat = false);
    static std::string Reputation(int reputation, const std::string& country, int popularity,
                                  int age, int threathistory);
    // A complete "getwhoisinfo" object with "errorcode" 0; every text is "<member>:<tag>".
    static std::string Whois(const std::string& tag);
    // The texts of a complete WHOIS record, in reading order.
    static const std::vector<std::string>& WhoisMembers();
    // One "cats" element.
    static std::string Category(int id, const std::string& name, const std::string& group);

  private:
    using Table = std::map<std::string, std::vector<std::string>>;

    // Shared with the service's handlers, which may still run on its connection threads after
    // this object is gone (the service stops them only in its own destructor).
    struct State {
        FakeCloudService::Reply Answer(const FakeCloudService::Request& request, const char* query,
                                       Table State::*table);
        FakeCloudService::Reply AnswerCategoryList();

        std::mutex mutex;
        // Answers by URL or host; a later answer for the same key is used for its second
        // occurrence in a request.
        Table info;               // REQUIRES: mutex held
        Table reputation;         // REQUIRES: mutex held
        Table whois;              // REQUIRES: mutex held
        std::string cats = "[]";  // REQUIRES: mutex held
        int status = 200;         // REQUIRES: mutex held
    };

    void Add(Table State::*table, const std::string& key, const std::string& answer);

    std::shared_ptr<State> m_state;
};

}  // namespace OrvexTest

#endif

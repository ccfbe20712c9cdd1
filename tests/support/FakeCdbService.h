// The CDB queries of the fake cloud service: the four statistics and four connection queries on
// "1.0/cdb", answered from a table the test fills by query name and item. A request whose item
// has an answer gets one result, {"cdb": the item (or the echo the test set), "queries": {name:
// answer}}; any other gets "results":[]. Answers are JSON texts, so a test can also hand out
// malformed ones. Owned by the test next to its FakeCloudService, which it must not outlive;
// every method is safe from any thread.
#ifndef ORVEX_TESTS_SUPPORT_FAKECDBSERVICE_H
#define ORVEX_TESTS_SUPPORT_FAKECDBSERVICE_H

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/FakeCloudService.h"

namespace OrvexTest {

class FakeCdbService {
  public:
    static constexpr const char* kPath = "1.0/cdb";

    explicit FakeCdbService(FakeCloudService& service);
    FakeCdbService(const FakeCdbService&) = delete;
    FakeCdbService& operator=(const FakeCdbService&) = delete;

    // The object under "queries"."<query>" of the result for an item.
    void Answer(const std::string& query, const std::string& item, const std::string& answer);
    // The "cdb" of the result for an item: this text instead of the item, or, with nullopt, no
    // "cdb" member at all.
    void Echo(const std::string& item, std::optional<std::string> echo);
    // The "status" of every reply (200 at start).
    void SetStatus(int status);

    // The eight query names, statistics first.
    static const std::vector<std::string>& Queries();
    // The item a request asks about: the text in "cdbs" (statistics) or the "item" of the
    // object there (connections); empty when there is none.
    static std::string ItemOf(const FakeCloudService::Request& request);
    // A statistics answer: "errorcode" 0, then the members given as (name, JSON text) pairs.
    static std::string Stats(const std::vector<std::pair<std::string, std::string>>& members);
    // A connection answer: "errorcode" 0, "section", and "threat_levels" holding each level's
    // items, each item {"info": text} (or the text as it is when raw is set).
    static std::string Connections(const std::string& section,
                                   const std::vector<std::vector<std::string>>& levels,
                                   bool raw = false);
    // A JSON array of numbers.
    static std::string Counts(const std::vector<long long>& counts);
    // {"location": location, "threat_level_stats": counts}.
    static std::string Location(const std::string& location, const std::vector<long long>& counts);
    static std::string Quoted(const std::string& text);

  private:
    struct State {
        FakeCloudService::Reply Reply(const FakeCloudService::Request& request);

        std::mutex mutex;
        std::map<std::pair<std::string, std::string>, std::string> answers;  // REQUIRES: mutex
        std::map<std::string, std::optional<std::string>> echoes;            // REQUIRES: mutex
        int status = 200;                                                    // REQUIRES: mutex
    };

    // Shared with the service's handlers, which may still run on its connection threads after
    // this object is gone.
    std::shared_ptr<State> m_state;
};

}  // namespace OrvexTest

#endif

// The app query of the fake cloud service: "getinfo" on "1.0/app", answered from a table of
// answers by the request text ("<id>,android" or "<id>,ios") that the test fills. Each text of a
// request's "apps" that has an answer gets one element {"app": text, "queries":{"getinfo":
// answer}}, in request order; the others get none. Answers are JSON texts, so a test can also
// hand out odd ones. Owned by the test next to its FakeCloudService, which it must not outlive;
// every method is safe from any thread.
#ifndef ORVEX_TESTS_SUPPORT_FAKEMOBILESERVICE_H
#define ORVEX_TESTS_SUPPORT_FAKEMOBILESERVICE_H

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/FakeCloudService.h"
#include "tests/support/JsonText.h"

namespace OrvexTest {

class FakeMobileService {
  public:
    explicit FakeMobileService(FakeCloudService& service);
    FakeMobileService(const FakeMobileService&) = delete;
    FakeMobileService& operator=(const FakeMobileService&) = delete;

    // The "getinfo" object for a request text, as it is sent.
    void Answer(const std::string& app, const std::string& getinfo);
    // The "status" of every reply (200 at start).
    void SetStatus(int status);

    // An Android answer: "packagename", "appname", "reputation", "reputationtype", "size",
    // "ratingscount", "customerrating", "price", "categories" and "remarks" (objects of texts),
    // "googleplaydata", "detectioninfo" and "requestedpermissions"; every text is
    // "<member>:<tag>", the numbers are given.
    static std::string Android(const std::string& packagename, const std::string& tag);
    // An iOS answer: "appid", "appname", "reputation", "lastreleasedate", "maturityrating",
    // "timestamp", "size", "ratingscount", "customerrating", "price", "categories".
    static std::string Ios(const std::string& appid, const std::string& tag);
    // {"0": text, "1": text, ...}
    static std::string TextObject(const std::vector<std::string>& texts);

  private:
    // Shared with the service's handler, which may still run on a connection thread after this
    // object is gone (the service stops them only in its own destructor).
    struct State {
        FakeCloudService::Reply Reply(const FakeCloudService::Request& request);

        std::mutex mutex;
        std::map<std::string, std::string> answers;  // REQUIRES: mutex held
        int status = 200;                            // REQUIRES: mutex held
    };

    std::shared_ptr<State> m_state;
};

}  // namespace OrvexTest

#endif

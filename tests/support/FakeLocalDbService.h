// One database update query of the fake cloud service on "1.0/localdb" ("geturlfile",
// "getipfile"): answers every request with the reply the test set last, records each request's
// "localdbs" strings, and holds replies back while its gate is closed (up to kGateWaitMs).
// Owned by the test next to its FakeCloudService; every method is safe from any thread.
#ifndef ORVEX_TESTS_SUPPORT_FAKELOCALDBSERVICE_H
#define ORVEX_TESTS_SUPPORT_FAKELOCALDBSERVICE_H

#include <cjson/cJSON.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/FakeCloudService.h"

namespace OrvexTest {

class FakeLocalDbService {
  public:
    static constexpr int kGateWaitMs = 10000;

    FakeLocalDbService(FakeCloudService& service, const std::string& query,
                       FakeCloudService::Reply reply);
    // Opens the gate, so that no handler still waits on it.
    ~FakeLocalDbService();
    FakeLocalDbService(const FakeLocalDbService&) = delete;
    FakeLocalDbService& operator=(const FakeLocalDbService&) = delete;

    void SetReply(FakeCloudService::Reply reply);
    // One item of a "files" array: {"order", "name", "md5", "location"}.
    static cJSON* FileItem(int order, const std::string& name, const std::string& md5,
                           const std::string& location);
    // The "localdbs" strings of every request so far, in arrival order.
    std::vector<std::vector<std::string>> Requests() const;
    size_t Count() const;
    bool WaitForCount(size_t count, int timeoutMs = kGateWaitMs) const;
    // While closed, every reply waits until the gate opens.
    void Close();
    void Open();

  private:
    // Shared with the handler, which may still run on a connection thread of the service.
    struct State {
        FakeCloudService::Reply Answer(const FakeCloudService::Request& request);

        mutable std::mutex mutex;
        mutable std::condition_variable changed;
        FakeCloudService::Reply reply;                   // REQUIRES: mutex held
        std::vector<std::vector<std::string>> requests;  // REQUIRES: mutex held
        bool closed = false;                             // REQUIRES: mutex held
    };

    std::shared_ptr<State> m_state;
};

}  // namespace OrvexTest

#endif

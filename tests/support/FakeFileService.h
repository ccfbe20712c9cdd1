// The file query of the fake cloud service: "getinfo" on "1.0/file", answered from a table of
// verdicts by digest that the test fills. Each digest of a request's "files" that has a verdict
// gets one element {"queries":{"getinfo": verdict}}, in request order; the others get none.
// Verdicts are JSON texts, so a test can also hand out odd ones. Owned by the test next to its
// FakeCloudService, which it must not outlive; every method is safe from any thread.
#ifndef ORVEX_TESTS_SUPPORT_FAKEFILESERVICE_H
#define ORVEX_TESTS_SUPPORT_FAKEFILESERVICE_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "tests/support/FakeCloudService.h"
#include "tests/support/JsonText.h"

namespace OrvexTest {

class FakeFileService {
  public:
    explicit FakeFileService(FakeCloudService& service);
    FakeFileService(const FakeFileService&) = delete;
    FakeFileService& operator=(const FakeFileService&) = delete;

    // The "getinfo" object for a digest, as it is sent.
    void Answer(const std::string& md5, const std::string& getinfo);
    // The "status" of every reply (200 at start).
    void SetStatus(int status);

    // A complete "getinfo" object: "md5", "det", "malwaregroup", "detdate", "fseen", "filesize"
    // and "pccount".
    static std::string Verdict(const std::string& md5, const std::string& det,
                               const std::string& malwaregroup, int64_t detdate, int64_t fseen,
                               int64_t filesize, int64_t pccount);

  private:
    // Shared with the service's handler, which may still run on a connection thread after this
    // object is gone (the service stops them only in its own destructor).
    struct State {
        FakeCloudService::Reply Reply(const FakeCloudService::Request& request);

        std::mutex mutex;
        std::map<std::string, std::string> verdicts;  // REQUIRES: mutex held
        int status = 200;                             // REQUIRES: mutex held
    };

    std::shared_ptr<State> m_state;
};

}  // namespace OrvexTest

#endif

// The "getipfile" query of the fake cloud service ("1.0/localdb"): answers with the result
// elements the test set last (one per threat type, each with its files and RTU items), records
// each request's "localdbs", and holds replies back while its gate is closed. Owned by the test
// next to its FakeCloudService; every method is safe from any thread.
#ifndef ORVEX_TESTS_SUPPORT_FAKEIPUPDATESERVICE_H
#define ORVEX_TESTS_SUPPORT_FAKEIPUPDATESERVICE_H

#include <cjson/cJSON.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/FakeCloudService.h"
#include "tests/support/FakeLocalDbService.h"

namespace OrvexTest {

// One item of a "files" or "ip_updates" array.
struct IpUpdateItem {
    std::string name;
    std::string md5;
    std::string location;
    int order = 0;
};

// One element of "results": {"localdb": localdb, "queries": {"getipfile": {...}}}. Unset
// members are left out.
struct IpUpdateElement {
    std::optional<std::string> localdb;
    std::vector<IpUpdateItem> files;  // no "files" member when empty
    std::vector<IpUpdateItem> rtus;   // no "ip_updates" member when empty
    std::optional<int> newMajor;
    std::optional<int> newMinor;
    std::optional<int> fileStatus;
    std::optional<int> updateStatus;
};

class FakeIpUpdateService : public FakeLocalDbService {
  public:
    explicit FakeIpUpdateService(FakeCloudService& service);

    void Set(const std::vector<IpUpdateElement>& elements) { SetReply(GetIpFileReply(elements)); }

    // {"status":200,"results":[element...]}
    static cJSON* GetIpFileReply(const std::vector<IpUpdateElement>& elements);
};

}  // namespace OrvexTest

#endif

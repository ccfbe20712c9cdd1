// The IP queries of the fake cloud service: "getinfo", "getgeoinfo" and "getthreatlist" on
// "1.0/ip", answered from tables the test fills. Each address of a request's "ips" (numbers)
// that has an answer gets one result, in request order, naming the address as decimal text; the
// others get none. Answers are JSON texts, so a test can also hand out malformed ones. Owned by
// the test next to its FakeCloudService, which it must not outlive; every method is safe from
// any thread.
#ifndef ORVEX_TESTS_SUPPORT_FAKEIPSERVICE_H
#define ORVEX_TESTS_SUPPORT_FAKEIPSERVICE_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/FakeCloudService.h"

namespace OrvexTest {

class FakeIpService {
  public:
    explicit FakeIpService(FakeCloudService& service);
    FakeIpService(const FakeIpService&) = delete;
    FakeIpService& operator=(const FakeIpService&) = delete;

    // The object under "queries"."<query>" of the result for a dotted address.
    void AnswerInfo(const std::string& address, const std::string& getinfo);
    void AnswerGeo(const std::string& address, const std::string& getgeoinfo);
    // The "threats" member of the threat list (a JSON text).
    void AnswerThreats(const std::string& threats);
    // The "status" of every reply (200 at start).
    void SetStatus(int status);

    // A "getinfo" object of a known threat ("ip_status" 1); the mask is written as given, so a
    // test can send values beyond 32 bits.
    static std::string Threat(uint64_t mask, int reputation, int threatCount,
                              const std::string& domain, const std::string& domainAge,
                              int64_t firstRelease, int64_t lastRelease, int64_t currentRelease);
    // A "getinfo" object of an address that is no known threat ("ip_status" 0).
    static std::string Clean(int reputation);
    // A complete "getgeoinfo" object whose ten texts are "<member>:<tag>", with "asn" as given
    // (left out when asn is null).
    static std::string Geo(const std::string& tag, const char* asn);
    // The geolocation texts, in the order of the record's fields.
    static const std::vector<std::string>& GeoMembers();
    // One "threats" element.
    static std::string ThreatType(int bit, const std::string& category);
    // The number of a dotted address, in host order.
    static uint32_t Number(const std::string& address);

  private:
    using Table = std::map<uint32_t, std::string>;

    // Shared with the service's handlers, which may still run on its connection threads after
    // this object is gone (the service stops them only in its own destructor).
    struct State {
        FakeCloudService::Reply Answer(const FakeCloudService::Request& request, const char* query,
                                       Table State::*table);
        FakeCloudService::Reply AnswerThreatList();

        std::mutex mutex;
        Table info;                  // REQUIRES: mutex held
        Table geo;                   // REQUIRES: mutex held
        std::string threats = "[]";  // REQUIRES: mutex held
        int status = 200;            // REQUIRES: mutex held
    };

    void Add(Table State::*table, const std::string& address, const std::string& answer);

    std::shared_ptr<State> m_state;
};

}  // namespace OrvexTest

#endif

// The four statistics queries on "1.0/cdb", one per request record: the kinds differ only in the
// query name, the item sent and the one named in the log, the parser and the count arrays read
// (CdbStatsKind below). A member of its CdbStatsTask, used by the task's one thread.
#ifndef ORVEX_CDB_CDBSTATSQUERY_H
#define ORVEX_CDB_CDBSTATSQUERY_H

#include <string>

#include "cdb/CdbQuery.h"
#include "orvex/CdbLookup.h"

namespace Orvex {

// A count array of a request and the reply member it is read from.
template <typename Request>
struct CdbCountArray {
    const char* key;
    uint32_t (Request::*counts)[kCdbThreatLevels];
};

template <typename Request>
struct CdbStatsKind;

template <>
struct CdbStatsKind<CdbUrlStatsRequest> {
    using Request = CdbUrlStatsRequest;
    static constexpr const char* kQueryName = "geturlstats";
    // The host of the URL, written by the exported function; the log names the URL.
    static const std::string& Sent(const Request& request) { return request.host; }
    static const char* Logged(const Request& request) { return request.url; }
    static constexpr bool (*kParse)(const cJSON*, CdbUrlInfo&) = &CdbQuery::ParseUrlInfo;
    static constexpr CdbCountArray<Request> kCounts[] = {
        {"virtuallyhosted", &Request::virtuallyhosted},
        {"outlink", &Request::outlink},
        {"domain", &Request::domain},
        {"file", &Request::file},
        {"app", &Request::app}};
};

template <>
struct CdbStatsKind<CdbIpStatsRequest> {
    using Request = CdbIpStatsRequest;
    static constexpr const char* kQueryName = "getipstats";
    static std::string Sent(const Request& request) { return request.ip; }
    static const char* Logged(const Request& request) { return request.ip; }
    static constexpr bool (*kParse)(const cJSON*, CdbIpInfo&) = &CdbQuery::ParseIpInfo;
    static constexpr CdbCountArray<Request> kCounts[] = {
        {"virtuallyhosted", &Request::virtuallyhosted},
        {"app", &Request::app},
        {"ip_classC", &Request::ip_classC}};
};

template <>
struct CdbStatsKind<CdbAppStatsRequest> {
    using Request = CdbAppStatsRequest;
    static constexpr const char* kQueryName = "getappstats";
    static const std::string& Sent(const Request& request) { return request.item; }
    static const char* Logged(const Request& request) { return request.item.c_str(); }
    static constexpr bool (*kParse)(const cJSON*, CdbAppInfo&) = &CdbQuery::ParseAppInfo;
    static constexpr CdbCountArray<Request> kCounts[] = {{"domain", &Request::domain},
                                                         {"ip_classC", &Request::ip_classC}};
};

template <>
struct CdbStatsKind<CdbFileStatsRequest> {
    using Request = CdbFileStatsRequest;
    static constexpr const char* kQueryName = "getfilestats";
    static const std::string& Sent(const Request& request) { return request.item; }
    static const char* Logged(const Request& request) { return request.item.c_str(); }
    static constexpr bool (*kParse)(const cJSON*, CdbFileInfo&) = &CdbQuery::ParseFileInfo;
    static constexpr CdbCountArray<Request> kCounts[] = {
        {"app", &Request::app}, {"domain", &Request::domain}, {"ip_classC", &Request::ip_classC}};
};

template <typename Request>
class CdbStatsQuery : public CdbQuery {
  public:
    using Kind = CdbStatsKind<Request>;

    CdbStatsQuery() : CdbQuery(Kind::kQueryName) {}

    // The statistics request for the kind's item. Always true.
    bool Prepare(const Request& request) {
        return PrepareStats(Kind::Sent(request), request.requestid);
    }

    // Fills the request from the reply: its record, the two locations and the count arrays
    // (each left as it was when the reply lacks it), status 1. False without an answer: status
    // 7 for a non-zero "errorcode", status 5 without an "info" record, else unchanged.
    bool GetResult(Request& request) const {
        const cJSON* answer = Answer(Kind::Logged(request), request.status);
        if (!answer) return false;
        if (!Kind::kParse(Member(answer, "info"), request.info)) {
            request.status = StatusNoResult;
            return false;
        }
        GetLocation(answer, "country", request.country);
        GetLocation(answer, "city", request.city);
        for (const CdbCountArray<Request>& array : Kind::kCounts) {
            GetCounts(answer, array.key, request.*array.counts);
        }
        request.status = StatusCloud;
        return true;
    }
};

using CdbUrlStatsQuery = CdbStatsQuery<CdbUrlStatsRequest>;
using CdbIpStatsQuery = CdbStatsQuery<CdbIpStatsRequest>;
using CdbAppStatsQuery = CdbStatsQuery<CdbAppStatsRequest>;
using CdbFileStatsQuery = CdbStatsQuery<CdbFileStatsRequest>;

}  // namespace Orvex

#endif

// Base of the CDB queries on "1.0/cdb": the statistics and connection request shapes, the
// reply's "results" and the answer for this query in its first result, and the readers every
// CDB reply needs (count arrays, locations, section kinds, one parser per result record kind).
// A member of its task, used by the task's one thread; the static readers are pure.
#ifndef ORVEX_CDB_CDBQUERY_H
#define ORVEX_CDB_CDBQUERY_H

#include <cjson/cJSON.h>

#include <cstdint>
#include <memory>
#include <string>

#include "engine/Query.h"
#include "orvex/CdbLookup.h"

namespace Orvex {

class CdbQuery : public Query {
  public:
    // name must outlive the query (a string literal in practice).
    explicit CdbQuery(const char* name);

    // {"requestid" (as text, when not 0), "cdbs": [item], envelope}. Always true.
    bool PrepareStats(const std::string& item, uint32_t requestid);
    // {"requestid", "cdbs": [{"item", "section" (its name), "threat_level" (null for -1),
    // "limit"}], envelope}. Always true.
    bool PrepareConn(const std::string& item, int32_t section, int32_t threatLevel, uint32_t limit,
                     uint32_t requestid);
    // Query::Receive, then the reply's "results" (kept as they were without a parsed reply).
    bool Receive() override;

    // The array under key must hold exactly kCdbThreatLevels elements; each number among them
    // is held to 0 to 4,294,967,295 into counts, other elements leave their count. False (counts
    // untouched) otherwise.
    static bool GetCounts(const cJSON* object, const char* key,
                          uint32_t (&counts)[kCdbThreatLevels]);
    // The object under key: its "location" text and its "threat_level_stats" counts. False when
    // it is missing or null; true with the location read and the counts' result otherwise.
    static bool GetLocation(const cJSON* object, const char* key, CdbLocation& location);
    // The kind of a reply section, without regard to case; CdbNoType for none or another.
    static CdbInfoType GetInfoType(const char* section);
    // The request text of a section; the empty text outside 0 to 5.
    static const char* CdbSectionName(int32_t section);

    // Each fills its record from an "info" object and returns true; false, the record
    // untouched, when the node is missing, null or no object. Texts and lists missing from the
    // node keep what the record held; lists are appended to.
    static bool ParseUrlInfo(const cJSON* node, CdbUrlInfo& info);
    static bool ParseIpInfo(const cJSON* node, CdbIpInfo& info);
    static bool ParseAppInfo(const cJSON* node, CdbAppInfo& info);
    static bool ParseFileInfo(const cJSON* node, CdbFileInfo& info);
    // A new record of the kind filled from node; null for CdbNoType or when the parser refuses.
    static std::shared_ptr<CdbInfo> ParseInfo(CdbInfoType kind, const cJSON* node);

    // A member by name without regard to case, whatever its type; null when missing.
    static const cJSON* Member(const cJSON* object, const char* name);

  protected:
    // The object "queries"."<query name>" of the reply's first result; null when there is none.
    // Logs an echoed "cdb" that is not the item sent (named as logged in the line). A non-zero
    // "errorcode" sets status to StatusFailed and gives null.
    const cJSON* Answer(const char* logged, LookupStatus& status) const;
    // The item the request carries.
    const std::string& SentItem() const { return m_sent; }

  private:
    std::string m_sent;
    cJSON* m_results;
    int32_t m_count;
};

}  // namespace Orvex

#endif

// Base of the database update queries on "1.0/localdb" ("geturlfile", "getipfile"): the request
// that names each database with its version, the reply's "results" and the reading of one file
// item of an answer. A member of its task, used by the one thread that drives it.
#ifndef ORVEX_ENGINE_LOCALDBQUERY_H
#define ORVEX_ENGINE_LOCALDBQUERY_H

#include <string>
#include <vector>

#include "core/DbUpdate.h"
#include "engine/Query.h"

namespace Orvex {

class LocalDbQuery : public Query {
  public:
    // name (the query's) and traceName (the class's, starting its trace lines) must outlive
    // the query (string literals in practice).
    LocalDbQuery(const char* name, const char* traceName);

    // Query::Receive, then takes the reply's "results".
    bool Receive() override;

    // One item of a "files" array: "order", "name", "md5" lower-cased (the service may send
    // capitals; the managers compare it with computed digests) and "location". A missing
    // member or one of another JSON type leaves its field empty or 0.
    static UpdateData ReadItem(const cJSON* element);

  protected:
    // {"localdbs": [...], "queries": [name], "oemid", "deviceid", "uid", "nocache": 1} as the
    // request text. Always true.
    bool PrepareLocalDbs(const std::vector<std::string>& localdbs);
    // The "results" array of the reply read last; null when there is none.
    cJSON* Results() const { return m_results; }
    int ResultCount() const { return m_count; }

    // text with 'A'..'Z' lower-cased.
    static std::string Lower(std::string text);
    // The text of a string member, empty when missing or not a string.
    static std::string StringOf(const cJSON* object, const char* name);

  private:
    const char* m_traceName;
    cJSON* m_results;
    int m_count;
};

}  // namespace Orvex

#endif

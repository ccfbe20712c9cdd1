// The "geturlfile" query: asks the update service which URL database files and real-time update
// (RTU) files bring the database of a given version up to date, and reads the two lists of the
// answer. A member of its UrlUpdateTask and used by the one thread that drives it.
#ifndef ORVEX_URL_URLUPDATEQUERY_H
#define ORVEX_URL_URLUPDATEQUERY_H

#include <cstdint>
#include <string>
#include <vector>

#include "core/DbUpdate.h"
#include "engine/LocalDbQuery.h"

namespace Orvex {

class UrlUpdateQuery : public LocalDbQuery {
  public:
    UrlUpdateQuery();

    // Builds the request for the configured database type at this version. Always true.
    bool Prepare(int32_t major, int32_t minor, int32_t update);
    // Appends the answer's database files (in the service's order) and RTU files (by order) to
    // the lists; false, leaving both as they were, when the reply has no "geturlfile" result.
    bool GetResult(std::vector<UpdateData>& files, std::vector<UpdateData>& rtus);
    bool GetResult(DbUpdate& update) { return GetResult(update.files, update.rtus); }

    // The file name of an RTU download location: the last path segment, without the query.
    // Empty when the location has no path or its path ends in '/'.
    static std::string RtuNameFromLocation(const std::string& location);

  private:
    int m_index;
};

}  // namespace Orvex

#endif

// The "getipfile" query: asks the update service which IP database files (full files or xdelta3
// patches, one file per threat type) and real-time update (RTU) items bring the local IP
// database of a given version up to date, and reads them into a DbUpdate. A member of its
// IpUpdateTask and used by the one thread that drives it.
#ifndef ORVEX_IP_IPUPDATEQUERY_H
#define ORVEX_IP_IPUPDATEQUERY_H

#include <cstdint>
#include <map>

#include "core/DbUpdate.h"
#include "engine/LocalDbQuery.h"

namespace Orvex {

// The version of one type's current file, by the type's key in the current-file set.
struct IpTypeVersion {
    int32_t major = 0;
    int32_t minor = 0;
};
using IpTypeVersions = std::map<uint32_t, IpTypeVersion>;

class IpUpdateQuery : public LocalDbQuery {
  public:
    IpUpdateQuery();

    // The types whose files are at a version of their own (after a crash or a failed patch
    // of one type): Prepare asks for each of them at its version.
    void SetTypeVersions(const IpTypeVersions& versions) { m_typeVersions = versions; }
    // Builds the request naming every threat type of "IpFileMask" at this version (a type of
    // SetTypeVersions at its own) and this update number. Always true.
    bool Prepare(int32_t major, int32_t minor, int32_t update);
    // Appends the answer's files (with their element's "localdb" as database id) and the RTU
    // items of the first element that brings any to the update's lists, in the answer's order;
    // sets the new version when an element names one. False when the reply has no "results" or
    // an element lacks "queries"."getipfile" (the items read until then stay).
    bool GetResult(DbUpdate& update);

  private:
    IpTypeVersions m_typeVersions;
};

}  // namespace Orvex

#endif

// The connection query on "1.0/cdb": one item, one section, a threat level and a limit, and the
// reading of the related items of the reply into the request's lists by threat level. One class
// for the four connection lookups, which differ in the query name. A member of its
// CdbConnectionTask, used by the task's one thread.
#ifndef ORVEX_CDB_CDBCONNECTIONQUERY_H
#define ORVEX_CDB_CDBCONNECTIONQUERY_H

#include "cdb/CdbQuery.h"
#include "orvex/CdbLookup.h"

namespace Orvex {

class CdbConnectionQuery : public CdbQuery {
  public:
    // name must outlive the query. sendsHost: the URL lookups send the request's host (which
    // their exported function wrote) when it is not empty; the others always send the item.
    CdbConnectionQuery(const char* name, bool sendsHost);

    // Always true.
    bool Prepare(const CdbConnectionRequest& request);
    // Appends the related items to the request's lists: records of the kind the reply's section
    // names, per threat-level array; status 1 when a list visited holds items, else 5. False,
    // the lists unchanged, without an answer or with more threat levels than lists (status 7 for
    // a non-zero "errorcode", else unchanged).
    bool GetResult(CdbConnectionRequest& request) const;

  private:
    bool m_sendsHost;
};

}  // namespace Orvex

#endif

// Runs one "getipfile" query for the IP database manager and hands the filled DbUpdate to its
// completion callback, exactly once on every path that ends the exchange. Owned by the task
// manager once submitted; used by one thread at a time.
#ifndef ORVEX_IP_IPUPDATETASK_H
#define ORVEX_IP_IPUPDATETASK_H

#include "engine/UpdateQueryTask.h"
#include "ip/IpUpdateQuery.h"

namespace Orvex {

class IpUpdateTask : public UpdateQueryTask<IpUpdateQuery> {
  public:
    // versions: the types asked for at a version of their own (IpUpdateQuery::SetTypeVersions).
    IpUpdateTask(DbUpdate* update, Callback callback, const IpTypeVersions& versions = {})
        : UpdateQueryTask("IpUpdateTask", update, callback) {
        m_query.SetTypeVersions(versions);
    }
};

}  // namespace Orvex

#endif

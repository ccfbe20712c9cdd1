// The IP database background loop: loads the database at start-up, then checks for updates
// every "IpUpdateTimeMins" minutes (0 meaning 1) until the thread pool stops. Owned by the
// thread pool and run on a background thread of its own.
#ifndef ORVEX_IP_IPDBUPDATETASK_H
#define ORVEX_IP_IPDBUPDATETASK_H

#include "engine/DbUpdateLoop.h"

namespace Orvex {

class IpDbUpdateTask : public DbUpdateLoop {
  public:
    IpDbUpdateTask() : DbUpdateLoop("IpDbUpdateTask") {}

  protected:
    void LoadExisting() override;
    void CheckForUpdate() override;
    uint32_t PeriodMinutes() const override;
};

}  // namespace Orvex

#endif

// The URL database background loop: loads the database at start-up, then checks for updates
// every "UrlUpdateTimeMins" minutes until the thread pool stops. Owned by the thread pool and
// run on a background thread of its own.
#ifndef ORVEX_URL_URLDBUPDATETASK_H
#define ORVEX_URL_URLDBUPDATETASK_H

#include "engine/DbUpdateLoop.h"

namespace Orvex {

class UrlDbUpdateTask : public DbUpdateLoop {
  public:
    UrlDbUpdateTask() : DbUpdateLoop("UrlDbUpdateTask") {}

  protected:
    void LoadExisting() override;
    void CheckForUpdate() override;
    uint32_t PeriodMinutes() const override;
};

}  // namespace Orvex

#endif

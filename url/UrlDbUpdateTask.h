// The URL database background loop: loads the database at start-up, then checks for updates
// every "UrlUpdateTimeMins" minutes until the thread pool stops. Owned by the thread pool and
// run on a background thread of its own.
#ifndef ORVEX_URL_URLDBUPDATETASK_H
#define ORVEX_URL_URLDBUPDATETASK_H

#include "engine/FileTask.h"

namespace Orvex {

class UrlDbUpdateTask : public FileTask {
  public:
    // The whole loop; returns when the pool stops.
    bool Run() override;
};

}  // namespace Orvex

#endif

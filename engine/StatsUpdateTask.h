// The ZadurOzezo background loop: checks every 5 minutes whether a statistics exchange is due.
// Owned by the thread pool and run on a background thread of its own.
#ifndef ORVEX_ENGINE_STATSUPDATETASK_H
#define ORVEX_ENGINE_STATSUPDATETASK_H

#include "engine/FileTask.h"

namespace Orvex {

class StatsUpdateTask : public FileTask {
  public:
    // The whole loop; returns when the pool stops.
    bool Run() override;
};

}  // namespace Orvex

#endif

// Base of the background tasks, whose Run is their whole loop on a thread of the pool. Each loop
// sleeps on the pool's background event between updates and ends when the pool stops.
// Used by its one background thread.
#ifndef ORVEX_ENGINE_FILETASK_H
#define ORVEX_ENGINE_FILETASK_H

#include <cstdint>

#include "engine/Task.h"

namespace Orvex {

class FileTask : public Task {
  public:
    // The length in seconds of the minute in every background period: 60, or less in the tests
    // of the periods. Process-wide; restore 60 afterwards.
    static void SetSecondsPerMinute(uint32_t seconds);

    // The pool is no longer running: the loop should end.
    bool ShouldCloseThread() const;
    // Sleeps minutes; true only when the whole period passed, false at once when the pool is
    // stopping and as soon as Destroy wakes it.
    bool WaitForNextUpdate(uint32_t minutes);

  protected:
    // As WaitForNextUpdate, in seconds.
    bool WaitForSeconds(uint32_t seconds);
};

}  // namespace Orvex

#endif

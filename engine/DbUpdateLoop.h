// Base of the database background tasks (URL and IP): loads the database at start-up, then
// checks for updates every period until the thread pool stops, ending within its wait when the
// pool shuts down. Owned by the thread pool and run on a background thread of its own.
#ifndef ORVEX_ENGINE_DBUPDATELOOP_H
#define ORVEX_ENGINE_DBUPDATELOOP_H

#include <cstdint>

#include "engine/FileTask.h"

namespace Orvex {

class DbUpdateLoop : public FileTask {
  public:
    // name starts the exit line ("<name>: Exiting"); it must outlive the task.
    explicit DbUpdateLoop(const char* name) : m_name(name) {}

    // The whole loop; returns when the pool stops. Always true.
    bool Run() override;

  protected:
    virtual void LoadExisting() = 0;
    virtual void CheckForUpdate() = 0;
    // The configured period; 0 is taken as 1.
    virtual uint32_t PeriodMinutes() const = 0;

  private:
    const char* m_name;
};

}  // namespace Orvex

#endif

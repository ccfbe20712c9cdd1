// One patch of a database update cycle (URL or IP), run the way the cycle's thread allows: inline
// on a thread that may block (a worker thread, a synchronous call), or, in event mode, on the
// host's loop, which waits for the program and calls the cycle back, so that the step returns at
// once and the loop is never held. Owned by a database manager and used by its steps, one thread
// at a time.
#ifndef ORVEX_ENGINE_PATCHSTEP_H
#define ORVEX_ENGINE_PATCHSTEP_H

#include <memory>
#include <string>

#include "core/PatchProgram.h"

namespace Orvex {

class PatchStep {
  public:
    using Outcome = PatchProgram::Outcome;

    // Runs the configured "XDelta3Path" program on the three paths. True when it has ended
    // here, with its outcome; false when it runs on the loop, where done(owner, outcome) follows
    // (and this call's outcome is not used).
    bool Run(const std::string& source, const std::string& patch, const std::string& target,
             PatchProgram::DoneCallback done, void* owner, Outcome& outcome);
    // A program started on the loop has not called back yet.
    bool IsWaiting() const { return m_program && m_program->IsRunning(); }
    // Ends a program still running, without calling back: the cycle has ended.
    void Drop() { m_program.reset(); }

  private:
    std::unique_ptr<PatchProgram> m_program;
};

}  // namespace Orvex

#endif

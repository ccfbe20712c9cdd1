#include "engine/PatchStep.h"

#include "core/Configuration.h"
#include "engine/Query.h"
#include "net/TCPConnection.h"

namespace Orvex {

bool PatchStep::Run(const std::string& source, const std::string& patch, const std::string& target,
                    PatchProgram::DoneCallback done, void* owner, Outcome& outcome) {
    const std::string program = Configuration::Instance().GetXDelta3Path();
    iPoll* poll = TCPConnection::GetPoll();
    // The loop's own thread: the step must return and let the loop wait.
    if (poll && Query::IsPolling()) {
        if (!m_program) m_program.reset(new PatchProgram());
        return !m_program->Start(poll, program, source, patch, target, done, owner, outcome);
    }
    outcome = PatchProgram::Run(program, source, patch, target);
    return true;
}

}  // namespace Orvex

#include "engine/Task.h"

#include "engine/TaskManager.h"
#include "orvex/Log.h"

namespace Orvex {

Task::StatsCounters Task::s_stats;

bool IsAnsweredStatus(int32_t status) { return status >= StatusCloud && status <= StatusNoResult; }

bool Task::Run() {
    Log(5, "Task: Run");
    if (!DoLocal()) return false;
    if (IsDone()) return true;
    return DoNetwork();
}

void Task::SetDone(bool done) {
    Log(5, "Task: SetDone");
    m_done = done;
    if (done) TaskManager::Instance().Completed(this);
}

void Task::GetStats(int32_t& ca, int32_t& cl, int32_t& db, int32_t& nq, int32_t& uc, int32_t& ig,
                    int32_t& ir, int32_t& it, int32_t& cp, int32_t& cc, int32_t& cf, int32_t& ci,
                    int32_t& cu, int32_t& m5, int32_t& mo, int32_t& ps, int32_t& t5, int32_t& tu,
                    int32_t& th, int32_t& te, bool reset) {
    int32_t* out[kStatsCount] = {&ca, &cl, &db, &nq, &uc, &ig, &ir, &it, &cp, &cc,
                                 &cf, &ci, &cu, &m5, &mo, &ps, &t5, &tu, &th, &te};
    for (int i = 0; i < kStatsCount; ++i) {
        *out[i] = reset ? s_stats[i].reset() : s_stats[i].value();
    }
}

}  // namespace Orvex

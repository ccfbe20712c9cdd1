// Base of every unit of work: lookups, downloads, the statistics exchange, background loops.
// A task is used by one thread at a time. The lookup counters are process-wide and atomic.
#ifndef ORVEX_ENGINE_TASK_H
#define ORVEX_ENGINE_TASK_H

#include <atomic>
#include <cstdint>

#include "core/StripedCounter.h"
#include "net/iEventHandler.h"
#include "orvex/LookupStatus.h"

namespace Orvex {

class OrvexProtocol;

// True for the statuses that count as answered in the statistics (1 to 5).
bool IsAnsweredStatus(int32_t status);

class Task : public iEventHandler {
public:
    static constexpr int kStatsCount = 20;
    // Striped: lookups on many threads raise them at once (one IP-threat count per search).
    using StatsCounters = StripedCounter[kStatsCount];

    Task() : m_done(false) {}

    virtual bool Run();
    virtual bool DoLocal() { return true; }
    virtual bool DoNetwork() { return true; }
    virtual void SetProtocol(OrvexProtocol* /*protocol*/) {}
    virtual bool HasConnection() const { return false; }

    // Records the flag; true hands the task to the task manager, which may delete it before this
    // returns. A task that calls SetDone(true) must not touch itself afterwards.
    void SetDone(bool done);
    bool IsDone() const { return m_done; }
    // The task manager started its exchange (DoNetwork) on the caller's thread: the lookup was
    // made, whatever became of the exchange.
    bool ExchangeStarted() const { return m_exchangeStarted; }

    static void IncrementCache() { ++s_stats[0]; }
    static void IncrementCloud() { ++s_stats[1]; }
    static void IncrementDb() { ++s_stats[2]; }
    static void IncrementNet() { ++s_stats[3]; }
    static void IncrementUncat() { ++s_stats[4]; }
    static void IncrementIpGeo() { ++s_stats[5]; }
    static void IncrementIpRep() { ++s_stats[6]; }
    static void IncrementIpThreat() { ++s_stats[7]; }
    static void IncrementCdbApp() { ++s_stats[8]; }
    static void IncrementCdbConnection() { ++s_stats[9]; }
    static void IncrementCdbFile() { ++s_stats[10]; }
    static void IncrementCdbIp() { ++s_stats[11]; }
    static void IncrementCdbUrl() { ++s_stats[12]; }
    static void IncrementFileMd5() { ++s_stats[13]; }
    static void IncrementMobileApp() { ++s_stats[14]; }
    static void IncrementPhishingScore() { ++s_stats[15]; }

    // Writes counter i into the i-th reference; with reset, each is read and cleared atomically.
    static void GetStats(int32_t& ca, int32_t& cl, int32_t& db, int32_t& nq, int32_t& uc,
                         int32_t& ig, int32_t& ir, int32_t& it, int32_t& cp, int32_t& cc,
                         int32_t& cf, int32_t& ci, int32_t& cu, int32_t& m5, int32_t& mo,
                         int32_t& ps, int32_t& t5, int32_t& tu, int32_t& th, int32_t& te,
                         bool reset);

    static StatsCounters s_stats;

private:
    friend class TaskCallGuard;
    friend class TaskManager;

    // A task finished by a nested call must outlive the calls into it still on the stack:
    // m_calls holds twice the number of those calls, plus 1 once the task is due for deletion.
    void EnterCall() { m_calls.fetch_add(2); }
    // True when this was the outermost call of a task due for deletion: the caller deletes it.
    bool LeaveCall() { return m_calls.fetch_sub(2) == 3; }
    // Marks the task due for deletion; true when no call is in progress, so it may go now.
    bool ReleaseWhenIdle() { return m_calls.fetch_or(1) == 0; }

    bool m_done;
    bool m_exchangeStarted = false;
    std::atomic<uint32_t> m_calls{0};
    // On the task manager's running list: only such a task's completion needs the manager's
    // lock, so a synchronous lookup finishes without touching what every other lookup shares.
    std::atomic<bool> m_listed{false};
};

}  // namespace Orvex

#endif

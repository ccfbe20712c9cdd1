#include "orvex/Frame.h"

#include <clocale>

#include "core/Configuration.h"
#include "core/DbDirectoryLock.h"
#include "core/ModuleHooks.h"
#include "core/PatchProgram.h"
#include "engine/OffLoopStep.h"
#include "engine/Stats.h"
#include "engine/StatsUpdateTask.h"
#include "engine/TaskManager.h"
#include "engine/Threadpool.h"
#include "net/ProgressWatch.h"
#include "net/Resolver.h"
#include "net/TCPConnection.h"
#include "orvex/Log.h"

namespace Orvex {

namespace {

using StopHook = void (*)();

// The order in which the modules start and stop; a test may replace a start-up hook.
StartHook g_startHooks[] = {InitializeCore, InitializeUrl,      InitializeIp, InitializeMobile,
                            InitializeMd5,  InitializePhishing, InitializeCdb};
const StopHook kStopHooks[] = {ShutdownCore, ShutdownIp,       ShutdownMobile, ShutdownUrl,
                               ShutdownMd5,  ShutdownPhishing, ShutdownCdb};

// Start-up, shut-down and the settings belong to the host's threads. On one of the library's own
// (a lookup's callback in thread mode, say) Shutdown would wait for the very thread that calls it,
// and the others would change what that thread is running on: such a call is refused.
bool RefusedOnLibraryThread(const char* call) {
    if (!Threadpool::OnOwnThread()) return false;
    Log(1,
        "%s refused: called on a thread of the library (from a lookup's callback?), which it would "
        "have to stop or change under itself; call it from a thread of the host",
        call);
    return true;
}

}  // namespace

StartHook ReplaceStartHook(size_t position, StartHook hook) {
    if (position >= sizeof(g_startHooks) / sizeof(g_startHooks[0])) return nullptr;
    StartHook previous = g_startHooks[position];
    g_startHooks[position] = hook;
    return previous;
}

bool InitializeCore() {
    const Configuration& config = Configuration::Instance();
    Threadpool& pool = Threadpool::Instance();
    // Set every time, 0 included, so a new start never inherits an earlier size.
    pool.SetThreadPoolSize(config.GetThreadPoolSize());
    pool.Initialize();
    TaskManager::Instance().Initialize();
    Stats::Instance().Initialize();
    if (config.ZadurOzezoEnabled()) {
        StatsUpdateTask* task = new StatsUpdateTask();
        if (!pool.AddBackgroundTask(task)) delete task;
    }
    return true;
}

void ShutdownCore() {
    // First: a worker waiting for a patch program would hold up the join below for as long as
    // the program runs, and one on the host's loop must leave the loop before it is cleared.
    PatchProgram::StopAll();
    // Likewise for a database being checked or read beside the loop, or on a worker.
    OffLoopStep::StopAll();
    // So is a worker waiting for a name; the poller's resolutions leave the poller before it goes.
    Resolver::Instance().Stop();
    // The pool's threads go first: once they are joined none of them can hand work to the task
    // manager while it drops its tasks and connections.
    Threadpool::Instance().Destroy();
    TaskManager::Instance().Shutdown();
    Stats::Instance().SetUpdateCallback(nullptr);
    ProgressWatch::ReleaseTimer();
    TCPConnection::SetPoll(nullptr);
    // Nothing is left that could start one for the cycles being stopped.
    PatchProgram::AllowRuns();
    OffLoopStep::AllowRuns();
    Resolver::Instance().Resume();
}

bool Initialize() {
    if (RefusedOnLibraryThread("Initialize")) return false;
    setlocale(LC_ALL, "");
    for (StartHook hook : g_startHooks) {
        if (!hook()) return false;
    }
    return true;
}

void Shutdown() {
    if (RefusedOnLibraryThread("Shutdown")) return;
    for (StopHook hook : kStopHooks) hook();
    // Every cycle has ended and its staged files are gone: another library may have the
    // database directory.
    DbDirectoryLock::Release();
}

bool SetConfiguration(const char* fileName) {
    if (RefusedOnLibraryThread("SetConfiguration")) return false;
    return Configuration::Instance().ReadConfigFile(fileName);
}

void SetConfigurationData(const ConfigData* data) {
    if (RefusedOnLibraryThread("SetConfigurationData")) return;
    if (!data) {
        Log(1, "SetConfigurationData: no configuration given; the settings stay as they were");
        return;
    }
    Configuration::Instance().SetConfigParams(*data);
}

void SetPoller(iPoll* poll) {
    if (RefusedOnLibraryThread("SetPoller")) return;
    // The shared stall timer and the queue timer go from the old poller before the change.
    if (poll != TCPConnection::GetPoll()) ProgressWatch::ReleaseTimer();
    TaskManager::Instance().ChangePoller(poll);
}

bool TestServerConnection() {
    const Configuration& config = Configuration::Instance();
    // Plain TCP also on 443, and no handler, so it works blocking even with a poller set.
    TCPConnection connection(false);
    bool connected = connection.Open(config.GetServer(), config.GetServerPort(), false);
    connection.Close();
    return connected;
}

}  // namespace Orvex

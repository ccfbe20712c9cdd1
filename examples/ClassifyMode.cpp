#include "ClassifyMode.h"

#include <OrvexSdk.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "ClassifyLog.h"

namespace Classify {

namespace {

std::mutex g_mutex;
std::condition_variable g_done;
bool g_finished = false;

}  // namespace

const char* StatusText(int32_t status, const char* invalidText) {
    switch (status) {
        case Orvex::StatusCloud:
            return "cloud";
        case Orvex::StatusCache:
            return "cache";
        case Orvex::StatusRtu:
            return "real-time update";
        case Orvex::StatusLocalDb:
            return "local database";
        case Orvex::StatusNoResult:
            return "no result";
        case Orvex::StatusInvalid:
            return invalidText;
        case Orvex::StatusFailed:
            return "failed";
        default:
            return "not answered";  // sent, but the reply held no result for it
    }
}

bool Settled(int32_t status) {
    return status >= Orvex::StatusPending && status <= Orvex::StatusInvalid;
}

void PrintReason(int32_t status, const char* known) {
    if (status != Orvex::StatusFailed) return;
    const std::string reason = known ? std::string(known) : Reason();
    if (!reason.empty()) std::printf("  reason: %s\n", reason.c_str());
}

void Arm() {
    MarkLookup();
    std::lock_guard<std::mutex> lock(g_mutex);
    g_finished = false;
}

void Signal() {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_finished = true;
    }
    g_done.notify_one();
}

void Wait() {
    std::unique_lock<std::mutex> lock(g_mutex);
    g_done.wait(lock, [] { return g_finished; });
}

}  // namespace Classify

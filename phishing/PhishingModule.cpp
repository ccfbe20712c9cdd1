// The phishing module's start-up and shut-down hooks and the exported phishing functions. Each
// function checks its arguments and "EnablePhishing" and hands the work to its task.

#include <string>

#include "core/Configuration.h"
#include "core/ModuleHooks.h"
#include "engine/RunLookup.h"
#include "orvex/Phishing.h"
#include "phishing/PhishingCache.h"
#include "phishing/PhishingRequestTask.h"
#include "phishing/PhishingResponseTask.h"
#include "phishing/PhishingScoreTask.h"

namespace Orvex {

namespace {

bool PhishingOn() {
    return Configuration::Instance().PhishingEnabled();
}

// The speed of the forms that are given one: none for null, any other text as it is.
std::string GivenSpeed(const char* crawlSpeed) {
    return crawlSpeed ? crawlSpeed : "";
}

// The speed of the forms without one: "PhishingCrawlSpeed" exactly as set, so a "Fast" handed
// over in a ConfigData record reads as slow.
std::string ConfiguredSpeed() {
    const std::string setting = Configuration::Instance().GetPhishingCrawlSpeed();
    if (setting == OrvexPhishing::Medium) return OrvexPhishing::Medium;
    if (setting == OrvexPhishing::Fast) return OrvexPhishing::Fast;
    return OrvexPhishing::Slow;
}

// The checks every phishing function makes, then its task; extra follows records, count and
// callback in the task's constructor.
template <typename TaskType, typename... Extra>
bool RunPhishing(OrvexPhishing* records, unsigned count, PhishingCallback callback,
                 Extra... extra) {
    if (!records || count == 0 || !PhishingOn()) return false;
    return RunLookupTask<TaskType>(callback != nullptr, records, count, callback, extra...);
}

}  // namespace

bool InitializePhishing() {
    if (!PhishingOn()) return true;
    PhishingCache::Instance().Init();
    return true;
}

void ShutdownPhishing() {
    if (PhishingOn()) PhishingCache::Instance().Shutdown();
}

bool GetPhishScore(OrvexPhishing* records, unsigned count, const char* crawlSpeed,
                   PhishingCallback callback) {
    return RunPhishing<PhishingScoreTask>(records, count, callback, GivenSpeed(crawlSpeed));
}

bool GetPhishScore(OrvexPhishing* records, unsigned count, PhishingCallback callback) {
    return RunPhishing<PhishingScoreTask>(records, count, callback, ConfiguredSpeed());
}

bool SubmitPhishQuery(OrvexPhishing* records, unsigned count, const char* crawlSpeed,
                      PhishingCallback callback) {
    return RunPhishing<PhishingRequestTask>(records, count, callback, GivenSpeed(crawlSpeed));
}

bool SubmitPhishQuery(OrvexPhishing* records, unsigned count, PhishingCallback callback) {
    return RunPhishing<PhishingRequestTask>(records, count, callback, ConfiguredSpeed());
}

bool GetPhishQueryResponse(OrvexPhishing* records, unsigned count, PhishingCallback callback) {
    return RunPhishing<PhishingResponseTask>(records, count, callback);
}

}  // namespace Orvex

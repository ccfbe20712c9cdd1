// What the modes of the sample host program orvex_classify share: how a status reads, the reason
// shown beside a failed item, the wait for a lookup's callback (which may arrive on a library
// thread) and the exit codes.
#ifndef ORVEX_EXAMPLES_CLASSIFYMODE_H
#define ORVEX_EXAMPLES_CLASSIFYMODE_H

#include <cstdint>

namespace Classify {

// Exit codes, as command-line tools have them.
constexpr int kExitSettled = 0;  // every item answered or settled by the service or local data
constexpr int kExitFailed = 1;   // a lookup failed (status 7) or was refused
constexpr int kExitUsage = 2;    // the command line was not understood

// invalidText names what status 6 means to the mode.
const char* StatusText(int32_t status, const char* invalidText = "invalid URL");
// Statuses 0 to 6: the service or the local data settled the item (0: the service's reply held
// nothing for it); 7 is a failure.
bool Settled(int32_t status);
// For a failed status, one line "  reason: ..." on standard output when the reason is known: the
// given text (empty: none known), or with null the library's last warning or error during the
// lookup (see ClassifyLog.h).
void PrintReason(int32_t status, const char* known = nullptr);

// One lookup's callback at a time: Arm before the lookup, Signal from the callback, Wait after.
void Arm();
void Signal();
void Wait();

// The modes. Each gets the items (the words after the configuration file that are no options),
// runs with the library started, and returns true when every lookup could be made and every item
// was settled.
bool ClassifyUrls(int argc, char** argv);
bool ClassifyIps(int argc, char** argv);
// The addresses' threats and their geolocation (--ip --geo).
bool ClassifyIpsWithGeo(int argc, char** argv);
bool ClassifyFiles(int argc, char** argv);
bool ClassifyAndroidApps(int argc, char** argv);
bool ClassifyIosApps(int argc, char** argv);
bool ClassifyPhishing(int argc, char** argv);
bool ClassifyCdb(int argc, char** argv);

// What the CDB mode needs of its words before the library starts: null when they will do, else
// the complaint.
const char* CdbUsageError(int argc, char** argv);

}  // namespace Classify

#endif

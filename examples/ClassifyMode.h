// What the modes of the sample host program orvex_classify share: how a status reads, and the
// wait for a lookup's callback, which may arrive on a library thread.
#ifndef ORVEX_EXAMPLES_CLASSIFYMODE_H
#define ORVEX_EXAMPLES_CLASSIFYMODE_H

#include <cstdint>

namespace Classify {

// invalidText names what status 6 means to the mode.
const char* StatusText(int32_t status, const char* invalidText = "invalid URL");

// One lookup's callback at a time: Arm before the lookup, Signal from the callback, Wait after.
void Arm();
void Signal();
void Wait();

// The modes. Each gets the words after the configuration file (and after its option), runs with
// the library started, and returns true when every lookup could be made.
bool ClassifyUrls(int argc, char** argv);
bool ClassifyIps(int argc, char** argv);
bool ClassifyFiles(int argc, char** argv);
bool ClassifyAndroidApps(int argc, char** argv);
bool ClassifyIosApps(int argc, char** argv);
bool ClassifyPhishing(int argc, char** argv);
bool ClassifyCdb(int argc, char** argv);

}  // namespace Classify

#endif

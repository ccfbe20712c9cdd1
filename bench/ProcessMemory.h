// The process's resident memory for the benchmarks that report what a load costs (Linux).
#ifndef ORVEX_BENCH_PROCESSMEMORY_H
#define ORVEX_BENCH_PROCESSMEMORY_H

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace OrvexBench {

// Kilobytes of a line of /proc/self/status ("VmRSS:", "VmHWM:"); -1 when it cannot be read.
inline long StatusKiB(const char* field) {
    FILE* status = fopen("/proc/self/status", "r");
    if (status == nullptr) return -1;
    char line[256];
    long kib = -1;
    while (fgets(line, sizeof(line), status) != nullptr) {
        if (strncmp(line, field, strlen(field)) == 0) kib = atol(line + strlen(field));
    }
    fclose(status);
    return kib;
}

// Starts the peak resident size afresh ("5" to clear_refs resets VmHWM).
inline void ResetPeak() {
    FILE* refs = fopen("/proc/self/clear_refs", "w");
    if (refs == nullptr) return;
    fputs("5", refs);
    fclose(refs);
}

}  // namespace OrvexBench

#endif

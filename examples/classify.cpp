// orvex_classify: a sample host program. It reads a configuration file, starts the library and
// classifies what its command line names: by default URLs (or, without any, one per line on
// standard input) with LookupUrlInfo and a callback, printing for each URL its status, its
// categories with their confidences and its reputation. An option after the configuration file
// chooses another kind of lookup; each mode lives in a file of its own.
//
// Usage: orvex_classify CONFIG_FILE [--MODE] ITEM...; without arguments, or with --help or -h,
// it prints every mode (kModes below). Exit codes: see ClassifyMode.h.
#include <OrvexSdk.h>

#include <cstdio>
#include <cstring>

#include "ClassifyLog.h"
#include "ClassifyMode.h"

namespace {

// Null when the words will do, else the complaint.
using UsageCheck = const char* (*)(int argc, char** argv);

const char* NeedsPath(int argc, char**) {
    return argc > 0 ? nullptr : "--file needs at least one path";
}
const char* NeedsPackage(int argc, char**) {
    return argc > 0 ? nullptr : "--android needs at least one app, by package name";
}
const char* NeedsAppId(int argc, char**) {
    return argc > 0 ? nullptr : "--ios needs at least one app, by app id";
}
const char* NeedsUrl(int argc, char**) {
    return argc > 0 ? nullptr : "--phish needs at least one URL";
}

struct Mode {
    const char* option;  // the option that chooses it
    const char* usage;   // what follows the option
    bool (*run)(int argc, char** argv);
    UsageCheck check;  // null: any words will do (none: standard input)
};

const Mode kModes[] = {
    {nullptr, "[URL...]", &Classify::ClassifyUrls, nullptr},
    {"--ip", "[--geo] [ADDRESS...]", &Classify::ClassifyIps, nullptr},
    {"--file", "PATH...", &Classify::ClassifyFiles, &NeedsPath},
    {"--android", "PACKAGE...", &Classify::ClassifyAndroidApps, &NeedsPackage},
    {"--ios", "APP_ID...", &Classify::ClassifyIosApps, &NeedsAppId},
    {"--phish", "URL...", &Classify::ClassifyPhishing, &NeedsUrl},
    {"--cdb", "url|ip|app|file ITEM...", &Classify::ClassifyCdb, &Classify::CdbUsageError},
};

void PrintUsage(FILE* out) {
    std::fprintf(out, "usage:\n");
    for (const Mode& mode : kModes) {
        std::fprintf(out, "  orvex_classify CONFIG_FILE %s%s%s\n", mode.option ? mode.option : "",
                     mode.option ? " " : "", mode.usage);
    }
    std::fprintf(out,
                 "  orvex_classify --help\n"
                 "Without URLs or addresses, reads one per line from standard input.\n"
                 "Unless CONFIG_FILE sets LogFile or LogLevel, the library's warnings and errors\n"
                 "are shown on standard error.\n"
                 "Exit status: 0 when every item was answered or settled by the service or the\n"
                 "local data (statuses 0 to 6), 1 when a lookup failed (status 7) or was refused,\n"
                 "2 for a usage error or a configuration file that cannot be read.\n");
}

int UsageError(const char* complaint) {
    std::fprintf(stderr, "orvex_classify: %s (orvex_classify --help shows the usage)\n", complaint);
    return Classify::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            PrintUsage(stdout);
            return Classify::kExitSettled;
        }
    }
    if (argc < 2) {
        PrintUsage(stderr);
        return Classify::kExitUsage;
    }
    const Mode* mode = &kModes[0];
    int first = 2;
    if (argc > 2 && std::strncmp(argv[2], "--", 2) == 0) {
        mode = nullptr;
        for (const Mode& candidate : kModes) {
            if (candidate.option && std::strcmp(candidate.option, argv[2]) == 0) mode = &candidate;
        }
        if (!mode) {
            std::fprintf(stderr, "orvex_classify: unknown option %s\n", argv[2]);
            PrintUsage(stderr);
            return Classify::kExitUsage;
        }
        first = 3;
    }
    if (mode->check) {
        if (const char* complaint = mode->check(argc - first, argv + first)) {
            return UsageError(complaint);
        }
    }
    for (int i = first; i < argc; ++i) {
        // The library would only answer it as invalid; it is not worth a request.
        if (argv[i][0] == '\0') return UsageError("an empty item cannot be looked up");
    }
    if (!Orvex::SetConfiguration(argv[1])) {
        std::fprintf(stderr, "orvex_classify: cannot read the configuration file %s\n", argv[1]);
        return Classify::kExitUsage;
    }
    if (!Classify::ConfigurationSetsLogging(argv[1])) Classify::ShowLibraryLog();
    if (!Orvex::Initialize()) {
        std::fprintf(stderr, "orvex_classify: the library did not start\n");
        Orvex::Shutdown();
        return Classify::kExitFailed;
    }
    const bool settled = mode->run(argc - first, argv + first);
    Orvex::Shutdown();
    return settled ? Classify::kExitSettled : Classify::kExitFailed;
}

// orvex_classify: a sample host program. It reads a configuration file, starts the library and
// classifies what its command line names: by default URLs (or, without any, one per line on
// standard input) with LookupUrlInfo and a callback, printing for each URL its status, its
// categories with their confidences and its reputation. An option after the configuration file
// chooses another kind of lookup; each mode lives in a file of its own.
//
// Usage: orvex_classify CONFIG_FILE [--MODE] ITEM...; without arguments it prints every mode
// (kModes below).
#include <OrvexSdk.h>

#include <cstdio>
#include <cstring>

#include "ClassifyMode.h"

namespace {

struct Mode {
    const char* option;  // the option that chooses it
    const char* usage;   // what follows the option
    bool (*run)(int argc, char** argv);
};

const Mode kModes[] = {
    {nullptr, "[URL...]", &Classify::ClassifyUrls},
    {"--ip", "[--geo] [ADDRESS...]", &Classify::ClassifyIps},
    {"--file", "PATH...", &Classify::ClassifyFiles},
    {"--android", "PACKAGE...", &Classify::ClassifyAndroidApps},
    {"--ios", "APP_ID...", &Classify::ClassifyIosApps},
    {"--phish", "URL...", &Classify::ClassifyPhishing},
    {"--cdb", "url|ip|app|file ITEM...", &Classify::ClassifyCdb},
};

void PrintUsage() {
    std::fprintf(stderr, "usage:\n");
    for (const Mode& mode : kModes) {
        std::fprintf(stderr, "  orvex_classify CONFIG_FILE %s%s%s\n",
                     mode.option ? mode.option : "", mode.option ? " " : "", mode.usage);
    }
    std::fprintf(stderr, "Without URLs or addresses, reads one per line from standard input.\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        PrintUsage();
        return 2;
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
            PrintUsage();
            return 2;
        }
        first = 3;
    }
    if (!Orvex::SetConfiguration(argv[1])) {
        std::fprintf(stderr, "orvex_classify: cannot read the configuration file %s\n", argv[1]);
        return 1;
    }
    if (!Orvex::Initialize()) {
        std::fprintf(stderr, "orvex_classify: the library did not start\n");
        Orvex::Shutdown();
        return 1;
    }
    bool ok = mode->run(argc - first, argv + first);
    Orvex::Shutdown();
    return ok ? 0 : 1;
}

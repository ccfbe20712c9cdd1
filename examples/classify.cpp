// orvex_classify: a sample host program. It reads a configuration file, starts the library and
// classifies what its command line names: by default URLs (or, without any, one per line on
// standard input) with LookupUrlInfo and a callback, printing for each URL its status, its
// categories with their confidences and its reputation. An option chooses another kind of
// lookup; each mode lives in a file of its own. Options may stand anywhere before a lone "--",
// after which every word is an item, even one that begins with "-".
//
// Usage: orvex_classify CONFIG_FILE [--MODE] ITEM...; without arguments, or with --help or -h,
// it prints every mode (kModes below). Exit codes: see ClassifyMode.h.
#include <OrvexSdk.h>

#include <cstdio>
#include <cstring>
#include <vector>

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

using Run = bool (*)(int argc, char** argv);

struct Mode {
    const char* option;  // the option that chooses it
    const char* usage;   // what follows the option
    Run run;
    UsageCheck check;  // null: any words will do (none: standard input)
    Run runWithGeo;    // with --geo; null where --geo means nothing
};

const Mode kModes[] = {
    {nullptr, "[URL...]", &Classify::ClassifyUrls, nullptr, nullptr},
    {"--ip", "[--geo] [ADDRESS...]", &Classify::ClassifyIps, nullptr,
     &Classify::ClassifyIpsWithGeo},
    {"--file", "PATH...", &Classify::ClassifyFiles, &NeedsPath, nullptr},
    {"--android", "PACKAGE...", &Classify::ClassifyAndroidApps, &NeedsPackage, nullptr},
    {"--ios", "APP_ID...", &Classify::ClassifyIosApps, &NeedsAppId, nullptr},
    {"--phish", "URL...", &Classify::ClassifyPhishing, &NeedsUrl, nullptr},
    {"--cdb", "url|ip|app|file ITEM...", &Classify::ClassifyCdb, &Classify::CdbUsageError, nullptr},
};

constexpr const char kEndOfOptions[] = "--";
constexpr const char kGeoOption[] = "--geo";

bool IsHelp(const char* word) {
    return std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0;
}

// A word before "--" that begins with "-" (a lone "-" excepted) is an option.
bool IsOption(const char* word) {
    return word[0] == '-' && word[1] != '\0';
}

// The command line read: the mode, --geo, and the words that are no options, in order (the
// configuration file first, then the items).
struct CommandLine {
    const Mode* mode = &kModes[0];
    bool geo = false;
    std::vector<char*> words;
};

void PrintUsage(FILE* out) {
    std::fprintf(out, "usage:\n");
    for (const Mode& mode : kModes) {
        std::fprintf(out, "  orvex_classify CONFIG_FILE %s%s%s\n", mode.option ? mode.option : "",
                     mode.option ? " " : "", mode.usage);
    }
    std::fprintf(out,
                 "  orvex_classify --help\n"
                 "Options may come anywhere before a lone --; every word after it is an item.\n"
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

// Sorts the words into options and the others; false, with the complaint said, for an unknown
// option or two modes.
bool ReadCommandLine(int argc, char** argv, CommandLine& line) {
    const Mode* chosen = nullptr;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        char* word = argv[i];
        if (!options || !IsOption(word)) {
            line.words.push_back(word);
            continue;
        }
        if (std::strcmp(word, kEndOfOptions) == 0) {
            options = false;
            continue;
        }
        if (std::strcmp(word, kGeoOption) == 0) {
            line.geo = true;
            continue;
        }
        const Mode* mode = nullptr;
        for (const Mode& candidate : kModes) {
            if (candidate.option && std::strcmp(candidate.option, word) == 0) mode = &candidate;
        }
        if (!mode) {
            std::fprintf(stderr, "orvex_classify: unknown option %s\n", word);
            PrintUsage(stderr);
            return false;
        }
        if (chosen && chosen != mode) {
            std::fprintf(stderr,
                         "orvex_classify: %s and %s choose two modes; give one "
                         "(orvex_classify --help shows the usage)\n",
                         chosen->option, mode->option);
            return false;
        }
        chosen = mode;
    }
    if (chosen) line.mode = chosen;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc && std::strcmp(argv[i], kEndOfOptions) != 0; ++i) {
        if (IsHelp(argv[i])) {
            PrintUsage(stdout);
            return Classify::kExitSettled;
        }
    }
    CommandLine line;
    if (!ReadCommandLine(argc, argv, line)) return Classify::kExitUsage;
    if (line.words.empty()) {
        PrintUsage(stderr);
        return Classify::kExitUsage;
    }
    const Mode* mode = line.mode;
    Run run = mode->run;
    if (line.geo) {
        if (!mode->runWithGeo) return UsageError("--geo goes with --ip");
        run = mode->runWithGeo;
    }
    const char* config = line.words[0];
    const int count = static_cast<int>(line.words.size()) - 1;
    char** items = line.words.data() + 1;
    if (mode->check) {
        if (const char* complaint = mode->check(count, items)) return UsageError(complaint);
    }
    for (int i = 0; i < count; ++i) {
        // The library would only answer it as invalid; it is not worth a request.
        if (items[i][0] == '\0') return UsageError("an empty item cannot be looked up");
    }
    if (!Orvex::SetConfiguration(config)) {
        std::fprintf(stderr, "orvex_classify: cannot read the configuration file %s\n", config);
        return Classify::kExitUsage;
    }
    if (!Classify::ConfigurationSetsLogging(config)) Classify::ShowLibraryLog();
    if (!Orvex::Initialize()) {
        std::fprintf(stderr, "orvex_classify: the library did not start\n");
        Orvex::Shutdown();
        return Classify::kExitFailed;
    }
    const bool settled = run(count, items);
    Orvex::Shutdown();
    return settled ? Classify::kExitSettled : Classify::kExitFailed;
}

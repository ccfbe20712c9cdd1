// The phishing mode of orvex_classify: the immediate score of each URL (GetPhishScore), then, for
// the URLs that got none, a submission for examination (SubmitPhishQuery) and polls with its
// ticket (GetPhishQueryResponse) until every answer is in or the polls are used up, with a short
// wait between polls, telling on standard error how long it has waited. Prints each URL's score,
// status and target. The URLs come from the command line.
#include <OrvexSdk.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "ClassifyMode.h"

namespace Classify {
namespace {

// Between two polls: the service needs a moment to examine a URL.
constexpr std::chrono::milliseconds kPollWait(250);
// A line of progress on standard error after the first poll that finds nothing, then after every
// this many polls (about a second), so that a long wait does not look like a hang.
constexpr int32_t kPollsPerProgressLine = 4;

using Records = std::vector<Orvex::OrvexPhishing>;

void OnDone(Orvex::OrvexPhishing* /*records*/, unsigned /*count*/) {
    Signal();
}

// Runs one of the phishing functions with a callback and waits for it.
bool RunAndWait(bool (*lookup)(Orvex::OrvexPhishing*, unsigned, Orvex::PhishingCallback),
                Records& records) {
    Arm();
    if (!lookup(records.data(), static_cast<unsigned>(records.size()), &OnDone)) {
        std::fprintf(stderr, "orvex_classify: the lookup was refused (are phishing lookups on?)\n");
        return false;
    }
    Wait();
    return true;
}

bool Answered(const Orvex::OrvexPhishing& record) {
    return record.status == Orvex::StatusCloud || record.status == Orvex::StatusCache;
}

// reason: why a failed record failed, when the program knows it (null: the library's last
// warning or error).
void Print(const Orvex::OrvexPhishing& record, const char* what, const char* reason = nullptr) {
    std::printf("%s\n  %s: ", record.url.c_str(), what);
    if (Answered(record)) {
        std::printf("%d", static_cast<int>(record.score));
    } else {
        std::printf("none");
    }
    std::printf(" (%s)", StatusText(record.status));
    if (!record.target.empty()) std::printf(", target: %s", record.target.c_str());
    std::printf("\n");
    PrintReason(record.status, reason);
}

// Polls with the records' ticket until none is pending; the library fails them once the polls
// are used up. The first record carries the ticket and counts the polls.
bool PollUntilAnswered(Records& waiting) {
    while (true) {
        if (!RunAndWait(&Orvex::GetPhishQueryResponse, waiting)) return false;
        bool pending = false;
        for (const Orvex::OrvexPhishing& record : waiting) {
            pending = pending || record.status == Orvex::StatusPending;
        }
        if (!pending) return true;
        const int32_t polls = waiting.front().attempts;
        if (polls % kPollsPerProgressLine == 1) {
            std::fprintf(stderr,
                         "orvex_classify: the service is still examining %zu URL%s (poll %d of at "
                         "most %d)\n",
                         waiting.size(), waiting.size() == 1 ? "" : "s", static_cast<int>(polls),
                         static_cast<int>(Orvex::kMaxPhishPolls));
        }
        std::this_thread::sleep_for(kPollWait);
    }
}

bool AllSettled(const Records& records) {
    for (const Orvex::OrvexPhishing& record : records) {
        if (!Settled(record.status)) return false;
    }
    return true;
}

}  // namespace

bool ClassifyPhishing(int argc, char** argv) {
    Records scored;
    for (int i = 0; i < argc; ++i) scored.emplace_back().url = argv[i];
    if (!RunAndWait(&Orvex::GetPhishScore, scored)) return false;
    Records submitted;
    for (const Orvex::OrvexPhishing& record : scored) {
        Print(record, "score");
        const bool unscored =
            record.status == Orvex::StatusPending || (Answered(record) && record.score == 0);
        if (unscored) submitted.emplace_back().url = record.url;
    }
    std::fflush(stdout);
    const bool scoresSettled = AllSettled(scored);
    if (submitted.empty()) return scoresSettled;

    if (!RunAndWait(&Orvex::SubmitPhishQuery, submitted)) return false;
    // Only the records still waiting go into the polls: the first one must hold the ticket.
    Records waiting;
    for (const Orvex::OrvexPhishing& record : submitted) {
        if (record.status == Orvex::StatusPending && !record.ticket.empty()) {
            waiting.push_back(record);
        } else {
            Print(record, "examined");
        }
    }
    // Before the progress lines on standard error.
    std::fflush(stdout);
    bool ok = waiting.empty() || PollUntilAnswered(waiting);
    // The library fails the records once a ticket's polls are used up, without a word.
    const bool pollsUsedUp = !waiting.empty() && waiting.front().attempts >= Orvex::kMaxPhishPolls;
    char usedUp[96];
    std::snprintf(usedUp, sizeof usedUp, "the service had not finished after %d polls",
                  static_cast<int>(Orvex::kMaxPhishPolls));
    for (const Orvex::OrvexPhishing& record : waiting) {
        Print(record, "examined", pollsUsedUp ? usedUp : nullptr);
    }
    std::fflush(stdout);
    return ok && scoresSettled && AllSettled(submitted) && AllSettled(waiting);
}

}  // namespace Classify

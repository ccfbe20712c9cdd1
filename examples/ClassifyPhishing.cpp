// The phishing mode of orvex_classify: the immediate score of each URL (GetPhishScore), then, for
// the URLs that got none, a submission for examination (SubmitPhishQuery) and polls with its
// ticket (GetPhishQueryResponse) until every answer is in or the polls are used up, with a short
// wait between polls. Prints each URL's score, status and target. The URLs come from the command
// line.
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

void Print(const Orvex::OrvexPhishing& record, const char* what) {
    std::printf("%s\n  %s: ", record.url.c_str(), what);
    if (Answered(record)) {
        std::printf("%d", static_cast<int>(record.score));
    } else {
        std::printf("none");
    }
    std::printf(" (%s)", StatusText(record.status));
    if (!record.target.empty()) std::printf(", target: %s", record.target.c_str());
    std::printf("\n");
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
        std::this_thread::sleep_for(kPollWait);
    }
}

}  // namespace

bool ClassifyPhishing(int argc, char** argv) {
    Records scored;
    for (int i = 0; i < argc; ++i) scored.emplace_back().url = argv[i];
    if (scored.empty()) {
        std::fprintf(stderr, "orvex_classify: --phish needs at least one URL\n");
        return false;
    }
    if (!RunAndWait(&Orvex::GetPhishScore, scored)) return false;
    Records submitted;
    for (const Orvex::OrvexPhishing& record : scored) {
        Print(record, "score");
        const bool unscored =
            record.status == Orvex::StatusPending || (Answered(record) && record.score == 0);
        if (unscored) submitted.emplace_back().url = record.url;
    }
    std::fflush(stdout);
    if (submitted.empty()) return true;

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
    bool ok = waiting.empty() || PollUntilAnswered(waiting);
    for (const Orvex::OrvexPhishing& record : waiting) Print(record, "examined");
    std::fflush(stdout);
    return ok;
}

}  // namespace Classify

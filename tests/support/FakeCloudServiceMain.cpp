// fake_cloud_service: the test suite's fake cloud service as a program, for demonstrations.
// Usage: fake_cloud_service ANSWERS.json [--address 127.0.0.N] [--http]
// ANSWERS.json maps a query name ("getinfo"), or a path and a query name ("1.0/ip getinfo"), to
// the reply object sent for it; the more specific key wins. It prints its address and ports and
// serves until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/FakeCloudService.h"
#include "tests/support/TempDir.h"

namespace {

const char kUsage[] =
    "usage: fake_cloud_service ANSWERS.json [--address 127.0.0.N] [--http]\n"
    "       fake_cloud_service --help\n"
    "ANSWERS.json: one JSON object; each member is named by a query (\"getinfo\") or a path,\n"
    "  a blank and a query (\"1.0/ip getinfo\"), and its value is the reply object sent to\n"
    "  every request of that query; a path-specific member wins.\n"
    "--address 127.0.0.N: the loopback address to serve on (default: a free one of\n"
    "  127.0.0.20 to 127.0.0.39)\n"
    "--http: also serve HTTP on port 80 and HTTPS on port 443 (needs root)\n"
    "It prints its address and ports, then serves until SIGINT or SIGTERM.\n";

int Usage(FILE* out, int status) {
    fputs(kUsage, out);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    using OrvexTest::FakeCloudService;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) return Usage(stdout, 0);
    }
    if (argc < 2 || argv[1][0] == '-') return Usage(stderr, 2);
    FakeCloudService::Options options;
    options.http = false;
    for (int i = 2; i < argc; ++i) {
        if (strcmp(argv[i], "--http") == 0) {
            options.http = true;
        } else if (strcmp(argv[i], "--address") == 0 && i + 1 < argc) {
            options.address = argv[++i];
        } else {
            return Usage(stderr, 2);
        }
    }
    std::string text = OrvexTest::ReadFile(argv[1]);
    cJSON* answers = cJSON_Parse(text.c_str());
    if (!cJSON_IsObject(answers)) {
        fprintf(stderr, "fake_cloud_service: %s is not a JSON object\n", argv[1]);
        return 1;
    }

    // Blocked here and taken with sigwait, so the service's threads never see them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    FakeCloudService service(options);
    cJSON* answer;
    cJSON_ArrayForEach(answer, answers) {
        std::string key = answer->string;
        size_t space = key.find(' ');
        std::string path = space == std::string::npos ? "" : key.substr(0, space);
        std::string query = space == std::string::npos ? key : key.substr(space + 1);
        char* printed = cJSON_PrintUnformatted(answer);
        std::string reply = printed;
        cJSON_free(printed);
        auto handler = [reply](const FakeCloudService::Request&) {
            return FakeCloudService::Reply(reply);
        };
        if (path.empty()) {
            for (const char* p :
                 {"1.0/url", "1.0/ip", "1.0/file", "1.0/app", "1.0/cdb", "1.0/localdb"}) {
                // A path-specific key given anywhere in the file is not overwritten.
                if (!cJSON_GetObjectItemCaseSensitive(answers,
                                                      (std::string(p) + " " + query).c_str()))
                    service.On(p, query, handler);
            }
        } else {
            service.On(path, query, handler);
        }
    }
    cJSON_Delete(answers);

    printf("address %s\nframed_port %u\n", service.address().c_str(), service.FramedPort());
    if (service.HasHttp()) {
        printf("http_port %u\nhttps_port %u\nca_dir %s\n", service.HttpPort(), service.HttpsPort(),
               OrvexTest::TestCa::Get().CaDir().c_str());
    } else if (options.http) {
        printf("http unavailable: %s\n", service.HttpError().c_str());
    }
    fflush(stdout);
    int signal = 0;
    sigwait(&stopSignals, &signal);
    return 0;
}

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

int Usage() {
    fprintf(stderr, "usage: fake_cloud_service ANSWERS.json [--address 127.0.0.N] [--http]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using OrvexTest::FakeCloudService;
    if (argc < 2) return Usage();
    FakeCloudService::Options options;
    options.http = false;
    for (int i = 2; i < argc; ++i) {
        if (strcmp(argv[i], "--http") == 0) {
            options.http = true;
        } else if (strcmp(argv[i], "--address") == 0 && i + 1 < argc) {
            options.address = argv[++i];
        } else {
            return Usage();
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

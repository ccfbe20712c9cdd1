// The fake cloud service's answer to a "getinfo" request in the URL benchmarks: every url of the
// request gets one category.
#ifndef ORVEX_BENCH_URLANSWERS_H
#define ORVEX_BENCH_URLANSWERS_H

#include <cjson/cJSON.h>

#include "tests/support/FakeCloudService.h"

namespace OrvexBench {

inline OrvexTest::FakeCloudService::Reply AnswerAllUrls(
    const OrvexTest::FakeCloudService::Request& request) {
    cJSON* results = cJSON_CreateArray();
    const cJSON* url = nullptr;
    cJSON_ArrayForEach(url, request.Member("urls")) {
        if (!cJSON_IsString(url)) continue;
        cJSON* result = cJSON_CreateObject();
        cJSON_AddStringToObject(result, "url", url->valuestring);
        cJSON* getinfo =
            cJSON_AddObjectToObject(cJSON_AddObjectToObject(result, "queries"), "getinfo");
        cJSON_AddNumberToObject(getinfo, "reputation", 70);
        cJSON* cat = cJSON_CreateObject();
        cJSON_AddNumberToObject(cat, "catid", 7);
        cJSON_AddNumberToObject(cat, "conf", 90);
        cJSON_AddItemToArray(cJSON_AddArrayToObject(getinfo, "cats"), cat);
        cJSON_AddItemToArray(results, result);
    }
    return OrvexTest::FakeCloudService::StatusReply(200, results);
}

}  // namespace OrvexBench

#endif

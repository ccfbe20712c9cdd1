#include "engine/StatsQuery.h"

#include <cjson/cJSON.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "orvex/Log.h"

namespace Orvex {

namespace {

// The statistics text never exceeds this many characters.
constexpr size_t kStatisticsTextBytes = 1024;

}  // namespace

StatsQuery::StatsQuery()
    : Query("1.0/url", "getscparams"), m_results(nullptr), m_index(0), m_count(0) {}

std::string StatsQuery::FormatStatistics(const StatsData& data) {
    const int32_t* v = data.value;
    char text[kStatisticsTextBytes];
    snprintf(text, sizeof(text),
             "ca=%d|cl=%d|nq=%d|db=%d|uc=%d|cs=%d|qs=%d|tr=%d|ut=%d|ne=%d|he=%d|be=%d|ma=%d|mi=%d|"
             "fl=%d|st=%d|ig=%d|ir=%d|it=%d|cp=%d|cc=%d|cf=%d|ci=%d|cu=%d|m5=%d|mo=%d|ps=%d|t5=%d|"
             "tu=%d|th=%d|te=%d",
             v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12], v[13],
             v[30], v[14], v[15], v[16], v[17], v[18], v[19], v[20], v[21], v[22], v[23], v[24],
             v[25], v[26], v[27], v[28], v[29]);
    return text;
}

bool StatsQuery::Prepare(const StatsRequest& request) {
    Log(5, "StatsQuery: Prepare");
    cJSON* root = cJSON_CreateObject();
    if (!root) return SetRequest(nullptr);
    AddRequestIdText(root, request.requestid);
    cJSON* urls = cJSON_AddArrayToObject(root, "urls");
    if (urls)
        cJSON_AddItemToArray(urls, cJSON_CreateString(FormatStatistics(request.data).c_str()));
    AddEnvelope(root, GetQueryTag());
    AddInteger(root, "xml", 0);
    AddInteger(root, "nocache", 1);
    SetRequest(root);
    return true;
}

bool StatsQuery::Receive() {
    Log(5, "StatsQuery: Receive");
    return ReceiveResults(m_results, m_count);
}

void StatsQuery::ParseTtlBias(const char* text, int32_t* biases, int count) {
    for (int i = 0; i < count; ++i) biases[i] = 0;
    if (!text) return;
    const char* position = text;
    for (int i = 0; i < count && *position != '\0'; ++i) {
        char* end = nullptr;
        errno = 0;
        long value = strtol(position, &end, 10);
        if (value > INT32_MAX) value = INT32_MAX;
        if (value < INT32_MIN) value = INT32_MIN;
        biases[i] = static_cast<int32_t>(value);
        position = end;
        if (*position == ',') {
            ++position;
        } else if (*position != '\0') {
            // Neither a number nor a comma: the places after this one stay 0.
            return;
        }
    }
}

bool StatsQuery::GetResult(StatsRequest& request) {
    if (!m_results || m_index >= m_count) return false;
    cJSON* result = cJSON_GetArrayItem(m_results, m_index);
    if (!result) return false;
    cJSON* queries = GetObject(result, "queries");
    cJSON* params = GetObject(queries, "getscparams");
    if (!params) return false;
    request.major = GetInt(params, "major");
    request.minor = GetInt(params, "minor");
    request.trust_bias = GetInt(params, "trust_bias");
    request.guest_bias = GetInt(params, "guest_bias");
    request.ttl = GetInt(params, "ttl");
    request.flags = GetInt(params, "flags");
    const char* biases = GetString(params, "ttl_bias");
    if (biases) ParseTtlBias(biases, request.ttl_bias, StatsRequest::kTtlBiasCount);
    return true;
}

}  // namespace Orvex

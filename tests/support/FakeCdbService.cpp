/*
 * Answers the CDB queries with JSON put together as text from tables that the test fills. The
 * constructor registers one handler for each query name; a handler runs State::Reply, which takes
 * the item from the request and looks up query and item as a pair. The static builders make answer
 * texts that a test can pass to Answer. One mutex guards the tables, since handlers run on the
 * service's connection threads while the test may be changing them.
 */
#include "tests/support/FakeCdbService.h"

#include <cjson/cJSON.h>

namespace OrvexTest {

FakeCdbService::FakeCdbService(FakeCloudService& service) : m_state(std::make_shared<State>()) {
    // The local copy lets the lambda capture the pointer by value; naming m_state inside it would
    // capture this instead.
    std::shared_ptr<State> state = m_state;
    for (const std::string& query : Queries()) {
        service.On(kPath, query, [state](const FakeCloudService::Request& request) {
            return state->Reply(request);
        });
    }
}

const std::vector<std::string>& FakeCdbService::Queries() {
    static const std::vector<std::string> queries = {
        "geturlstats",       "getipstats",       "getappstats",       "getfilestats",
        "geturlconnections", "getipconnections", "getappconnections", "getfileconnections"};
    return queries;
}

void FakeCdbService::Answer(const std::string& query, const std::string& item,
                            const std::string& answer) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // A later answer for the same pair replaces the earlier one. The text is not parsed here, so
    // it reaches the client as given.
    m_state->answers[{query, item}] = answer;
}

void FakeCdbService::Echo(const std::string& item, std::optional<std::string> echo) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // An entry holding nullopt differs from no entry: the first drops "cdb" from the result, the
    // second leaves the item itself there.
    m_state->echoes[item] = std::move(echo);
}

void FakeCdbService::SetStatus(int status) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->status = status;
}

std::string FakeCdbService::ItemOf(const FakeCloudService::Request& request) {
    const cJSON* cdbs = request.Member("cdbs");
    // An empty array gives a null element, which the cJSON type checks below accept and report as
    // no match, so the item comes out empty.
    const cJSON* first = cJSON_IsArray(cdbs) ? cJSON_GetArrayItem(cdbs, 0) : nullptr;
    if (cJSON_IsString(first)) return first->valuestring;
    const cJSON* item = cJSON_IsObject(first) ? cJSON_GetObjectItem(first, "item") : nullptr;
    return cJSON_IsString(item) ? item->valuestring : "";
}

FakeCloudService::Reply FakeCdbService::State::Reply(const FakeCloudService::Request& request) {
    const std::string item = ItemOf(request);
    std::lock_guard<std::mutex> lock(mutex);
    // Stays empty when the pair is unknown, which makes "results" an empty array. For item x with
    // the answer {} to getipstats it becomes {"cdb":"x","queries":{"getipstats":{}}}.
    std::string results;
    auto answer = answers.find({request.query, item});
    if (answer != answers.end()) {
        std::optional<std::string> echo = item;
        auto set = echoes.find(item);
        if (set != echoes.end()) echo = set->second;
        results = "{";
        if (echo) results += "\"cdb\":" + Quoted(*echo) + ",";
        results += "\"queries\":{" + Quoted(request.query) + ":" + answer->second + "}}";
    }
    return "{\"status\":" + std::to_string(status) + ",\"results\":[" + results + "]}";
}

std::string FakeCdbService::Stats(const std::vector<std::pair<std::string, std::string>>& members) {
    std::string text = "{\"errorcode\":0";
    // Only the name is quoted here; a value that is to be a JSON string must already carry its
    // quotes, for example from Quoted.
    for (const auto& member : members) text += "," + Quoted(member.first) + ":" + member.second;
    return text + "}";
}

std::string FakeCdbService::Connections(const std::string& section,
                                        const std::vector<std::vector<std::string>>& levels,
                                        bool raw) {
    // An empty level still gets its brackets, so later levels keep their position: levels {{"1"},
    // {}} become [[{"info":1}],[]].
    std::string text = "{\"errorcode\":0,\"section\":" + Quoted(section) + ",\"threat_levels\":[";
    for (size_t i = 0; i < levels.size(); ++i) {
        if (i > 0) text += ",";
        text += "[";
        for (size_t j = 0; j < levels[i].size(); ++j) {
            if (j > 0) text += ",";
            text += raw ? levels[i][j] : "{\"info\":" + levels[i][j] + "}";
        }
        text += "]";
    }
    return text + "]}";
}

std::string FakeCdbService::Counts(const std::vector<long long>& counts) {
    std::string text = "[";
    for (size_t i = 0; i < counts.size(); ++i) {
        if (i > 0) text += ",";
        text += std::to_string(counts[i]);
    }
    return text + "]";
}

std::string FakeCdbService::Location(const std::string& location,
                                     const std::vector<long long>& counts) {
    return "{\"location\":" + Quoted(location) + ",\"threat_level_stats\":" + Counts(counts) + "}";
}

std::string FakeCdbService::Quoted(const std::string& text) {
    // cJSON does the escaping of quotes, backslashes and control characters. The text ends at its
    // first NUL byte, because it is passed as a C string.
    cJSON* item = cJSON_CreateString(text.c_str());
    char* printed = cJSON_PrintUnformatted(item);
    std::string out = printed;
    cJSON_free(printed);
    cJSON_Delete(item);
    return out;
}

}  // namespace OrvexTest

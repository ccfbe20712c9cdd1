/*
 * Builds reply texts by joining strings; only keys, names and queries are escaped, through cJSON,
 * while answers and items go in untouched, so malformed ones stay malformed.
 */
#include "tests/support/JsonText.h"

#include <cjson/cJSON.h>

namespace OrvexTest {

std::string Quoted(const std::string& text) {
    cJSON* item = cJSON_CreateString(text.c_str());
    char* printed = cJSON_PrintUnformatted(item);
    // Copied before cJSON_free releases the printed buffer.
    std::string out = printed;
    cJSON_free(printed);
    cJSON_Delete(item);
    return out;
}

std::string ResultsReply(const std::vector<std::string>& items) {
    std::string text = "{\"status\":200,\"results\":[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i != 0) text += ',';
        text += items[i];
    }
    return text + "]}";
}

std::string ResultItem(const char* key, const char* name, const char* query,
                       const std::string& answer) {
    std::string item = "{";
    if (name) item += Quoted(key) + ":" + Quoted(name) + ",";
    item += "\"queries\":{";
    // Query "getinfo" with answer "{}" adds "getinfo":{} inside "queries".
    if (!answer.empty()) item += Quoted(query) + ":" + answer;
    return item + "}}";
}

}  // namespace OrvexTest

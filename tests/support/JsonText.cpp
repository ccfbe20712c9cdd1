#include "tests/support/JsonText.h"

#include <cjson/cJSON.h>

namespace OrvexTest {

std::string Quoted(const std::string& text) {
    cJSON* item = cJSON_CreateString(text.c_str());
    char* printed = cJSON_PrintUnformatted(item);
    std::string out = printed;
    cJSON_free(printed);
    cJSON_Delete(item);
    return out;
}

}  // namespace OrvexTest

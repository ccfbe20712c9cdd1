#include "net/HttpField.h"

#include <cctype>
#include <cstring>

namespace Orvex {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

bool HeaderNamed(const char* line, const char* end, const char* name, const char** value) {
    size_t length = strlen(name);
    if (static_cast<size_t>(end - line) <= length || line[length] != ':') return false;
    for (size_t i = 0; i < length; ++i)
        if (tolower(static_cast<unsigned char>(line[i])) != tolower(name[i])) return false;
    const char* at = line + length + 1;
    while (at < end && IsBlank(*at)) ++at;
    *value = at;
    return true;
}

bool ParseLength(const char* value, const char* end, uint64_t* length) {
    uint64_t number = 0;
    const char* at = value;
    for (; at < end && isdigit(static_cast<unsigned char>(*at)); ++at) {
        uint64_t digit = static_cast<uint64_t>(*at - '0');
        number = number > (UINT64_MAX - digit) / 10 ? UINT64_MAX : number * 10 + digit;
    }
    if (at == value) return false;
    while (at < end && (IsBlank(*at) || *at == '\r')) ++at;
    *length = number;
    return at == end;
}

}  // namespace Orvex

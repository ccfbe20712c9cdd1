#include "orvex/UrlToMd5.h"

#include <cstring>

#include "orvex/Md5.h"

namespace Orvex {

void UrlToMd5(const char* text, char* out) {
    if (out == nullptr) return;
    if (text == nullptr) text = "";
    md5_string(text, out, strlen(text));
}

}  // namespace Orvex

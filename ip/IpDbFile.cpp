#include "ip/IpDbFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/PeerText.h"
#include "ip/IpDb.h"
#include "orvex/Log.h"

namespace Orvex {

namespace {

constexpr int kLargestPrefix = 32;

// One field of a data line as the format "%u\t%d\t%u\t%u" reads it (the tab matching any run of
// white space): white space, then a number as strtoul or strtol reads it, kept in an int as
// scanf keeps it. False, with the place unchanged, when no number is there. Several times faster
// than sscanf, which a database of millions of lines would otherwise spend most of its load in.
bool ReadField(const char*& place, unsigned int& value) {
    char* end = nullptr;
    const unsigned long number = strtoul(place, &end, 10);
    if (end == place) return false;
    value = static_cast<unsigned int>(number);
    place = end;
    return true;
}

bool ReadField(const char*& place, int& value) {
    char* end = nullptr;
    const long number = strtol(place, &end, 10);
    if (end == place) return false;
    value = static_cast<int>(number);
    place = end;
    return true;
}

// The decimal value of a header line: the text after its first "=" up to its first "]", read
// as atoi reads it. A line without either has the value 0; nothing past the line is read.
int32_t HeaderValue(const char* line) {
    const char* equals = strchr(line, '=');
    const char* close = strchr(line, ']');
    if (equals == nullptr || close == nullptr || close < equals) return 0;
    std::string text(equals + 1, close);
    return static_cast<int32_t>(atoi(text.c_str()));
}

}  // namespace

bool ReadFileHeader(const std::string& path, int32_t& major, int32_t& minor, int32_t& type) {
    FILE* file = fopen(path.c_str(), "r");
    if (file == nullptr) {
        Log(1, "Unable to open file %s for reading: %s", path.c_str(), strerror(errno));
        return false;
    }
    int32_t fileMajor = 0;
    int32_t fileMinor = 0;
    char line[kIpLineBufferBytes];
    bool complete = false;
    while (fgets(line, sizeof(line), file) != nullptr) {
        if (strstr(line, "base_major_version") != nullptr) {
            fileMajor = HeaderValue(line);
        } else if (strstr(line, "base_minor_version") != nullptr) {
            fileMinor = HeaderValue(line);
        } else if (strstr(line, "Threat_Type") != nullptr) {
            major = fileMajor;
            minor = fileMinor;
            type = HeaderValue(line);
            complete = true;
            break;
        } else if (strchr(line, '[') == nullptr) {
            Log(1, "File %s has invalid format: %s", path.c_str(), PeerText(line).c_str());
            break;
        }
    }
    fclose(file);
    return complete;
}

bool ReadCompleteFileHeader(const std::string& path, int32_t& major, int32_t& minor,
                            int32_t& type) {
    int32_t fileMajor = 0;
    int32_t fileMinor = 0;
    int32_t fileType = type;
    if (!ReadFileHeader(path, fileMajor, fileMinor, fileType)) return false;
    FILE* file = fopen(path.c_str(), "r");
    int last = EOF;
    if (file != nullptr) {
        if (fseek(file, -1, SEEK_END) == 0) last = fgetc(file);
        fclose(file);
    }
    if (last != '\n') {
        Log(1, "IP database file %s ends inside a line: it was not written to its end",
            path.c_str());
        return false;
    }
    major = fileMajor;
    minor = fileMinor;
    type = fileType;
    return true;
}

void ReadIpLine(const char* line, const ClassificationList& list, bool merge, uint8_t layer) {
    unsigned int ip = 0;
    int prefix = 0;
    unsigned int mask = 0;
    unsigned int reputation = 0;
    const char* place = line;
    const bool read = ReadField(place, ip) && ReadField(place, prefix) && ReadField(place, mask) &&
                      ReadField(place, reputation);
    if (!read || prefix < 0 || prefix > kLargestPrefix) {
        // A prefix outside 0 to 32 would otherwise cover as much as prefix 0.
        Log(1, "Invalid ip line format: %s", PeerText(line).c_str());
        return;
    }
    if (!list) return;
    const IpClassification record(ip, static_cast<uint8_t>(prefix), mask,
                                  static_cast<uint8_t>(reputation));
    if (!merge) {
        list->push_back(record, layer);
        return;
    }
    // Kept beside the earlier file's block: the addresses of either that the other does not
    // hold keep their own answer (IpClassificationList::UniteLayers).
    size_t found = list->AddLayered(record, layer);
    if (found == IpClassificationList::npos) return;
    IpClassification block = (*list)[found];
    if (block.ip != record.ip || block.prefix != record.prefix) {
        Log(2, "ReadIpLine: cache %u/%d:%x != %u/%d:%x", block.ip, block.prefix, block.threatMask,
            ip, prefix, mask);
    }
}

void ReadCategoryLine(const char* line) {
    const char* equals = strchr(line, '=');
    if (equals == nullptr) return;
    const char* digits = equals;
    while (digits > line && digits[-1] >= '0' && digits[-1] <= '9') --digits;
    // Saturates instead of overflowing; IpDb ignores any bit above 31.
    int64_t bit = 0;
    for (const char* p = digits; p < equals; ++p) {
        bit = bit * 10 + (*p - '0');
        if (bit > INT32_MAX) bit = INT32_MAX;
    }
    const char* close = strchr(equals + 1, ']');
    if (close == nullptr) return;
    std::string name(equals + 1, close);
    IpDb::Instance().AddThreatMaskAndCategory(static_cast<int32_t>(bit), name.c_str());
}

}  // namespace Orvex

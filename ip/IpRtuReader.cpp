/*
 * Applies update lines of the IP database to two lists. Text runs from ReadRtuLine, which drops
 * null and "[" lines, through ParseIpUpdateOp, which picks the operation, to ReadIpUpdateLine,
 * which changes a record of the overlay or appends one to newList.
 */
#include "ip/IpRtuReader.h"

#include <cstdio>
#include <string>

#include "core/PeerText.h"
#include "orvex/Log.h"

namespace Orvex {

namespace {

constexpr int kLargestPrefix = 32;

// The text from start to the end of its line (newline or NUL), newline left out.
std::string LineFrom(const char* start) {
    const char* end = start;
    while (*end != '\0' && *end != '\n') ++end;
    return std::string(start, end);
}

}  // namespace

void ReadRtuLine(const char* line, const ClassificationList& newList,
                 const ClassificationList& overlay) {
    if (line == nullptr || *line == '[') return;
    ParseIpUpdateOp(line, newList, overlay);
}

void ParseIpUpdateOp(const char* line, const ClassificationList& newList,
                     const ClassificationList& overlay) {
    std::string text = LineFrom(line);
    size_t tab = text.find('\t');
    if (tab == std::string::npos) {
        Log(1, "Ip format is incorrect: %s", PeerText(text).c_str());
        return;
    }
    int op;
    switch (text[0]) {
        case '+':
            op = kIpUpdateAdd;
            break;
        case '*':
            op = kIpUpdateChange;
            break;
        case '-':
            op = kIpUpdateRemove;
            break;
        default:
            return;
    }
    // Anything between the operation character and the first tab is dropped.
    ReadIpUpdateLine(op, text.c_str() + tab + 1, newList, overlay);
}

void ReadIpUpdateLine(int op, const char* text, const ClassificationList& newList,
                      const ClassificationList& overlay) {
    // sscanf takes a newline for white space, so without this cut a line of two numbers would
    // borrow its third from the next line.
    std::string line = LineFrom(text);
    unsigned int ip = 0;
    int prefix = 0;
    unsigned int mask = 0;
    if (sscanf(line.c_str(), "%u\t%d\t%u", &ip, &prefix, &mask) < 3 || prefix < 0 ||
        prefix > kLargestPrefix) {
        Log(1, "Ip Line Update format is incorrect: %s", PeerText(line).c_str());
        return;
    }
    // Add and change are handled alike from here; only a removal overrides the line's mask, which
    // must still be present.
    if (op == kIpUpdateRemove) mask = 0;
    size_t found = overlay ? overlay->Find(ip) : IpClassificationList::npos;
    if (found != IpClassificationList::npos) {
        overlay->SetThreatMask(found, mask);
        return;
    }
    // The range check above keeps the prefix within uint8_t. A removal is appended too, with mask
    // 0.
    if (newList) newList->push_back(IpClassification(ip, static_cast<uint8_t>(prefix), mask, 0));
}

}  // namespace Orvex

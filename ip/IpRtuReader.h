// Reading the real-time update (RTU) text of the IP database: lines separated by newlines, the
// body ended by a NUL. Each line is read on its own: nothing of the next line is ever taken into
// it. Plain functions for the RTU loader; no lock (the lists are the builder's own).
#ifndef ORVEX_IP_IPRTUREADER_H
#define ORVEX_IP_IPRTUREADER_H

#include "ip/IpClassification.h"

namespace Orvex {

// The operations of an RTU line, by its first character.
enum IpUpdateOp { kIpUpdateAdd = 0, kIpUpdateChange = 1, kIpUpdateRemove = 2 };

// line points at the start of a line inside the body; it ends at the next newline or the NUL.
// A line beginning with "[" is ignored; any other goes to ParseIpUpdateOp.
void ReadRtuLine(const char* line, const ClassificationList& newList,
                 const ClassificationList& overlay);
// "<op><text><TAB><address><TAB><prefix><TAB><mask>", op one of '+', '*', '-'. A line without a
// tab is logged and skipped; an unknown op is skipped silently.
void ParseIpUpdateOp(const char* line, const ClassificationList& newList,
                     const ClassificationList& overlay);
// text: what follows the tab. The record of the address in the overlay copy (the most specific
// block holding it) takes the mask (0 for a removal); an address the copy lacks is appended to
// newList as a record of its own, with reputation 0. A line without three numbers, or with a
// prefix length outside 0 to 32, is logged and skipped.
void ReadIpUpdateLine(int op, const char* text, const ClassificationList& newList,
                      const ClassificationList& overlay);

}  // namespace Orvex

#endif

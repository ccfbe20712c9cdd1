// Reading the text files of the local IP database: the header, the category lines that name the
// threat types, and the data lines of network blocks. Plain functions for the loader; they take
// no lock (IpDb guards the names they record). Every failure is logged here.
#ifndef ORVEX_IP_IPDBFILE_H
#define ORVEX_IP_IPDBFILE_H

#include <cstdint>
#include <string>

#include "ip/IpClassification.h"

namespace Orvex {

// Files are read in pieces of at most this many characters, terminator included; a longer line
// is read as several lines.
constexpr size_t kIpLineBufferBytes = 1024;

// Reads the header lines up to "Threat_Type"; true, with the three values written, when it got
// there. A missing version counts as 0; a line without "[" before the type makes the file
// invalid.
bool ReadFileHeader(const std::string& path, int32_t& major, int32_t& minor, int32_t& type);

// ReadFileHeader, and the file ends with a newline: a file whose writing was cut short (a crash
// while it was made) ends inside a line. Such a file is logged and false is returned.
bool ReadCompleteFileHeader(const std::string& path, int32_t& major, int32_t& minor, int32_t& type);

// One data line "address<TAB>prefix<TAB>mask<TAB>reputation", appended as a block of the layer
// (the file's threat type). With merge the address is first looked up among the list's
// searchable records (those of the files read before): a different block found there is
// logged ("cache"). A line without four numbers, or with a prefix length outside 0 to 32, is
// logged and skipped.
void ReadIpLine(const char* line, const ClassificationList& list, bool merge, uint8_t layer = 0);

// "[threat_<bit>=<name>]": names the threat type of that mask bit in IpDb.
void ReadCategoryLine(const char* line);

}  // namespace Orvex

#endif

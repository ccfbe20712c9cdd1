// The digest form of a URL text as the library keys it: stateless, safe from any thread.
#ifndef ORVEX_URLTOMD5_H
#define ORVEX_URLTOMD5_H

#include "orvex/Export.h"

namespace Orvex {

// Writes the MD5 of the text's bytes (no terminator, no normalisation) as 32 lower-case
// hexadecimal digits and a NUL into out, which holds at least 33 bytes. A null text is taken as
// empty; a null out writes nothing.
ORVEX_API void UrlToMd5(const char* text, char* out);

}  // namespace Orvex

#endif

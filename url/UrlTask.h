// Base of the URL lookup tasks, with the two ways every URL lookup normalises the host's text:
// the normalised URL that the caches and the database key on, and the host of a URL. The static
// functions are pure and safe from any thread; a task is used by one thread at a time.
#ifndef ORVEX_URL_URLTASK_H
#define ORVEX_URL_URLTASK_H

#include <cstddef>
#include <cstring>
#include <string>

#include "engine/Task.h"

namespace Orvex {

class UrlTask : public Task {
  public:
    // A '.' must stand among this many first characters of a URL that is looked up.
    static constexpr size_t kFirstDotLimit = 256;

    // The normalised URL (clean host, then '/' and the path); false for a text without a '.'
    // among its first kFirstDotLimit characters or one that is no valid URL. out is unchanged
    // on false.
    static bool MinimizeUrl(const char* url, std::string& out);
    // The clean host (without "www.") when clean, else the full host name; false for a text that
    // is no valid URL.
    static bool ExtractHost(const char* url, std::string& out, bool clean);

    // True when the host's fixed-size text field holds a terminator, so it can be read as text.
    template <size_t N>
    static bool IsTerminated(const char (&text)[N]) {
        return memchr(text, '\0', N) != nullptr;
    }
};

}  // namespace Orvex

#endif

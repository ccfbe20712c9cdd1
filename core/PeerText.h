// Text that came from outside (the service, a proxy, a download server), made fit to show in
// one log line: control characters, DEL and the C1 controls (bytes 80 to 9F on their own, and
// their UTF-8 forms C2 80 to C2 9F) are written as \xNN, so a peer can neither start a line of
// its own nor send a terminal its escape sequences; other UTF-8 text passes whole. The text is cut
// to a bounded length (the cut marked by "..."). Every log line that shows a peer's text shows
// it through here. Pure functions, safe from any thread.
#ifndef ORVEX_CORE_PEERTEXT_H
#define ORVEX_CORE_PEERTEXT_H

#include <cstddef>
#include <string>

namespace Orvex {

// The most of a peer's text one log line shows, in bytes of the text before escaping.
constexpr size_t kLoggedPeerTextBytes = 512;

std::string PeerText(const char* text, size_t length, size_t maxBytes = kLoggedPeerTextBytes);
std::string PeerText(const std::string& text, size_t maxBytes = kLoggedPeerTextBytes);
// A NUL-terminated text; null shows as an empty one.
std::string PeerText(const char* text);

// Overwrites with '*' every run of at least min(4, secret length) characters in text that also
// occurs in secret, so that no recognisable piece of the secret is left, however the text
// split, echoed or cut it. Cost: text length times secret length.
void BlotSecret(std::string& text, const std::string& secret);

}  // namespace Orvex

#endif

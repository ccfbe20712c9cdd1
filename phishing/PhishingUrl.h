// How the phishing steps read a record's URL: the normalised text they send and key the cache on,
// the hosts they answer locally, and how a reply item's URL names a record. Pure; safe from any
// thread.
#ifndef ORVEX_PHISHING_PHISHINGURL_H
#define ORVEX_PHISHING_PHISHINGURL_H

#include <string>

#include "orvex/LookupStatus.h"

namespace Orvex {

// Settles a record's URL before it is sent. Returns StatusInvalid for an empty URL or one without
// a host, StatusNoResult when the host is a private or loopback IPv4 address (the URL is then
// left as it is), and otherwise StatusPending with url rewritten: an address followed by an
// optional path keeps its text; anything else becomes the lower-cased host ("www." kept), then
// "/" and the path when there is one (scheme, user information, port, query and fragment go).
LookupStatus NormalisePhishingUrl(std::string& url);

// Whether a reply item's URL names the record's: the same text, or the item's text with its
// first seven characters ("http://") dropped when it holds "http://" and the record's does not.
bool PhishingUrlMatches(const std::string& recordUrl, const std::string& itemUrl);

}  // namespace Orvex

#endif

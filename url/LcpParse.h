// The lookup-prefix ("LCP") candidates of one normalised URL text (clean host, '/', path): the
// whole text, its path prefixes, the host and its suffixes down to the registrable domain, handed
// out longest first. A value object for one lookup; it points into the text, which must outlive
// it. Used by one thread.
#ifndef ORVEX_URL_LCPPARSE_H
#define ORVEX_URL_LCPPARSE_H

#include <cstddef>
#include <cstdint>

namespace Orvex {

class LcpParse {
  public:
    static constexpr unsigned kMaxPoints = 20;
    // Whatever the configured limit, the walks stop at this many candidates.
    static constexpr unsigned kWalkPointsMax = 18;
    // GetLcp writes at most kLcpBufferBytes - 1 characters and a terminator.
    static constexpr size_t kLcpBufferBytes = 2048;
    // GetAuth and GetTld1 write at most kHostBufferBytes - 1 characters and a terminator.
    static constexpr size_t kHostBufferBytes = 256;

    // Stores the candidate points of the text; count receives how many there are (0: none).
    LcpParse(const char* text, int32_t limit, unsigned& count);

    // Copies the next candidate, longest first, into a buffer of kLcpBufferBytes; false when
    // all have been handed out.
    bool GetLcp(char* buffer);
    void Reset() { m_next = 0; }
    // The last host candidate found (the full host) and the first (the registrable domain),
    // into buffers of kHostBufferBytes; empty when there is no candidate.
    void GetAuth(char* buffer) const;
    void GetTld1(char* buffer) const;

  private:
    struct Points {
        const char* hostEnd = nullptr;  // the first '/' of the text, or its end
        unsigned count = 0;
        unsigned authIndex = 0;  // index of the last host point stored
    };

    void Store(const char* point) { m_point[m_points.count++] = point; }
    // A host candidate runs from its point to the host end; a path candidate from the text
    // start to its point, less one trailing '/'.
    void CopyCandidate(unsigned index, char* buffer, size_t size) const;

    const char* m_point[kMaxPoints] = {};
    Points m_points;
    const char* m_text = nullptr;
    unsigned m_length = 0;
    unsigned m_next = 0;
};

// True when the candidates found so far reach the caller's limit (compared signed, so a limit
// of 0 or below is reached at once) or the hard cap of the walks.
bool LcpLimitReached(unsigned hostCount, unsigned pathCount, int32_t limit);

}  // namespace Orvex

#endif

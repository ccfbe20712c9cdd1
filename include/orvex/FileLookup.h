// The exported file lookups: what the service knows about files by their MD5 digest, for digests
// the host gives or for local files whose digests the library computes first. Safe from any host
// thread between Initialize and Shutdown. A lookup with a callback is queued and calls back
// exactly once (on a worker thread, on the thread of the host's event loop, or, when nothing is
// left to ask, before it returns); without a callback it runs to completion on the calling
// thread. The host keeps the array unchanged and alive until the callback or the return.
#ifndef ORVEX_FILELOOKUP_H
#define ORVEX_FILELOOKUP_H

#include <cstdint>

#include "orvex/Export.h"
#include "orvex/LookupStatus.h"
#include "orvex/Md5.h"

namespace Orvex {

constexpr size_t kMd5FileDetBytes = 2;
constexpr size_t kMd5FileMalwareGroupBytes = 128;

// One file of a lookup. The host sets md5 (or names the file) and may set requestid in the first
// record; the lookup fills the rest. A zeroed record is the initial state.
struct Md5FileInformation {
    Md5FileInformation()
        : detdate(0),
          fseen(0),
          filesize(0),
          pccount(0),
          requestid(0),
          status(StatusPending),
          det(),
          malwaregroup(),
          md5() {}

    int32_t detdate;   // the detection date, as the service encodes it
    int32_t fseen;     // the first-seen date, likewise
    int64_t filesize;  // bytes
    int32_t pccount;
    // In: the first record's, when not 0, is sent with the request. A record answered by the
    // service comes back with 0; one answered from the cache keeps it.
    uint32_t requestid;
    // 1 answered by the service, 2 from the cache, 6 not a digest (or an unreadable file), 7 the
    // exchange failed; 0 when the service's reply did not mention the digest.
    LookupStatus status;
    char det[kMd5FileDetBytes];                    // the verdict, at most one character
    char malwaregroup[kMd5FileMalwareGroupBytes];  // at most 127 characters
    // In: 32 hexadecimal digits of either case; lower-cased in place by the lookup.
    char md5[kMd5TextBytes];
};

// Receives exactly the array and count the host passed.
using Md5FileCallback = void (*)(Md5FileInformation* records, unsigned count);

// False, doing nothing, for null records, a count of 0 or file lookups off ("EnableMd5").
// Queued: true; synchronous: false when the lookup could not be made (the statuses say how far it
// came). Digests the file cache knows are answered from it; the others are asked of the service.
ORVEX_API bool GetMd5FileInfo(Md5FileInformation* records, unsigned count,
                              Md5FileCallback callback);
// Computes the digest of the file paths[i] into records[i].md5 for each i below count, on the
// calling thread, then looks them up as GetMd5FileInfo does. A file that is not named, cannot be
// opened or read, or is not a regular file gives status 6 with an empty md5. False at once for
// null paths or records, a count of 0 or file lookups off.
ORVEX_API bool GetLocalFileMd5FileInfo(const char* const* paths, Md5FileInformation* records,
                                       unsigned count, Md5FileCallback callback);

}  // namespace Orvex

#endif

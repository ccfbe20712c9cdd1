// One database directory belongs to one running library at a time. The update cycles (URL and
// IP) write, rename and clean up files there, and a second process doing the same on the same
// directory would delete the first one's staged downloads. So the first cycle of a library takes
// an advisory lock (flock) on a file of the directory, kept until Shutdown; a library that finds
// it held by another process logs it once and runs no cycle, no clean-up and no load from that
// directory, while its lookups go to the cloud service; once the other has stopped, its next
// check takes the directory over and starts as at start-up. The lock ends with its process,
// however that ends, so a crashed host never blocks the next start. Process-wide; safe from any
// thread.
#ifndef ORVEX_CORE_DBDIRECTORYLOCK_H
#define ORVEX_CORE_DBDIRECTORYLOCK_H

namespace Orvex {

class DbDirectoryLock {
  public:
    // In the database directory; never a name a database file or a staged one can have.
    static constexpr const char* kFileName = ".orvex.lock";

    // True when this library may use the configured directory: it holds the directory's lock,
    // taking it now when needed (and the directory, made when missing), or the lock cannot be
    // had for a reason other than another holder (logged once; the directory is used as before).
    // False when another process holds it (logged once a directory).
    static bool Claim();
    // Lets the directory go: at Shutdown, once no cycle runs.
    static void Release();

    // The database families, each with its own start-up on the directory.
    enum class Family { kUrl, kIp };
    // Claim for a family's start-up (LoadExisting).
    static bool ClaimForStartUp(Family family);
    // Claim for a family's check (CheckForUpdate). startUp is set when the family was kept out
    // of the directory since its last start-up: it starts up instead of checking.
    static bool ClaimForCheck(Family family, bool& startUp);
};

}  // namespace Orvex

#endif

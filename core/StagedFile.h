// A file written under a temporary name beside its target and renamed over the target only once
// complete, so that a failed or cut-short download never truncates or replaces a good file of the
// same name and leaves no partial file. Owned by its writer; used by one thread at a time.
#ifndef ORVEX_CORE_STAGEDFILE_H
#define ORVEX_CORE_STAGEDFILE_H

#include <cstddef>
#include <string>

namespace Orvex {

class StagedFile {
  public:
    StagedFile() : m_fd(-1), m_error(0) {}
    // Discards a file still open.
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Creates the temporary file (close-on-exec, permissions as for a new file). Logs
    // "Could not open file <target> for writing: <reason>" on failure.
    bool Open(const std::string& target);
    // Writes every byte; false with Error() set. The caller reports it, in its own words.
    bool Write(const void* data, size_t length);
    // Flushes to disk and renames over the target; on failure (logged) the temporary file goes.
    bool Commit();
    // Closes and removes the temporary file; a failed removal is logged.
    void Discard();

    bool IsOpen() const { return m_fd != -1; }
    // The system error of the last failed Write, 0 when none.
    int Error() const { return m_error; }
    const std::string& Target() const { return m_target; }

  private:
    int m_fd;
    int m_error;
    std::string m_target;
    std::string m_temporary;
};

}  // namespace Orvex

#endif

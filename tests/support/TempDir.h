// A fresh temporary directory for one test, removed with everything in it on destruction.
#ifndef ORVEX_TESTS_SUPPORT_TEMPDIR_H
#define ORVEX_TESTS_SUPPORT_TEMPDIR_H

#include <string>
#include <vector>

namespace OrvexTest {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    // path() + "/" + name
    std::string File(const std::string& name) const;
    // Writes the bytes to a file in the directory and returns its path.
    std::string Write(const std::string& name, const std::string& bytes) const;

  private:
    std::string m_path;
};

// The whole content of a file, or an empty string when it cannot be read.
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);
// The names in a directory, sorted, without "." and ".."; empty when it cannot be read.
std::vector<std::string> DirectoryEntries(const std::string& directory);

}  // namespace OrvexTest

#endif

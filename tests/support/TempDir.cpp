/*
 * Creates a uniquely named directory, builds paths inside it and deletes the whole tree when the
 * object goes. The free functions work on any path and report an unreadable one through an empty
 * or false result instead of throwing.
 */
#include "tests/support/TempDir.h"

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace OrvexTest {

TempDir::TempDir() {
    const char* base = getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/orvex-test-XXXXXX";
    // mkdtemp() overwrites the six X's in place, so it needs the string's own writable buffer.
    char* made = mkdtemp(&templ[0]);
    if (!made) throw std::runtime_error("mkdtemp failed");
    m_path = made;
}

TempDir::~TempDir() {
    // FTW_DEPTH visits a directory's contents before the directory, which remove() can only delete
    // once empty. FTW_PHYS keeps the walk from following symbolic links, so a link is removed and
    // its target is left alone.
    nftw(
        m_path.c_str(),
        [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

std::string TempDir::File(const std::string& name) const {
    return m_path + "/" + name;
}

std::string TempDir::Write(const std::string& name, const std::string& bytes) const {
    std::string path = File(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool FileExists(const std::string& path) {
    struct stat st;
    // stat() follows links and accepts any file type, so a directory counts as existing and a
    // dangling link does not.
    return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> DirectoryEntries(const std::string& directory) {
    std::vector<std::string> names;
    DIR* dir = opendir(directory.c_str());
    if (!dir) return names;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace OrvexTest

// Writes IP database files (header lines, category lines, data lines) and RTU bodies from a
// compact description, with options for the malformed files a loader must survive. Used by the
// IP tests and benchmarks and by the ipdb_fixture program. Addresses are parsed with the C
// library's inet_pton, not the library's own helpers. Plain functions; no shared state.
#ifndef ORVEX_TESTS_SUPPORT_IPDBFIXTURE_H
#define ORVEX_TESTS_SUPPORT_IPDBFIXTURE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace OrvexTest {

// Host-order address of a dotted quad; aborts the test program on text that is not one.
uint32_t IpOf(const std::string& dotted);
std::string DottedOf(uint32_t ip);

// One data line. Written as "ip<TAB>prefix<TAB>mask<TAB>reputation".
struct IpDbRow {
    uint32_t ip = 0;
    int prefix = 32;
    uint32_t mask = 0;
    unsigned reputation = 0;
};
// From "a.b.c.d/prefix" (or "a.b.c.d", prefix 32).
IpDbRow IpRow(const std::string& block, uint32_t mask, unsigned reputation = 0);

struct IpDbFileSpec {
    int type = 1;
    int major = 1;
    int minor = 0;
    bool writeMajor = true;
    bool writeMinor = true;
    bool writeType = true;
    std::vector<std::string> headerLines;                 // written before the version lines
    std::vector<std::pair<int, std::string>> categories;  // "[threat_<n>=<name>]" after the type
    std::vector<IpDbRow> rows;
    bool sortRows = true;                 // false: in the order given
    std::vector<std::string> extraLines;  // written as given after the rows
};

// The usual name of a full file: "tq_ip_<type>_<major>_<minor>.txt".
std::string IpDbFileName(int type, int major, int minor);
std::string IpDbFileText(const IpDbFileSpec& spec);
// Writes the file; false (with a message on stderr) when it cannot be written.
bool WriteIpDbFile(const std::string& path, const IpDbFileSpec& spec);

// Streams a large file: the header at Open, then one data line per Add.
class IpDbWriter {
  public:
    IpDbWriter() = default;
    ~IpDbWriter();
    IpDbWriter(const IpDbWriter&) = delete;
    IpDbWriter& operator=(const IpDbWriter&) = delete;

    bool Open(const std::string& path, int type, int major, int minor);
    bool Add(const IpDbRow& row);
    bool Close();

  private:
    FILE* m_file = nullptr;
    std::string m_path;
    bool m_ok = false;
};

// One RTU line: "<op>x<TAB>ip<TAB>prefix<TAB>mask".
struct IpRtuRow {
    char op = '+';
    uint32_t ip = 0;
    int prefix = 32;
    uint32_t mask = 0;
};
IpRtuRow RtuRow(char op, const std::string& block, uint32_t mask);

// An RTU body: the header line (none when empty), one line per row, each ended by a newline.
// The returned string's c_str() is the NUL-terminated body a download delivers.
std::string IpRtuBody(const std::vector<IpRtuRow>& rows, const std::string& header = "[rtu]");

}  // namespace OrvexTest

#endif

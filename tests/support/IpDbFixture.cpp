/*
 * Turns row descriptions into the text of IP database files and RTU bodies. IpRow and RtuRow parse
 * blocks into host-order numbers, which the text functions print in decimal. A database file is
 * either built whole by IpDbFileText and written by WriteIpDbFile, or streamed through IpDbWriter
 * by Open, then Add, then Close. Both ways share the header and row formatting, but the writer
 * keeps rows in the order they are added.
 */
#include "tests/support/IpDbFixture.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace OrvexTest {
namespace {

// The constant false lets callers write "succeeded || Fail(...)"; errno is read here, so nothing
// may come between the failing call and this one.
bool Fail(const std::string& path, const char* what) {
    fprintf(stderr, "ipdb fixture: cannot %s %s: %s\n", what, path.c_str(), strerror(errno));
    return false;
}

std::string Header(int type, int major, int minor) {
    IpDbFileSpec spec;
    spec.type = type;
    spec.major = major;
    spec.minor = minor;
    // A default spec has no categories or rows, so only the two version lines and the type line
    // come out.
    return IpDbFileText(spec);
}

std::string DataLine(const IpDbRow& row) {
    char line[96];
    snprintf(line, sizeof(line), "%u\t%d\t%u\t%u\n", row.ip, row.prefix, row.mask, row.reputation);
    return line;
}

}  // namespace

uint32_t IpOf(const std::string& dotted) {
    in_addr address;
    if (inet_pton(AF_INET, dotted.c_str(), &address) != 1) {
        fprintf(stderr, "ipdb fixture: not an address: %s\n", dotted.c_str());
        abort();
    }
    return ntohl(address.s_addr);
}

std::string DottedOf(uint32_t ip) {
    char text[16];
    snprintf(text, sizeof(text), "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xff, (ip >> 8) & 0xff,
             ip & 0xff);
    return text;
}

IpDbRow IpRow(const std::string& block, uint32_t mask, unsigned reputation) {
    IpDbRow row;
    size_t slash = block.find('/');
    row.ip = IpOf(block.substr(0, slash));
    // Without a slash, substr took the whole text and the prefix keeps its default of 32.
    if (slash != std::string::npos) row.prefix = atoi(block.c_str() + slash + 1);
    row.mask = mask;
    row.reputation = reputation;
    return row;
}

std::string IpDbFileName(int type, int major, int minor) {
    return "tq_ip_" + std::to_string(type) + "_" + std::to_string(major) + "_" +
           std::to_string(minor) + ".txt";
}

std::string IpDbFileText(const IpDbFileSpec& spec) {
    std::string text;
    for (const std::string& line : spec.headerLines) text += line + "\n";
    if (spec.writeMajor) text += "[base_major_version=" + std::to_string(spec.major) + "]\n";
    if (spec.writeMinor) text += "[base_minor_version=" + std::to_string(spec.minor) + "]\n";
    if (spec.writeType) text += "[Threat_Type=" + std::to_string(spec.type) + "]\n";
    for (const auto& category : spec.categories) {
        text += "[threat_" + std::to_string(category.first) + "=" + category.second + "]\n";
    }
    std::vector<IpDbRow> rows = spec.rows;
    if (spec.sortRows) {
        // A stable sort keeps rows with the same address in the order the test gave them.
        std::stable_sort(rows.begin(), rows.end(),
                         [](const IpDbRow& a, const IpDbRow& b) { return a.ip < b.ip; });
    }
    for (const IpDbRow& row : rows) text += DataLine(row);
    for (const std::string& line : spec.extraLines) text += line + "\n";
    return text;
}

bool WriteIpDbFile(const std::string& path, const IpDbFileSpec& spec) {
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr) return Fail(path, "create");
    std::string text = IpDbFileText(spec);
    bool ok = fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose runs first, so the file is closed even after a short write, and an error in flushing
    // the buffer counts as a failure.
    return (fclose(file) == 0 && ok) || Fail(path, "write");
}

IpDbWriter::~IpDbWriter() {
    if (m_file != nullptr) fclose(m_file);
}

bool IpDbWriter::Open(const std::string& path, int type, int major, int minor) {
    m_path = path;
    m_file = fopen(path.c_str(), "wb");
    if (m_file == nullptr) return m_ok = Fail(path, "create");
    fputs(Header(type, major, minor).c_str(), m_file);
    return m_ok = ferror(m_file) == 0 || Fail(path, "write");
}

bool IpDbWriter::Add(const IpDbRow& row) {
    // After a failed Open or write, m_ok stays false and later rows are refused without touching
    // the file.
    if (!m_ok) return false;
    fputs(DataLine(row).c_str(), m_file);
    return m_ok = ferror(m_file) == 0 || Fail(m_path, "write");
}

bool IpDbWriter::Close() {
    if (m_file == nullptr) return false;
    bool ok = m_ok && fclose(m_file) == 0;
    m_file = nullptr;
    return ok || Fail(m_path, "close");
}

IpRtuRow RtuRow(char op, const std::string& block, uint32_t mask) {
    IpDbRow row = IpRow(block, mask);
    IpRtuRow rtu;
    rtu.op = op;
    rtu.ip = row.ip;
    rtu.prefix = row.prefix;
    rtu.mask = mask;
    return rtu;
}

std::string IpRtuBody(const std::vector<IpRtuRow>& rows, const std::string& header) {
    std::string body;
    if (!header.empty()) body += header + "\n";
    for (const IpRtuRow& row : rows) {
        char line[96];
        snprintf(line, sizeof(line), "%cip\t%u\t%d\t%u\n", row.op, row.ip, row.prefix, row.mask);
        body += line;
    }
    return body;
}

}  // namespace OrvexTest

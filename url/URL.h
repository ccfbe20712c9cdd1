// A web address taken apart into the lower-cased host name, the clean host (without a leading
// "www.") and the path: the normalised text that every URL lookup keys on. A plain value object
// owned by its caller (usually on the stack) and used by one thread.
#ifndef ORVEX_URL_URL_H
#define ORVEX_URL_URL_H

#include <cstddef>
#include <string>

namespace Orvex {

class URL {
  public:
    static constexpr size_t kUrlBufferBytes = 2048;
    static constexpr size_t kHostnameBufferBytes = 256;
    static constexpr size_t kPathBufferBytes = 2048;

    URL();
    // Parses the text; a failed parse leaves the object invalid.
    explicit URL(const char* text);
    // Copies keep the clean host pointing into their own host name.
    URL(const URL& other);
    URL& operator=(const URL& other);

    // Fills the fields from the text. Fails only for a null text, a '[' host without its ']' and
    // a port that is not a decimal number; whether the result is usable is IsValid's question.
    bool ParseUrl(const char* text);
    void SetUrl(const char* text);
    void SetHostname(const char* text, size_t length);
    void SetPath(const char* text, size_t length);

    // At least 3 characters, each an ASCII letter or digit, '-', '.' or '_'.
    bool HostValid() const;
    bool IsValid() const { return !m_invalid && HostValid(); }
    bool IsIp() const;
    // Whether the host was longer than the host name holds and was cut to fit.
    bool HostCut() const { return m_hostCut; }

    const char* GetUrl() const { return m_url; }
    const char* GetHostname() const { return m_hostname; }
    const char* GetCleanHost() const { return m_host; }
    const char* GetPath() const { return m_path; }
    // The clean host, then '/' and the path when there is one.
    void GetHostAndPath(std::string& out) const;
    // The same into a buffer of at least 256 bytes (else nothing is written), cut to size - 1.
    void GetHostAndPath(char* buffer, size_t size) const;

  private:
    void Init();

    const char* m_host;  // into m_hostname: its start, or 4 characters in past "www."
    char m_url[kUrlBufferBytes];
    char m_hostname[kHostnameBufferBytes];
    char m_path[kPathBufferBytes];
    bool m_invalid;
    bool m_hostCut;
};

// True when "://" occurs in the text and first starts within its first 8 characters.
bool HasSchemeSeparator(const char* text);

}  // namespace Orvex

#endif

// The proxy's reply to CONNECT, read as it arrives and bounded: at most kMaxHeaderLines header
// lines of at most kMaxLineBytes each (of which the first kKeptLineBytes are looked at), a body
// (which only a refusal should carry) of at most kMaxBodyBytes. Never reads past the reply, so the
// tunnel's first bytes stay in the socket. Its length is the first Content-Length, read strictly;
// a reply without one has no body (no 2xx reply to CONNECT carries one). A 200 whose body cannot
// be told from the tunnel (Transfer-Encoding, a Content-Length that is no number) fails. Owned
// by its connection and used by one thread at a time.
#ifndef ORVEX_NET_PROXYREPLY_H
#define ORVEX_NET_PROXYREPLY_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace Orvex {

class ProxyReply {
  public:
    static constexpr size_t kMaxLineBytes = 8192;
    static constexpr size_t kKeptLineBytes = 2047;
    static constexpr size_t kMaxHeaderLines = 64;
    static constexpr size_t kMaxBodyBytes = 4096;

    enum class Result { Pending, Done, Failed };

    void Reset();
    // Reads what the socket holds, without waiting. Done: the whole reply is in (Status() says
    // what it is); Failed: the reply broke a bound or the stream failed or ended, logged, with
    // errno set (0 at end of stream). The secrets are blotted out of the body before it is
    // logged, over the whole text at once.
    Result Read(int fd, const std::string& secret, const std::string& password);
    int Status() const { return m_status; }

  private:
    // One complete header line (without CR LF) or the empty line that ends the header.
    Result TakeLine();
    // The empty line that ends the header: whether a body follows, or the reply fails.
    Result EndHeader();
    Result Fail(const char* what, const char* reason);

    std::string m_line;
    size_t m_lineBytes = 0;
    std::string m_body;
    uint64_t m_bodyBytes = 0;
    size_t m_lines = 0;
    int m_status = 0;
    bool m_inBody = false;
    bool m_lengthSeen = false;
    std::string m_badLength;  // a Content-Length value that is no number, for the reason
    std::string m_encoding;   // the Transfer-Encoding value, when there is one
};

}  // namespace Orvex

#endif

// A small HTTP/1.1 client on a connection it does not own: GET and POST requests, the reply
// header, and bodies sized by Content-Length (chunked replies are refused). The reply is read by
// one resumable reader: under the poller each call takes what has arrived and returns kPending
// when the socket has nothing more, to go on at the next readiness; a body's buffer grows with
// the bytes that arrive. Belongs to one protocol or download task and is used by one thread at a
// time; the error counter is atomic.
#ifndef ORVEX_NET_HTTP_H
#define ORVEX_NET_HTTP_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/AtomicInt.h"

namespace Orvex {

class TCPConnection;

class Http {
  public:
    struct Header {
        Header() { clear(); }
        void clear();

        uint32_t contentLength;
        int32_t status;
        bool keepAlive;
        char reason[64];
    };

    // Asked before every chunk of a file transfer whether to go on.
    class IsRunning {
      public:
        virtual ~IsRunning() {}
        virtual bool KeepRunning() = 0;
    };

    static constexpr size_t kBufferBytes = 4096;
    // The result of ReadHeader, Receive and ReceiveBody while the reply is still arriving.
    static constexpr int kPending = -2;
    // Largest body accepted.
    static constexpr uint64_t kMaxBodyBytes = 1024ull * 1024 * 1024;

    explicit Http(TCPConnection* connection = nullptr);
    Http(const Http&) = delete;
    Http& operator=(const Http&) = delete;

    void SetConnection(TCPConnection* connection) { m_connection = connection; }
    // Asked before every read of a reply (null: always go on); a reply abandoned this way ends
    // as a failed read (-1) with the connection closed.
    void SetRunning(IsRunning* running) { m_running = running; }
    // Further request header lines, each without CR LF.
    std::vector<std::string>& ExtraHeaders() { return m_extraHeaders; }

    // True when the whole request was written (under the poller: taken by the connection). Each
    // request starts a new reply for the reader.
    bool Post(const char* path, const char* body, bool keepAlive);
    bool Get(const char* target, bool keepAlive);
    // 1 accepted; 0 end of stream before any byte; -1 read failure; -3 reply refused; kPending.
    // A reply without a length is refused; so is an explicit "Content-Length: 0" unless
    // emptyBodyAllowed (a downloaded file may be empty, a service reply may not). After the
    // header was accepted, 1 again until the body is read.
    int ReadHeader(bool emptyBodyAllowed = false);
    // True when the end of the header is among the count bytes received.
    bool ParseHeader(size_t count);
    // The body into output (plus one NUL): its length, the ReadHeader result when below 1, or -1
    // when the body could not be read whole; kPending while it is still arriving (output then
    // holds part of it: keep passing the same vector).
    int64_t Receive(std::vector<char>& output);
    // The body of a reply whose header ReadHeader accepted, as Receive: its length, -1 or
    // kPending.
    int64_t ReceiveBody(std::vector<char>& output);

    // Request and reply in one call, sending again after a lost connection; true when the whole
    // body arrived.
    bool Post(const char* path, const char* body, std::vector<char>& output, bool keepAlive);
    bool Get(const char* target, std::vector<char>& output, bool keepAlive);
    // True when the whole body is in the file; otherwise the file is removed.
    bool GetFile(const char* target, const char* filePath, IsRunning* running, bool keepAlive);

    bool BuildHeader();
    void LogError();

    const Header& GetHeader() const { return m_header; }
    // Body bytes that came with the header: at most the announced length.
    const char* GetData() const { return m_buffer + m_headerLength; }
    uint32_t GetDataLength() const { return m_dataLength; }
    int32_t GetResultCode() const { return m_header.status; }
    const std::string& GetServerMessage() const { return m_message; }

    // Refused replies since start (or the last reset).
    static uint32_t GetErrorCount(bool reset);

  private:
    enum class Phase { Head, Message, Body, Done };

    // Formats the head into the buffer and writes it; false (logged) when it does not fit.
    bool SendHead(int length);
    // Forgets the reply read so far: the next read starts a new one.
    void StartReply();
    // The rest of a refused reply's text, as far as it is kept: -3 once read, or kPending.
    int ContinueMessage();
    // The reader's end: result, with the phase Done.
    int Finish(int result);
    int64_t Exchange(bool post, const char* target, const char* body, std::vector<char>& output,
                     bool keepAlive);
    void CloseUnlessKeepAlive();
    // The owner no longer wants the reply: logged, the connection closed.
    bool Abandoned();

    TCPConnection* m_connection;
    IsRunning* m_running;
    std::string m_message;
    Header m_header;
    uint32_t m_headerLength;
    uint32_t m_dataLength;
    // Bytes after the header beyond the announced body; they belong to nothing.
    bool m_surplus;
    // The announced length before it was bounded to 32 bits, for the log line.
    uint64_t m_announcedLength;
    // The header has a Content-Length line, so a length of 0 is an empty body, not a missing one.
    bool m_lengthFound;
    // The Content-Length value is not a decimal number; m_badLength holds it for the log line.
    bool m_lengthInvalid;
    std::string m_badLength;
    Phase m_phase;
    size_t m_held;       // header bytes in the buffer
    size_t m_bodyHave;   // body bytes in the output so far
    bool m_bodyStarted;  // the bytes that came with the header are in the output
    std::vector<std::string> m_extraHeaders;
    char m_buffer[kBufferBytes];

    static AtomicInt s_errors;
};

}  // namespace Orvex

#endif

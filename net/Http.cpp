#include "net/Http.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/PeerText.h"
#include "core/StagedFile.h"
#include "net/HttpField.h"
#include "net/ReplyBuffer.h"
#include "net/TCPConnection.h"
#include "orvex/Log.h"

namespace Orvex {

namespace {

// The head is formatted into the buffer; one byte stays for the terminator and one spare.
constexpr size_t kMaxHeadChars = Http::kBufferBytes - 2;
// Reported as the limit when extra header lines do not fit.
constexpr int kReportedHeadLimit = Http::kBufferBytes - 1;
// Head plus extra lines, before the final CR LF.
constexpr size_t kMaxBuiltHeadChars = Http::kBufferBytes - 3;
constexpr size_t kFileChunkBytes = 8192;
// The one-call forms send a request at most this often.
constexpr int kExchangeAttempts = 2;
// The most of a refused reply's body kept as the server's message.
constexpr size_t kMaxServerMessageBytes = 64 * 1024;

const char kHeaderEnd[] = "\r\n\r\n";

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

AtomicInt Http::s_errors;

void Http::Header::clear() {
    contentLength = 0;
    status = 0;
    keepAlive = false;
    memset(reason, 0, sizeof reason);
}

Http::Http(TCPConnection* connection)
    : m_connection(connection),
      m_running(nullptr),
      m_headerLength(0),
      m_dataLength(0),
      m_surplus(false),
      m_announcedLength(0),
      m_lengthFound(false),
      m_lengthInvalid(false),
      m_phase(Phase::Head),
      m_held(0),
      m_bodyHave(0),
      m_bodyStarted(false) {
    memset(m_buffer, 0, sizeof m_buffer);
}

void Http::StartReply() {
    m_phase = Phase::Head;
    m_held = 0;
    m_headerLength = 0;
    m_dataLength = 0;
    m_surplus = false;
    m_bodyHave = 0;
    m_bodyStarted = false;
}

int Http::Finish(int result) {
    m_phase = Phase::Done;
    return result;
}

uint32_t Http::GetErrorCount(bool reset) {
    return static_cast<uint32_t>(reset ? s_errors.reset() : s_errors.value());
}

bool Http::SendHead(int length) {
    if (length < 0 || static_cast<size_t>(length) > kMaxHeadChars) {
        // A cut head would announce a body that is not there, or lose its end.
        Log(1, "Request header length too long (maximum = %d)", kReportedHeadLimit);
        return false;
    }
    if (!m_extraHeaders.empty() && !BuildHeader()) return false;
    StartReply();
    m_connection->UseNonBlocking(m_connection->PollerMode());
    return m_connection->Write(m_buffer, strlen(m_buffer)) >= 1;
}

bool Http::Post(const char* path, const char* body, bool keepAlive) {
    if (path == nullptr || body == nullptr || m_connection == nullptr) return false;
    size_t bodyLength = strlen(body);
    int length = snprintf(m_buffer, sizeof m_buffer,
                          "POST /%s HTTP/1.1\r\nHost: %s\r\nConnection: %s\r\n"
                          "Content-Length: %zu\r\n\r\n",
                          path, m_connection->GetHostName().c_str(),
                          keepAlive ? "keep-alive" : "close", bodyLength);
    if (!SendHead(length)) return false;
    return bodyLength == 0 || m_connection->Write(body, bodyLength) > 0;
}

bool Http::Get(const char* target, bool keepAlive) {
    if (target == nullptr || m_connection == nullptr) return false;
    int length =
        snprintf(m_buffer, sizeof m_buffer, "GET %s HTTP/1.1\r\nHost: %s\r\nConnection: %s\r\n\r\n",
                 target, m_connection->GetHostName().c_str(), keepAlive ? "keep-alive" : "close");
    return SendHead(length);
}

bool Http::BuildHeader() {
    std::string head(m_buffer);
    // Without its final CR LF, so the extra lines go inside the head.
    if (head.size() >= 2) head.resize(head.size() - 2);
    for (const std::string& line : m_extraHeaders) {
        if (head.size() + line.size() + 2 > kMaxBuiltHeadChars) {
            Log(1, "Request header length too long (maximum = %d)", kReportedHeadLimit);
            return false;
        }
        head += line;
        head += "\r\n";
    }
    head += "\r\n";
    memcpy(m_buffer, head.c_str(), head.size() + 1);
    return true;
}

bool Http::ParseHeader(size_t count) {
    m_header.clear();
    m_announcedLength = 0;
    m_lengthFound = false;
    m_lengthInvalid = false;
    const char* start = m_buffer;
    const char* received = m_buffer + count;
    const char* found = std::search(start, received, kHeaderEnd, kHeaderEnd + 4);
    // Header lines are looked for in the header only, never in body bytes that came with it.
    const char* end = found == received ? received : found + 2;

    const char* line = start;
    if (count >= 4 && memcmp(start, "HTTP", 4) == 0) {
        const char* lineEnd = std::find(start, end, '\n');
        const char* at = start;
        while (at < lineEnd && !IsBlank(*at) && *at != '\r') ++at;
        while (at < lineEnd && IsBlank(*at)) ++at;
        if (at < lineEnd && isdigit(static_cast<unsigned char>(*at))) {
            int32_t status = 0;
            while (at < lineEnd && isdigit(static_cast<unsigned char>(*at)) && status < 100000)
                status = status * 10 + (*at++ - '0');
            m_header.status = status;
        }
        while (at < lineEnd && !IsBlank(*at) && *at != '\r') ++at;
        while (at < lineEnd && IsBlank(*at)) ++at;
        size_t r = 0;
        while (at < lineEnd && *at != '\r' && r < sizeof m_header.reason - 1)
            m_header.reason[r++] = *at++;
        line = lineEnd < end ? lineEnd + 1 : end;
    }
    bool haveLength = false;
    bool haveConnection = false;
    while (line < end) {
        const char* lineEnd = std::find(line, end, '\n');
        const char* value;
        if (!haveLength && HeaderNamed(line, lineEnd, "Content-Length", &value)) {
            haveLength = true;
            m_lengthFound = true;
            uint64_t length = 0;
            m_lengthInvalid = !ParseLength(value, lineEnd, &length);
            if (m_lengthInvalid) {
                const char* shownEnd = lineEnd;
                while (shownEnd > value && (IsBlank(shownEnd[-1]) || shownEnd[-1] == '\r'))
                    --shownEnd;
                m_badLength.assign(value, shownEnd);
            }
            m_announcedLength = length;
            m_header.contentLength = static_cast<uint32_t>(std::min<uint64_t>(length, UINT32_MAX));
        } else if (!haveConnection && HeaderNamed(line, lineEnd, "Connection", &value)) {
            haveConnection = true;
            m_header.keepAlive = lineEnd - value >= 10 && strncasecmp(value, "keep-alive", 10) == 0;
        }
        line = lineEnd < end ? lineEnd + 1 : end;
    }
    if (found == received) return false;
    m_headerLength = static_cast<uint32_t>(found + 4 - start);
    uint32_t body = static_cast<uint32_t>(count - m_headerLength);
    // Bytes past the announced body belong to no reply; only the body counts as data.
    m_surplus = body > m_header.contentLength;
    m_dataLength = std::min(body, m_header.contentLength);
    return true;
}

int Http::ReadHeader(bool emptyBodyAllowed) {
    if (m_phase == Phase::Message) return ContinueMessage();
    if (m_phase == Phase::Body) return 1;
    if (m_phase == Phase::Done) StartReply();
    m_connection->UseNonBlocking(m_connection->PollerMode());
    for (;;) {
        if (m_held >= kBufferBytes - 1) {
            Log(1, "HTTP: Could not find end of header");
            m_connection->Close();
            return Finish(-3);
        }
        if (Abandoned()) return Finish(-1);
        ssize_t got = m_connection->Read(m_buffer + m_held, kBufferBytes - 1 - m_held);
        if (got < 0 && m_connection->WouldBlock()) return kPending;
        if (got <= 0) {
            if (m_held == 0) return Finish(got == 0 ? 0 : -1);
            Log(1, "HTTP: Could not find end of header on 2nd read");
            m_connection->Close();
            return Finish(-3);
        }
        m_held += static_cast<size_t>(got);
        m_buffer[m_held] = '\0';
        if (ParseHeader(m_held)) break;
    }
    if (m_lengthInvalid) {
        Log(1, "HTTP: Content-Length from %s is not a number: %s",
            m_connection->GetHostName().c_str(), PeerText(m_badLength).c_str());
        m_connection->Close();
        ++s_errors;
        return Finish(-3);
    }
    if (m_announcedLength == 0 && !(emptyBodyAllowed && m_lengthFound)) {
        Log(1, "HTTP: Content-Length not found (chunked response?)");
        m_connection->Close();
        ++s_errors;
        return Finish(-3);
    }
    if (m_announcedLength > kMaxBodyBytes) {
        Log(1, "Http::Post: Response Content-Length too large: %llu",
            static_cast<unsigned long long>(m_announcedLength));
        m_connection->Close();
        ++s_errors;
        return Finish(-3);
    }
    if (m_header.status != 200) {
        m_phase = Phase::Message;
        m_message.assign(GetData(), std::min<size_t>(m_dataLength, kMaxServerMessageBytes));
        return ContinueMessage();
    }
    m_phase = Phase::Body;
    return 1;
}

bool Http::Abandoned() {
    if (m_running == nullptr || m_running->KeepRunning()) return false;
    Log(2, "HTTP: reply from %s abandoned: the library is shutting down",
        m_connection->GetHostName().c_str());
    m_connection->Close();
    return true;
}

void Http::CloseUnlessKeepAlive() {
    // A stream holding bytes past the body is out of step with the next reply.
    if (!m_header.keepAlive || m_surplus) m_connection->Close();
}

int Http::ContinueMessage() {
    // A refusal's text is only logged; a body beyond that is not worth its memory, and the
    // connection that still holds it is closed below.
    size_t wanted = std::min<size_t>(m_header.contentLength, kMaxServerMessageBytes);
    while (m_message.size() < wanted) {
        size_t piece = std::min<size_t>(wanted - m_message.size(), kBufferBytes - 1);
        if (Abandoned()) break;
        ssize_t got = m_connection->Read(m_buffer, piece);
        if (got < 0 && m_connection->WouldBlock()) return kPending;
        if (got <= 0) break;
        m_message.append(m_buffer, static_cast<size_t>(got));
    }
    if (m_message.size() < m_header.contentLength)
        m_connection->Close();
    else
        CloseUnlessKeepAlive();
    LogError();
    ++s_errors;
    return Finish(-3);
}

void Http::LogError() {
    Log(1, "HTTP error from server %s: %d %s", m_connection->GetHostName().c_str(), m_header.status,
        PeerText(m_header.reason).c_str());
    if (!m_message.empty()) Log(1, "Message from server: %s", PeerText(m_message).c_str());
}

int64_t Http::Receive(std::vector<char>& output) {
    if (m_phase == Phase::Done) StartReply();
    // A failed read never leaves an earlier reply behind for the caller to parse.
    if (m_phase == Phase::Head && m_held == 0) output.clear();
    int result = ReadHeader();
    if (result < 1) return result;
    return ReceiveBody(output);
}

int64_t Http::ReceiveBody(std::vector<char>& output) {
    if (m_phase != Phase::Body) return -1;
    const size_t length = m_header.contentLength;
    if (!m_bodyStarted) {
        m_bodyStarted = true;
        output.assign(GetData(), GetData() + m_dataLength);
        m_bodyHave = m_dataLength;
    }
    while (m_bodyHave < length) {
        size_t size = 0;
        if (!GrowReplyBuffer(output, m_bodyHave, length, &size)) {
            // The unread body makes the stream useless.
            Log(1, "HTTP: cannot allocate %zu bytes for the reply from %s", size,
                m_connection->GetHostName().c_str());
            m_connection->Close();
            output.clear();
            return Finish(-1);
        }
        if (Abandoned()) {
            output.clear();
            return Finish(-1);
        }
        size_t room = std::min(output.size(), length) - m_bodyHave;
        ssize_t got = m_connection->Read(output.data() + m_bodyHave, room);
        if (got < 0 && m_connection->WouldBlock()) return kPending;
        if (got <= 0) {
            Log(2, "HTTP: reply from %s cut short: %zu of %zu bytes",
                m_connection->GetHostName().c_str(), m_bodyHave, length);
            m_connection->Close();
            output.clear();
            return Finish(-1);
        }
        m_bodyHave += static_cast<size_t>(got);
    }
    output.resize(length + 1);
    output[length] = '\0';
    CloseUnlessKeepAlive();
    Finish(0);
    return static_cast<int64_t>(length);
}

int64_t Http::Exchange(bool post, const char* target, const char* body, std::vector<char>& output,
                       bool keepAlive) {
    m_message.clear();
    if (target == nullptr || (post && body == nullptr) || m_connection == nullptr) return -3;
    int64_t result = -1;
    for (int attempt = 0; attempt < kExchangeAttempts; ++attempt) {
        bool sent = post ? Post(target, body, keepAlive) : Get(target, keepAlive);
        if (!sent) {
            // Only a connection that failed is worth another try; a refused head is not.
            if (m_connection->IsOpen()) return -3;
            continue;
        }
        result = Receive(output);
        if (result > 0 || result == -3) return result;
    }
    return result;
}

bool Http::Post(const char* path, const char* body, std::vector<char>& output, bool keepAlive) {
    return Exchange(true, path, body, output, keepAlive) > 0;
}

bool Http::Get(const char* target, std::vector<char>& output, bool keepAlive) {
    return Exchange(false, target, nullptr, output, keepAlive) > 0;
}

bool Http::GetFile(const char* target, const char* filePath, IsRunning* running, bool keepAlive) {
    if (target == nullptr || filePath == nullptr || m_connection == nullptr) return false;
    if (!Get(target, keepAlive) || ReadHeader(true) < 1) return false;
    // Written beside the target and renamed over it only when whole, so that a failed transfer
    // leaves a file already there as it was.
    StagedFile file;
    if (!file.Open(filePath)) {
        m_connection->Close();
        return false;
    }
    uint64_t remaining = m_header.contentLength;
    if (file.Write(GetData(), m_dataLength)) remaining -= m_dataLength;
    char chunk[kFileChunkBytes];
    while (file.Error() == 0 && remaining > 0) {
        if (running && !running->KeepRunning()) break;
        ssize_t got = m_connection->Read(chunk, std::min<uint64_t>(remaining, sizeof chunk));
        if (got <= 0) break;
        if (!file.Write(chunk, static_cast<size_t>(got))) break;
        remaining -= static_cast<uint64_t>(got);
    }
    if (file.Error() != 0) Log(1, "Error writing to file %s: %s", filePath, strerror(file.Error()));
    if (remaining > 0)
        m_connection->Close();
    else
        CloseUnlessKeepAlive();
    if (remaining > 0 || file.Error() != 0) {
        file.Discard();
        return false;
    }
    return file.Commit();
}

}  // namespace Orvex

#include "net/OrvexStream.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "core/PeerText.h"
#include "net/ReplyBuffer.h"
#include "orvex/Log.h"

namespace Orvex {

namespace {

const char kFrameWord[] = "process";
constexpr size_t kFrameWordBytes = sizeof kFrameWord - 1;
const char kPathEnd[] = "\r\n";
constexpr size_t kPathEndBytes = sizeof kPathEnd - 1;
// Requests up to this size are copied behind the frame head and sent with it.
constexpr size_t kCopiedRequestBytes = 64 * 1024;

void PutLength(unsigned char* out, uint32_t value) {
    out[0] = static_cast<unsigned char>(value >> 24);
    out[1] = static_cast<unsigned char>(value >> 16);
    out[2] = static_cast<unsigned char>(value >> 8);
    out[3] = static_cast<unsigned char>(value);
}

// The four length bytes as text, as received: shows at a glance a server that answered with
// something else, such as "HTTP".
std::string LengthAsText(const unsigned char* bytes) {
    constexpr size_t kLengthBytes = 4;
    for (size_t i = 0; i < kLengthBytes; ++i) {
        if (bytes[i] >= 0x80) return "*";
    }
    return PeerText(reinterpret_cast<const char*>(bytes), kLengthBytes);
}

}  // namespace

int OrvexStream::WriteData(const char* path, const char* request) {
    Log(5, "OrvexStream: WriteData");
    if (path == nullptr || request == nullptr) return kResultBadArguments;
    size_t pathBytes = strlen(path);
    size_t requestBytes = strlen(request);
    uint64_t total = static_cast<uint64_t>(pathBytes) + kPathEndBytes + requestBytes;
    // The frame cannot say more than 32 bits of length; never send a length that lies.
    if (total > UINT32_MAX) {
        Log(1, "OrvexStream request to %s too large: %llu bytes",
            m_connection.GetHostName().c_str(), static_cast<unsigned long long>(total));
        return kResultBadArguments;
    }
    // The frame leaves in one write: with TCP_NODELAY every write is a segment of its own, and
    // the peer would wake for each. A large request is sent on its own rather than copied.
    unsigned char length[kLengthBytes];
    m_frame.clear();
    PutLength(length, kFrameWordBytes);
    m_frame.append(reinterpret_cast<const char*>(length), kLengthBytes);
    m_frame.append(kFrameWord, kFrameWordBytes);
    PutLength(length, static_cast<uint32_t>(total));
    m_frame.append(reinterpret_cast<const char*>(length), kLengthBytes);
    m_frame.append(path, pathBytes);
    m_frame.append(kPathEnd, kPathEndBytes);
    StartReply();
    m_connection.UseNonBlocking(m_connection.PollerMode());
    const bool apart = requestBytes > kCopiedRequestBytes;
    if (!apart) m_frame.append(request, requestBytes);
    if (Write(m_frame.data(), m_frame.size()) < 0) return kResultIoError;
    if (apart && Write(request, requestBytes) < 0) return kResultIoError;
    return kResultOk;
}

void OrvexStream::StartReply() {
    m_headHave = 0;
    m_length = 0;
    m_have = 0;
    m_body.clear();
    m_result = kReading;
}

int OrvexStream::Ended(int result) {
    if (result != kResultOk) m_body.clear();
    m_result = result;
    return result;
}

int OrvexStream::ReadStopped(ssize_t count, bool anyByte) {
    if (count < 0 && m_connection.WouldBlock()) return kResultPending;
    if (!anyByte) return Ended(count == 0 ? kResultEndOfStream : kResultIoError);
    if (m_headHave == kLengthBytes)
        Log(2, "OrvexStream received truncated message from %s",
            m_connection.GetHostName().c_str());
    // Whatever the stream still holds belongs to this reply; it cannot carry the next one.
    Close();
    return Ended(kResultIoError);
}

int OrvexStream::Advance() {
    if (m_result != kReading) return m_result;
    m_connection.UseNonBlocking(m_connection.PollerMode());
    while (m_headHave < kLengthBytes) {
        ssize_t got = Read(m_head + m_headHave, kLengthBytes - m_headHave);
        if (got <= 0) return ReadStopped(got, m_headHave > 0);
        m_headHave += static_cast<size_t>(got);
        if (m_headHave < kLengthBytes) continue;
        m_length = (static_cast<uint32_t>(m_head[0]) << 24) |
                   (static_cast<uint32_t>(m_head[1]) << 16) |
                   (static_cast<uint32_t>(m_head[2]) << 8) | m_head[3];
        if (m_length > kMaxReplyBytes) {
            Log(1, "OrvexStream message from %s too large: %d (%s) > %d",
                m_connection.GetHostName().c_str(), static_cast<int32_t>(m_length),
                LengthAsText(m_head).c_str(), static_cast<int>(kMaxReplyBytes));
            Close();
            return Ended(kResultRefused);
        }
    }
    const size_t length = m_length;
    while (m_have < length) {
        size_t size = 0;
        if (!GrowReplyBuffer(m_body, m_have, length, &size)) {
            // The unread payload makes the stream useless.
            Log(1, "OrvexStream cannot allocate %zu bytes for a reply from %s", size,
                m_connection.GetHostName().c_str());
            Close();
            return Ended(kResultIoError);
        }
        size_t room = std::min(m_body.size(), length) - m_have;
        ssize_t got = Read(m_body.data() + m_have, room);
        if (got <= 0) return ReadStopped(got, true);
        m_have += static_cast<size_t>(got);
    }
    m_body.resize(length + 1);
    m_body[length] = '\0';
    if (length > 0 && m_body[0] == '<') {
        Log(2, "OrvexStream received error message from server %s: %s",
            m_connection.GetHostName().c_str(), PeerText(m_body.data(), length).c_str());
        return Ended(kResultRefused);
    }
    return Ended(kResultOk);
}

int OrvexStream::ReadData(std::vector<char>& reply) {
    Log(5, "OrvexStream: ReadData");
    // A failed read never leaves an earlier reply behind for the caller to parse.
    reply.clear();
    int result = Advance();
    if (result == kResultPending) return result;
    if (result == kResultOk) reply.swap(m_body);
    StartReply();
    return result;
}

int OrvexStream::Lookup(const char* path, const char* request, std::vector<char>& reply) {
    bool retried = false;
    for (;;) {
        int result = WriteData(path, request);
        if (result == kResultIoError && !retried) {
            retried = true;
            Close();
            continue;
        }
        if (result != kResultOk) return result;
        result = ReadData(reply);
        if (result != kResultEndOfStream) return result;
        if (!retried) {
            retried = true;
            continue;
        }
        Log(2, "OrvexStream read EOF from %s: Server closed the connection.",
            m_connection.GetHostName().c_str());
        return kResultIoError;
    }
}

}  // namespace Orvex

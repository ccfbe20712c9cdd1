#include "net/OrvexStream.h"

#include <cstring>
#include <new>
#include <string>

#include "core/PeerText.h"
#include "orvex/Log.h"

namespace Orvex {

namespace {

const char kFrameWord[] = "process";
constexpr size_t kFrameWordBytes = sizeof kFrameWord - 1;
const char kPathEnd[] = "\r\n";
constexpr size_t kPathEndBytes = sizeof kPathEnd - 1;
constexpr size_t kLengthBytes = 4;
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
    const bool apart = requestBytes > kCopiedRequestBytes;
    if (!apart) m_frame.append(request, requestBytes);
    if (Write(m_frame.data(), m_frame.size()) < 0) return kResultIoError;
    if (apart && Write(request, requestBytes) < 0) return kResultIoError;
    return kResultOk;
}

int OrvexStream::ReadData(std::vector<char>& reply) {
    Log(5, "OrvexStream: ReadData");
    // A failed read never leaves an earlier reply behind for the caller to parse.
    reply.clear();
    unsigned char header[kLengthBytes];
    ssize_t got = ReadN(header, kLengthBytes);
    if (got == 0) return kResultEndOfStream;
    if (got != static_cast<ssize_t>(kLengthBytes)) return kResultIoError;
    uint32_t length = (static_cast<uint32_t>(header[0]) << 24) |
                      (static_cast<uint32_t>(header[1]) << 16) |
                      (static_cast<uint32_t>(header[2]) << 8) | header[3];
    const std::string& host = m_connection.GetHostName();
    if (length > kMaxReplyBytes) {
        Log(1, "OrvexStream message from %s too large: %d (%s) > %d", host.c_str(),
            static_cast<int32_t>(length), LengthAsText(header).c_str(),
            static_cast<int>(kMaxReplyBytes));
        Close();
        return kResultRefused;
    }
    try {
        reply.assign(static_cast<size_t>(length) + 1, '\0');
    } catch (const std::bad_alloc&) {
        // Nothing may throw into the host's loop; the unread payload makes the stream useless.
        Log(1, "OrvexStream cannot allocate %u bytes for a reply from %s", length, host.c_str());
        Close();
        reply.clear();
        return kResultIoError;
    }
    if (length > 0 && ReadN(reply.data(), length) != static_cast<ssize_t>(length)) {
        Log(2, "OrvexStream received truncated message from %s", host.c_str());
        // Whatever the stream still holds belongs to this reply; it cannot carry the next one.
        Close();
        reply.clear();
        return kResultIoError;
    }
    if (length > 0 && reply[0] == '<') {
        Log(2, "OrvexStream received error message from server %s: %s", host.c_str(),
            PeerText(reply.data(), length).c_str());
        reply.clear();
        return kResultRefused;
    }
    return kResultOk;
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

#include "net/OrvexStream.h"

#include <cstring>
#include <new>

#include "orvex/Log.h"

namespace Orvex {

namespace {

const char kFrameWord[] = "process";
constexpr size_t kFrameWordBytes = sizeof kFrameWord - 1;
const char kPathEnd[] = "\r\n";
constexpr size_t kPathEndBytes = sizeof kPathEnd - 1;
constexpr size_t kLengthBytes = 4;

void PutLength(unsigned char* out, uint32_t value) {
    out[0] = static_cast<unsigned char>(value >> 24);
    out[1] = static_cast<unsigned char>(value >> 16);
    out[2] = static_cast<unsigned char>(value >> 8);
    out[3] = static_cast<unsigned char>(value);
}

// The four length bytes as text, as received: shows at a glance a server that answered with
// something else, such as "HTTP".
void LengthAsText(const unsigned char* bytes, char* text) {
    for (size_t i = 0; i < kLengthBytes; ++i) {
        if (bytes[i] >= 0x80) {
            strcpy(text, "*");
            return;
        }
    }
    memcpy(text, bytes, kLengthBytes);
    text[kLengthBytes] = '\0';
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
    unsigned char wordLength[kLengthBytes];
    unsigned char bodyLength[kLengthBytes];
    PutLength(wordLength, kFrameWordBytes);
    PutLength(bodyLength, static_cast<uint32_t>(total));
    struct Piece {
        const void* bytes;
        size_t length;
    } pieces[] = {{wordLength, kLengthBytes}, {kFrameWord, kFrameWordBytes},
                  {bodyLength, kLengthBytes}, {path, pathBytes},
                  {kPathEnd, kPathEndBytes},  {request, requestBytes}};
    for (const Piece& piece : pieces) {
        if (piece.length == 0) continue;
        if (Write(piece.bytes, piece.length) < 0) return kResultIoError;
    }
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
        char text[kLengthBytes + 1];
        LengthAsText(header, text);
        Log(1, "OrvexStream message from %s too large: %d (%s) > %d", host.c_str(),
            static_cast<int32_t>(length), text, static_cast<int>(kMaxReplyBytes));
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
        Log(2, "OrvexStream received error message from server %s: %s", host.c_str(), reply.data());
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

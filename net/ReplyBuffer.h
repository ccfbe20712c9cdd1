// How the carriers' readers grow a reply buffer: with the bytes that arrive, doubling from a
// small start up to the declared length (plus its terminating NUL), so that a length a peer
// declares costs nothing until its bytes come. Pure helper, no state.
#ifndef ORVEX_NET_REPLYBUFFER_H
#define ORVEX_NET_REPLYBUFFER_H

#include <algorithm>
#include <cstddef>
#include <new>
#include <vector>

namespace Orvex {

// The first size a reply buffer takes, in bytes.
constexpr size_t kFirstReplyBufferBytes = 16 * 1024;

// Makes room past have (bytes held) for a reply of length bytes; nothing when there is room.
// False when the memory cannot be had (*size then says how much was asked): nothing may throw
// into the host's loop.
inline bool GrowReplyBuffer(std::vector<char>& buffer, size_t have, size_t length, size_t* size) {
    if (buffer.size() > have) return true;
    *size = std::min(length + 1, std::max(have * 2, kFirstReplyBufferBytes));
    try {
        buffer.resize(*size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace Orvex

#endif

// The framed stream carrier: a length-prefixed request frame out, a length-prefixed reply in,
// on a connection that stays open between exchanges. Used by one thread at a time.
#ifndef ORVEX_NET_ORVEXSTREAM_H
#define ORVEX_NET_ORVEXSTREAM_H

#include <cstdint>
#include <string>
#include <vector>

#include "net/OrvexProtocol.h"

namespace Orvex {

class OrvexStream : public OrvexProtocol {
  public:
    // Largest reply payload accepted.
    static constexpr uint32_t kMaxReplyBytes = 20u * 1024 * 1024;

    explicit OrvexStream(bool ssl = false) : OrvexProtocol(ssl) {}

    // One exchange; one retry after a failed write or an end of stream before the reply.
    int Lookup(const char* path, const char* request, std::vector<char>& reply) override;
    int Send(const char* path, const char* request) override { return WriteData(path, request); }
    int Receive(std::vector<char>& reply) override { return ReadData(reply); }

    int WriteData(const char* path, const char* request);
    int ReadData(std::vector<char>& reply);

  private:
    std::string m_frame;  // the frame being sent; kept so its memory is reused
};

}  // namespace Orvex

#endif

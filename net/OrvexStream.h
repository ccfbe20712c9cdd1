// The framed stream carrier: a length-prefixed request frame out, a length-prefixed reply in,
// on a connection that stays open between exchanges. The reply is read by one resumable reader:
// under the poller it takes what has arrived and goes on at the next readiness; the buffer grows
// with the bytes that arrive, never to a declared length ahead of them. Used by one thread at a
// time.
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
    // The completed reply (kResultPending while it is still arriving under the poller).
    int ReadData(std::vector<char>& reply);

  protected:
    int Advance() override;

  private:
    static constexpr size_t kLengthBytes = 4;
    static constexpr int kReading = -1;

    void StartReply();
    // The end of a reply: its result, kept until ReadData takes it.
    int Ended(int result);
    // A read that returned count without completing what it was for: end of stream or failure.
    int ReadStopped(ssize_t count, bool anyByte);

    std::string m_frame;  // the frame being sent; kept so its memory is reused
    unsigned char m_head[kLengthBytes];
    size_t m_headHave = 0;
    uint32_t m_length = 0;
    size_t m_have = 0;
    std::vector<char> m_body;
    int m_result = kReading;
};

}  // namespace Orvex

#endif

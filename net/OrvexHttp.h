// The HTTP carrier of the service: each JSON request is a POST to the service path, the JSON
// reply is the body. Used by one thread at a time, like every protocol.
#ifndef ORVEX_NET_ORVEXHTTP_H
#define ORVEX_NET_ORVEXHTTP_H

#include <vector>

#include "net/Http.h"
#include "net/OrvexProtocol.h"

namespace Orvex {

class OrvexHttp : public OrvexProtocol {
  public:
    explicit OrvexHttp(bool ssl) : OrvexProtocol(ssl), m_http(&m_connection) {}

    int Lookup(const char* path, const char* request, std::vector<char>& reply) override;
    int Send(const char* path, const char* request) override;
    int Receive(std::vector<char>& reply) override;

  protected:
    int Advance() override;

  private:
    static constexpr int kReading = -1;

    Http m_http;
    std::vector<char> m_reply;  // the reply being read
    int m_result = kReading;    // the finished reply's result, until Receive takes it
};

}  // namespace Orvex

#endif

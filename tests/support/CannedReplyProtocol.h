// A service connection that never touches the network: every request is taken, and the reply is
// a text the test gives. Lets a test hand a query a reply too large or too odd for the fake
// service to be worth the round trip. Used by one thread at a time.
#ifndef ORVEX_TESTS_SUPPORT_CANNEDREPLYPROTOCOL_H
#define ORVEX_TESTS_SUPPORT_CANNEDREPLYPROTOCOL_H

#include <string>
#include <vector>

#include "net/OrvexProtocol.h"

namespace OrvexTest {

class CannedReplyProtocol : public Orvex::OrvexProtocol {
  public:
    explicit CannedReplyProtocol(std::string reply);
    int Lookup(const char* path, const char* request, std::vector<char>& reply) override;
    int Send(const char* path, const char* request) override;
    int Receive(std::vector<char>& reply) override;

  private:
    std::string m_reply;
};

}  // namespace OrvexTest

#endif

#include "tests/support/CannedReplyProtocol.h"

#include <utility>

namespace OrvexTest {

CannedReplyProtocol::CannedReplyProtocol(std::string reply)
    : OrvexProtocol(false), m_reply(std::move(reply)) {}

int CannedReplyProtocol::Lookup(const char* path, const char* request, std::vector<char>& reply) {
    int sent = Send(path, request);
    return sent == kResultOk ? Receive(reply) : sent;
}

int CannedReplyProtocol::Send(const char* path, const char* request) {
    return path && request ? kResultOk : kResultBadArguments;
}

int CannedReplyProtocol::Receive(std::vector<char>& reply) {
    reply.assign(m_reply.begin(), m_reply.end());
    reply.push_back('\0');
    return kResultOk;
}

}  // namespace OrvexTest

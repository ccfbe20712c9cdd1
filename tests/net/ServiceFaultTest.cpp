// Both service carriers against the fake service scripted to misbehave.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/OrvexHttp.h"
#include "net/OrvexProtocol.h"
#include "net/OrvexStream.h"
#include "tests/net/NetFixture.h"
#include "tests/support/FakeCloudService.h"
#include "tests/support/ScriptedPeer.h"

using Orvex::OrvexProtocol;
using OrvexTest::FakeCloudService;
using Fault = OrvexTest::FakeCloudService::Fault;
using Carrier = OrvexTest::FakeCloudService::Carrier;

namespace {

struct FaultCase {
    const char* name;
    Fault fault;
    int framed;  // the framed carrier's Lookup result (it sends once more after an end of stream)
    int http;    // the HTTP carrier's
};

// googletest finds this by the argument's type, so it has to stay in the struct's namespace.
// Without it the parameter would be printed as raw bytes, pointer included.
void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.name;
}

class ServiceFaultTest : public OrvexTest::NetTest,
                         public ::testing::WithParamInterface<FaultCase> {
  protected:
    void SetUp() override {
        OrvexTest::NetTest::SetUp();
        service = OrvexTest::StartService();
    }

    int Exchange(OrvexProtocol& protocol, Carrier carrier) {
        EXPECT_TRUE(protocol.Open(service->address(), service->Port(carrier), true));
        // The fault is queued before the request goes out, so it meets the first reply. A second
        // attempt, where the carrier makes one, finds the queue empty and gets the normal answer.
        service->QueueFault(GetParam().fault);
        std::vector<char> reply;
        int result = protocol.Lookup("1.0/url", "{\"queries\":[\"getinfo\"]}", reply);
        // A good reply is compared as a C string, so Lookup must leave a terminating zero in the
        // buffer. A failed one must leave nothing that a caller could take for data.
        if (result == OrvexProtocol::kResultOk)
            EXPECT_STREQ(reply.data(), OrvexTest::kServiceReply);
        else
            EXPECT_TRUE(reply.empty());
        return result;
    }

    std::unique_ptr<FakeCloudService> service;
};

TEST_P(ServiceFaultTest, Framed) {
    Orvex::OrvexStream stream;
    EXPECT_EQ(Exchange(stream, Carrier::Framed), GetParam().framed);
}

TEST_P(ServiceFaultTest, Http) {
    Orvex::OrvexHttp http(false);
    EXPECT_EQ(Exchange(http, Carrier::Http), GetParam().http);
}

// CloseBeforeReply shows where the carriers part: the framed one repeats its request and ends with
// 0, while HTTP reports 2.
INSTANTIATE_TEST_SUITE_P(
    Faults, ServiceFaultTest,
    ::testing::Values(FaultCase{"None", Fault::None, 0, 0},
                      FaultCase{"CloseBeforeReply", Fault::CloseBeforeReply, 0, 2},
                      FaultCase{"CloseInsideLength", Fault::CloseInsideLength, 1, 3},
                      FaultCase{"TruncatedPayload", Fault::TruncatedPayload, 1, 1},
                      FaultCase{"OversizedLength", Fault::OversizedLength, 3, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// A reply that declares its full size and then sends 13 bytes: the reader's buffer follows the
// bytes that came, so a failed reply leaves nothing of the declared size behind.
struct DeclaredCase {
    const char* name;
    bool http;
    std::string head;  // the reply up to its body
};

class DeclaredLengthTest : public OrvexTest::NetTest,
                           public ::testing::WithParamInterface<DeclaredCase> {};

TEST_P(DeclaredLengthTest, BufferGrowsOnlyWithTheBytesThatArrive) {
    const DeclaredCase& c = GetParam();
    using Script = OrvexTest::ScriptedPeer::Script;
    // The body's single closing brace is its last character, so the peer answers after the whole
    // request has come, then closes.
    OrvexTest::ScriptedPeer peer(Script().ReadUntil("}").Send(c.head + "thirteen byte").Close());
    std::unique_ptr<OrvexProtocol> protocol;
    if (c.http)
        protocol.reset(new Orvex::OrvexHttp(false));
    else
        protocol.reset(new Orvex::OrvexStream(false));
    ASSERT_TRUE(protocol->Open("127.0.0.1", peer.port(), true));
    ASSERT_EQ(protocol->Send("1.0/url", "{\"queries\":[\"getinfo\"]}"), OrvexProtocol::kResultOk);
    std::vector<char> reply;
    EXPECT_EQ(protocol->Receive(reply), OrvexProtocol::kResultIoError);
    EXPECT_TRUE(reply.empty());
    // Capacity is checked besides emptiness because clear() keeps a vector's memory. The 1 MiB
    // bound leaves room for ordinary growth and lies far below both declared sizes.
    EXPECT_LT(reply.capacity(), 1u << 20) << "no buffer of the declared size";
    EXPECT_FALSE(protocol->GetConnection().IsOpen());
}

// The framed head is the length 0x01400000, that is 20 * 1,048,576, high byte first. The explicit
// size of 4 keeps its two zero bytes, at which a plain literal would end.
INSTANTIATE_TEST_SUITE_P(
    Carriers, DeclaredLengthTest,
    ::testing::Values(DeclaredCase{"Framed20MiB", false, std::string("\x01\x40\x00\x00", 4)},
                      DeclaredCase{"Http1GiB", true,
                                   "HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

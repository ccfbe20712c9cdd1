#include <gtest/gtest.h>

#include "core/PrivateAddress.h"
#include "orvex/IpUtil.h"

namespace {

struct Case {
    const char* address;
    bool local;
};

TEST(PrivateAddressTest, PrivateAndLoopbackBlocksOnly) {
    const Case cases[] = {
        {"10.0.0.0", true},        {"10.255.255.255", true},   {"9.255.255.255", false},
        {"11.0.0.0", false},       {"172.15.255.255", false},  {"172.16.0.0", true},
        {"172.31.255.255", true},  {"172.32.0.0", false},      {"192.168.0.0", true},
        {"192.168.255.255", true}, {"192.167.255.255", false}, {"192.169.0.0", false},
        {"127.0.0.1", true},       {"127.0.0.2", true},        {"127.255.255.255", true},
        {"128.0.0.0", false},      {"0.0.0.0", true},          {"0.255.255.255", true},
        {"1.0.0.0", false},        {"8.8.8.8", false},         {"255.255.255.255", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Orvex::IsPrivateOrLoopback(Orvex::StringToIp(c.address)), c.local) << c.address;
    }
}

}  // namespace

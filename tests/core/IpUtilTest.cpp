#include <gtest/gtest.h>

#include <cstring>

#include "orvex/IpUtil.h"

namespace Orvex {
namespace {

constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return (a << 24) | (b << 16) | (c << 8) | d;
}

TEST(IpUtil, StringToIp) {
    struct Case {
        const char* text;
        uint32_t expected;
    } cases[] = {
        {"192.168.1.10", Ip(192, 168, 1, 10)},
        {"1.2.3.4", Ip(1, 2, 3, 4)},
        {"255.255.255.255", 0xffffffffu},
        {"0.0.0.0", 0},
        {"", 0},
        {"1111.2222.3333.44", 0},  // 16 characters or more
        {"1.2.3", 0},
        {"a.b.c.d", 0},
        {"1.2.3.300", Ip(1, 2, 4, 44)},  // no range check: 300 spills into the third byte
        {"1.2.3.4abc", Ip(1, 2, 3, 4)},
        {" 1. 2.+3.4", Ip(1, 2, 3, 4)},
        {"1 .2.3.4", 0},
        {"-1.0.0.0", 0xff000000u},
    };
    for (const Case& c : cases) EXPECT_EQ(StringToIp(c.text), c.expected) << '"' << c.text << '"';
    EXPECT_EQ(StringToIp(nullptr), 0u);
}

TEST(IpUtil, IpToString) {
    char buffer[32];
    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(IpToString(Ip(192, 168, 1, 10), buffer, 16), buffer);
    EXPECT_STREQ(buffer, "192.168.1.10");
    EXPECT_EQ(IpToString(0, buffer, 16), buffer);
    EXPECT_STREQ(buffer, "0.0.0.0");
    EXPECT_EQ(IpToString(0xffffffffu, buffer, 16), buffer);
    EXPECT_STREQ(buffer, "255.255.255.255");

    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(IpToString(Ip(192, 168, 1, 10), buffer, 15), nullptr);
    EXPECT_EQ(buffer[0], 'x') << "nothing written for a short buffer";
}

TEST(IpUtil, IsIp) {
    struct Case {
        const char* text;
        bool expected;
    } cases[] = {
        {"1.2.3.4", true},
        {"1.2.3.4abc", true},
        {"255.255.255.255", true},
        {"0.0.0.0", true},
        {"1.2.3", false},
        {"1.2.3.256", false},
        {"256.1.1.1", false},
        {"1.-2.3.4", false},
        {"", false},
        {"www.example.com", false},
        {"99999999999999999999999.1.1.1", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsIp(c.text), c.expected) << '"' << c.text << '"';
    EXPECT_FALSE(IsIp(nullptr));
}

TEST(IpUtil, IsPrivateIpNumber) {
    struct Case {
        const char* name;
        uint32_t address;
        bool expected;
    } cases[] = {
        {"10.0.0.0", Ip(10, 0, 0, 0), true},
        {"10.255.255.255", Ip(10, 255, 255, 255), true},
        {"11.0.0.0", Ip(11, 0, 0, 0), false},
        {"172.15.255.255", Ip(172, 15, 255, 255), false},
        {"172.16.0.0", Ip(172, 16, 0, 0), true},
        {"172.31.255.255", Ip(172, 31, 255, 255), true},
        {"172.32.0.0", Ip(172, 32, 0, 0), false},
        {"192.168.0.0", Ip(192, 168, 0, 0), true},
        {"192.168.255.255", Ip(192, 168, 255, 255), true},
        {"192.169.0.0", Ip(192, 169, 0, 0), false},
        {"127.0.0.1", Ip(127, 0, 0, 1), false},
        {"0.0.0.1", Ip(0, 0, 0, 1), false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsPrivateIp(c.address), c.expected) << c.name;
}

TEST(IpUtil, IsPrivateIpText) {
    struct Case {
        const char* text;
        bool expected;
    } cases[] = {
        {"127.0.0.1", true},   {"127.1.2.3", false}, {"10.anything", true}, {"0.1.2.3", true},
        {"172.16.0.1", true},  {"172.31.9.9", true}, {"172.32.0.1", false}, {"172.15.0.1", false},
        {"192.168.7.7", true}, {"8.8.8.8", false},   {"", false},           {"100.1.1.1", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsPrivateIp(c.text), c.expected) << '"' << c.text << '"';
    EXPECT_FALSE(IsPrivateIp(static_cast<const char*>(nullptr)));
}

TEST(IpUtil, IsLocalhost) {
    EXPECT_TRUE(IsLocalhost(Ip(127, 0, 0, 1)));
    EXPECT_FALSE(IsLocalhost(Ip(127, 0, 0, 2)));
    EXPECT_FALSE(IsLocalhost(Ip(1, 0, 0, 127)));
}

}  // namespace
}  // namespace Orvex

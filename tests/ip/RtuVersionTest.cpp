#include <gtest/gtest.h>

#include "ip/RtuVersion.h"

namespace Orvex {
namespace {

TEST(RtuVersion, TheNumberAfterTheUnderscoreThatFollowsTheFirstDot) {
    const struct {
        const char* name;
        int32_t version;
    } cases[] = {
        {"ip_rtu.v_42", 42},  {"ip_rtu_7.v_42", 42}, {"rtu.a.b_9", 9},  {"ip_rtu.v_42_3", 42},
        {"ip_rtu.v_ 17", 17}, {"ip_rtu.v_-3", -3},   {"ip_rtu.v_x", 0}, {"ip_rtu.v_", 0},
        {"ip_rtu.v42", 0},    {"ip_rtu_42", 0},      {"", 0},           {nullptr, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.version, RtuVersionFromName(c.name)) << (c.name ? c.name : "(null)");
    }
}

}  // namespace
}  // namespace Orvex

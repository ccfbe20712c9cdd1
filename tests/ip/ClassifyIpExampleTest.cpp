// The sample host program orvex_classify in its IP mode, run as a host runs it: a configuration
// file naming the fake service, addresses on its command line, the classification and the
// geolocation printed for each.
#include <gtest/gtest.h>

#include <string>

#include "tests/ip/IpLookupFixture.h"
#include "tests/support/ClassifyProgram.h"

namespace OrvexTest {
namespace {

TEST(ClassifyIpExampleTest, PrintsEachAddresssClassificationAndPlace) {
    if (!ClassifyProgram::IsBuilt()) GTEST_SKIP() << "examples not built";
    FakeCloudService service(FramedOnly());
    FakeIpService ips(service);
    ips.AnswerInfo("192.0.2.7",
                   FakeIpService::Threat(0x80000005u, 20, 3, "bad.example", "4", 1, 2, 3));
    ips.AnswerInfo("198.51.100.1", FakeIpService::Clean(85));
    ips.AnswerThreats("[" + FakeIpService::ThreatType(0, "Spam") + "," +
                      FakeIpService::ThreatType(31, "Botnet") + "]");
    ips.AnswerGeo("192.0.2.7",
                  "{\"country\":\"Utopia\",\"region\":\"North\",\"city\":\"Ville\","
                  "\"latitude\":\"1.5\",\"longitude\":\"-2.25\","
                  "\"organization\":\"Example Net\",\"asn\":\"64500\"}");
    // The IP lookups on, with cloud lookups and without a database.
    ClassifyProgram program(
        service.address(), service.FramedPort(),
        "EnableUrl = no\nEnableIp = yes\nEnableIpDb = no\nCloudLookups = yes\n");
    ClassifyProgram::Outcome outcome =
        program.Run({"--ip", "--geo", "192.0.2.7", "198.51.100.1", "10.0.0.1", "not-an-address"});
    ASSERT_TRUE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.output,
              "192.0.2.7\n"
              "  status: cloud (1)\n"
              "  threat mask: 0x80000005 (Spam, bit 2, Botnet)\n"
              "  reputation: 20\n"
              "  geolocation: Ville, North, Utopia (1.5, -2.25)\n"
              "  organization: Example Net (AS 64500)\n"
              "198.51.100.1\n"
              "  status: cloud (1)\n"
              "  threat mask: 0x00000000 (none)\n"
              "  reputation: 85\n"
              "  geolocation: none (not answered)\n"
              "10.0.0.1\n"
              "  status: no result (5)\n"
              "  threat mask: 0x00000000 (none)\n"
              "  reputation: 0\n"
              "  geolocation: none (no result)\n"
              "not-an-address\n"
              "  status: invalid address (6)\n"
              "  geolocation: none (invalid address)\n");
}

// A geolocation without a region printed "Demo City, , Exampleland": fields the service leaves
// out are left out of the lines. The options come after the addresses, as users also write them.
TEST(ClassifyIpExampleTest, FieldsTheServiceLeavesOutAreLeftOut) {
    if (!ClassifyProgram::IsBuilt()) GTEST_SKIP() << "examples not built";
    FakeCloudService service(FramedOnly());
    FakeIpService ips(service);
    const char* addresses[] = {"192.0.2.7", "192.0.2.8", "192.0.2.9"};
    for (const char* address : addresses) ips.AnswerInfo(address, FakeIpService::Clean(85));
    ips.AnswerGeo(
        "192.0.2.7",
        "{\"country\":\"Exampleland\",\"city\":\"Demo City\",\"latitude\":\"51.5\","
        "\"longitude\":\"-0.12\",\"organization\":\"Example Hosting\",\"asn\":\"64500\"}");
    ips.AnswerGeo("192.0.2.8", "{\"country\":\"Exampleland\",\"asn\":\"64501\"}");
    ips.AnswerGeo("192.0.2.9", "{}");
    ClassifyProgram program(
        service.address(), service.FramedPort(),
        "EnableUrl = no\nEnableIp = yes\nEnableIpDb = no\nCloudLookups = yes\n");
    ClassifyProgram::Outcome outcome =
        program.Run({"192.0.2.7", "--ip", "192.0.2.8", "192.0.2.9", "--geo"});
    ASSERT_TRUE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.exitCode, 0);
    const std::string clean =
        "  status: cloud (1)\n"
        "  threat mask: 0x00000000 (none)\n"
        "  reputation: 85\n";
    EXPECT_EQ(outcome.output, "192.0.2.7\n" + clean +
                                  "  geolocation: Demo City, Exampleland (51.5, -0.12)\n"
                                  "  organization: Example Hosting (AS 64500)\n"
                                  "192.0.2.8\n" +
                                  clean +
                                  "  geolocation: Exampleland\n"
                                  "  organization: AS 64501\n"
                                  "192.0.2.9\n" +
                                  clean + "  geolocation: none given\n");
}

}  // namespace
}  // namespace OrvexTest

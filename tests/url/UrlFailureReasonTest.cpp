// What a URL lookup reports when its exchange fails, kind by kind: made (true) in every mode,
// its record at 7, and the last error logged (the reason the sample program shows) naming the
// cause once: a time-out says it timed out and after how long, a refused certificate says why.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/CapturedLog.h"
#include "tests/support/SilentService.h"
#include "tests/url/UrlLookupFixture.h"

namespace OrvexTest {
namespace {

using Orvex::LookupUrlInfo;
using Orvex::UrlInfoRequest;

// The text of the last ERROR line, without time and level.
std::string LastError(const std::string& log) {
    const std::string word = " ERROR: ";
    const size_t at = log.rfind(word);
    if (at == std::string::npos) return "";
    const size_t end = log.find('\n', at);
    return log.substr(at + word.size(), end == std::string::npos ? end : end - at - word.size());
}

// One way an exchange fails: what it takes to set it up, and what the reason must say.
struct FailureCase {
    const char* name;
    // Points data at the failing peer; returns an empty text, or why the case cannot run here.
    std::function<std::string(Orvex::ConfigData& data)> setUp;
    std::string reason;  // a part of the last error line (blocking)
    std::string polled;  // the same under the poller, where the exchange's watch may strike first
};

class UrlFailureReasonTest : public ::testing::TestWithParam<LookupMode> {
  protected:
    void TearDown() override { CallbackLog::Instance().Clear(); }
};

TEST_P(UrlFailureReasonTest, EveryKindIsMadeFailedAndNamed) {
    SilentService silent;
    FakeCloudService resetting(FakeCloudService::Options{"", false});
    FakeCloudService::Options tlsOptions;
    tlsOptions.certSet = TestCa::CertSet::UntrustedLocalhost;
    tlsOptions.httpPort = 0;  // HTTPS on 443, where the library speaks TLS
    FakeCloudService untrusted(tlsOptions);
    const uint16_t closed = ClosedPort();
    const FailureCase cases[] = {
        {"silent service",
         [&](Orvex::ConfigData& data) {
             data.OrvexServer = "127.0.0.1";
             data.OrvexPort = silent.port();
             return std::string();
         },
         "Cannot receive from host 127.0.0.1: timed out after ",
         "no reply from 127.0.0.1 within 1 s"},
        {"reset before the reply",
         [&](Orvex::ConfigData& data) {
             data.OrvexServer = resetting.address();
             data.OrvexPort = resetting.FramedPort();
             resetting.QueueFault(FakeCloudService::Fault::ResetBeforeReply);
             return std::string();
         },
         "Connection reset by peer", "Connection reset by peer"},
        {"closed port",
         [&](Orvex::ConfigData& data) {
             data.OrvexServer = "127.0.0.1";
             data.OrvexPort = closed;
             return std::string();
         },
         "Cannot connect to host 127.0.0.1: Connection refused",
         "Cannot connect to server 127.0.0.1: Connection refused"},
        {"unresolvable name",
         [&](Orvex::ConfigData& data) {
             data.OrvexServer = "no-such-host.invalid";
             return std::string();
         },
         "no-such-host.invalid", "no-such-host.invalid"},
        {"silent proxy",
         [&](Orvex::ConfigData& data) {
             data.OrvexServer = "127.0.0.1";
             data.OrvexPort = closed;
             data.EnableProxy = 1;
             data.ProxyHost = "127.0.0.1";
             data.ProxyPort = silent.port();
             return std::string();
         },
         "Error reading proxy response: timed out after ", "no reply from 127.0.0.1 within 1 s"},
        {"untrusted certificate",
         [&](Orvex::ConfigData& data) {
             if (untrusted.HttpsPort() != 443) return std::string("port 443 is not free here");
             data.OrvexServer = untrusted.address();
             data.OrvexPort = 443;
             return std::string();
         },
         "SSL certificate verification failed for " + untrusted.address() +
             ": unable to get local issuer certificate",
         "SSL certificate verification failed for " + untrusted.address() +
             ": unable to get local issuer certificate"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        Orvex::ConfigData data = UrlConfig(resetting);
        const std::string unavailable = c.setUp(data);
        if (!unavailable.empty()) {
            // Not a skip of the whole table: the other kinds still ran.
            std::cout << "[ NOTE     ] " << c.name << " not run: " << unavailable << "\n";
            continue;
        }
        CapturedLog log(2);
        bool result = false;
        auto records = Records<UrlInfoRequest>({"example.com/a"});
        {
            LookupModeRun run(GetParam(), data);
            result = run.Lookup(&LookupUrlInfo, records.data(), records.size());
        }
        const std::string text = log.Text();
        EXPECT_TRUE(result) << "made, whatever failed";
        EXPECT_EQ(records[0].status, Orvex::StatusFailed);
        const std::string reason = LastError(text);
        const std::string& expected = GetParam() == LookupMode::Event ? c.polled : c.reason;
        EXPECT_NE(reason.find(expected), std::string::npos) << text;
        EXPECT_EQ(log.Count(reason), 1u) << "the reason is logged once\n" << text;
        if (GetParam() != LookupMode::Sync) {
            EXPECT_EQ(CallbackLog::Instance().Calls(records.data()), 1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, UrlFailureReasonTest,
                         ::testing::Values(LookupMode::Sync, LookupMode::Threaded,
                                           LookupMode::Event),
                         LookupModeParamName);

}  // namespace
}  // namespace OrvexTest

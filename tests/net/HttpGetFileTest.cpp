#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/Http.h"
#include "net/TCPConnection.h"
#include "tests/net/NetFixture.h"
#include "tests/support/NginxFixture.h"
#include "tests/support/TempDir.h"

namespace OrvexTest {
namespace {

// Says go on a given number of times, then stop.
class StopAfter : public Orvex::Http::IsRunning {
  public:
    explicit StopAfter(int chunks) : m_left(chunks) {}
    bool KeepRunning() override { return m_left-- > 0; }

  private:
    int m_left;
};

class HttpGetFileNativeOnly : public NetTest {
  protected:
    // Generous socket time-outs: these transfers should succeed even on a busy machine.
    void SetUp() override {
        NetTest::SetUp();
        Orvex::ConfigData data = NetConfig();
        data.RcvTimeout = data.SndTimeout = kWaitMs / 1000;
        Orvex::Configuration::Instance().SetConfigParams(data);
    }

    bool GetFile(const std::string& target, const std::string& path,
                 Orvex::Http::IsRunning* running) {
        Orvex::TCPConnection connection;
        Orvex::Http http(&connection);
        if (!connection.Open(m_nginx.address(), m_nginx.HttpPort(), true)) return false;
        return http.GetFile(target.c_str(), path.c_str(), running, false);
    }

    NginxFixture m_nginx;
    TempDir m_dir;
};

TEST_F(HttpGetFileNativeOnly, StoppedTransferKeepsTheExistingFile) {
    if (!m_nginx.IsRunning()) GTEST_SKIP() << "nginx not available: " << m_nginx.Error();
    std::string big(4 * 1024 * 1024, 'x');
    m_nginx.WriteFile("big.bin", big);
    std::string kept = m_dir.Write("big.bin", "the old file");
    StopAfter stop(1);
    EXPECT_FALSE(GetFile("/big.bin", kept, &stop));
    EXPECT_EQ(ReadFile(kept), "the old file");
    EXPECT_EQ(DirectoryEntries(m_dir.path()), std::vector<std::string>{"big.bin"});

    StopAfter never(1 << 30);
    EXPECT_TRUE(GetFile("/big.bin", kept, &never));
    EXPECT_TRUE(ReadFile(kept) == big);
    EXPECT_EQ(DirectoryEntries(m_dir.path()), std::vector<std::string>{"big.bin"});
}

TEST_F(HttpGetFileNativeOnly, EmptyFileAndNotFound) {
    if (!m_nginx.IsRunning()) GTEST_SKIP() << "nginx not available: " << m_nginx.Error();
    m_nginx.WriteFile("empty", "");
    std::string kept = m_dir.Write("kept", "old");
    EXPECT_FALSE(GetFile("/missing", kept, nullptr));
    EXPECT_EQ(ReadFile(kept), "old");
    EXPECT_TRUE(GetFile("/empty", kept, nullptr));
    EXPECT_TRUE(FileExists(kept));
    EXPECT_EQ(ReadFile(kept), "");
    EXPECT_EQ(DirectoryEntries(m_dir.path()), std::vector<std::string>{"kept"});
}

}  // namespace
}  // namespace OrvexTest

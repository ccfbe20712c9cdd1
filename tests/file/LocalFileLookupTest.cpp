// GetLocalFileMd5FileInfo in every mode: the digests of real files beside OpenSSL's, the files
// that cannot be digested (status 6, digest cleared, nothing sent for them), and the lookup that
// follows.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/file/FileLookupFixture.h"
#include "tests/support/LookupChecks.h"
#include "tests/support/TempDir.h"

namespace OrvexTest {
namespace {

using Orvex::Md5FileInformation;

// The MD5 of zero bytes. It serves as the expected digest of the empty file, and as the stale
// digest that a failed file must have cleared.
constexpr const char* kEmptyDigest = "d41d8cd98f00b204e9800998ecf8427e";

// OpenSSL's digest of the bytes, as 32 lower-case digits.
std::string OpensslMd5(const std::string& bytes) {
    // The buffer fits the longest digest OpenSSL has; EVP_Digest sets size to the 16 bytes of MD5,
    // which the loop turns into 32 digits.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr), 1);
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        // The high half goes first: a byte 0x0c becomes "0" and then "c".
        text += kDigits[digest[i] >> 4];
        text += kDigits[digest[i] & 15];
    }
    return text;
}

// Pseudo-random but repeatable: the seed is fixed, so two calls with the same size give the same
// bytes. The "block" file below relies on this, being written from one call and digested from
// another.
std::string Bytes(size_t size) {
    std::string data(size, '\0');
    uint32_t x = 12345;
    for (char& c : data) {
        x = x * 1103515245u + 12345u;
        // Takes the top byte, because the low bits of such a generator repeat after short periods.
        // The unsigned product wraps at 32 bits by design.
        c = static_cast<char>(x >> 24);
    }
    return data;
}

// The paths of the current lookup, for the adapter below (one lookup at a time).
const char* const* g_paths = nullptr;

// Has the three-parameter form that the shared lookup helpers take, so the paths come in through
// g_paths. Set that before the lookup, to an array with at least count entries that outlives the
// run.
bool LookupLocal(Md5FileInformation* records, unsigned count, Orvex::Md5FileCallback callback) {
    return Orvex::GetLocalFileMd5FileInfo(g_paths, records, count, callback);
}

using LocalFileLookupTest = FileServiceTest;

TEST_P(LocalFileLookupTest, DigestsOfRealFilesAreLookedUp) {
    TempDir dir;
    const std::string big = Bytes(5 * 1024 * 1024 + 333);  // several MiB, not a whole block
    const std::string small = "a";
    struct File {
        std::string path;
        std::string digest;
    };
    // The sizes are 0, 1, 5243213 and 65536 bytes, so both an exact multiple of 64 KiB and a
    // length with a remainder are digested.
    const File files[] = {
        {dir.Write("empty", ""), kEmptyDigest},
        {dir.Write("small", small), OpensslMd5(small)},
        {dir.Write("big", big), OpensslMd5(big)},
        {dir.Write("block", Bytes(64 * 1024)), OpensslMd5(Bytes(64 * 1024))},
    };
    // Only the empty file's digest gets an answer, hence the statuses 1, 0, 0, 0 below; the
    // closing 9 comes back as pccount.
    m_files.Answer(kEmptyDigest, FakeFileService::Verdict(kEmptyDigest, "C", "", 0, 0, 0, 9));
    std::vector<const char*> paths;
    std::vector<std::string> digests;
    for (const File& file : files) {
        paths.push_back(file.path.c_str());
        digests.push_back(file.digest);
    }
    // Taken after the last push_back, since a growing vector may move its buffer and leave this
    // pointer dangling.
    g_paths = paths.data();
    LookupModeRun run(GetParam(), Config());
    std::vector<Md5FileInformation> records(paths.size());
    EXPECT_TRUE(run.Lookup(&LookupLocal, records.data(), records.size()));
    // The run is stopped before the records are read, because a queued lookup may still be filling
    // them after Lookup has returned.
    run.Stop();
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(std::string(records[i].md5), digests[i]) << paths[i];
    }
    // The empty file's digest is asked about like any other and answered.
    EXPECT_EQ(Statuses(records), (std::vector<int32_t>{1, 0, 0, 0}));
    EXPECT_EQ(records[0].pccount, 9);
    auto requests = FileRequests();
    // All four digests travel in a single request, in the order of the records.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(SentFiles(requests[0]), digests);
    ExpectOneCallback(records.data());
}

TEST_P(LocalFileLookupTest, FilesThatCannotBeDigestedGetStatusSixAndNoDigest) {
    TempDir dir;
    const std::string plain = dir.Write("plain", "x");
    const std::string fifo = dir.File("fifo");
    // Nothing ever writes to this pipe, so an ordinary blocking open for reading would hang the
    // test instead of failing.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.File("directory").c_str(), 0700), 0);
    const std::string locked = dir.Write("locked", "secret");
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    const bool root = geteuid() == 0;  // reads every file whatever its mode
    struct Case {
        const char* name;
        const char* path;
        bool digested;
    };
    const std::string missing = dir.File("missing");
    const std::string throughFile = plain + "/child";
    const std::string directory = dir.File("directory");
    // On Linux /proc/self/mem can be opened, but a read at offset 0 fails because nothing is
    // mapped there, which reaches the error path after a successful open. The locked file counts
    // as digested when the test runs as root.
    const Case cases[] = {
        {"no path", nullptr, false},
        {"missing", missing.c_str(), false},
        {"a path through a file", throughFile.c_str(), false},
        {"a directory", directory.c_str(), false},
        {"a named pipe", fifo.c_str(), false},
        {"fails while read", "/proc/self/mem", false},
        {"no read permission", locked.c_str(), root},
        {"a plain file", plain.c_str(), true},
    };
    std::vector<const char*> paths;
    for (const Case& c : cases) paths.push_back(c.path);
    g_paths = paths.data();
    LookupModeRun run(GetParam(), Config());
    std::vector<Md5FileInformation> records(paths.size());
    // Stale values make a skipped reset visible: in a fresh record, an empty digest would prove
    // nothing.
    for (Md5FileInformation& record : records) {
        // A record used before, with a digest and a verdict of another file.
        SetText(record.md5, kEmptyDigest);
        SetText(record.malwaregroup, "earlier");
        record.status = Orvex::StatusCloud;
    }
    EXPECT_TRUE(run.Lookup(&LookupLocal, records.data(), records.size()));
    run.Stop();
    std::vector<std::string> sent;
    // Collects the digests expected in the request: one for the plain file, or two when root can
    // read the locked one as well.
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        if (cases[i].digested) {
            EXPECT_EQ(strlen(records[i].md5), 32u);
            // The service has no answer for these digests, so the status must drop from the
            // earlier cloud value back to pending.
            EXPECT_EQ(records[i].status, Orvex::StatusPending);
            sent.push_back(records[i].md5);
        } else {
            EXPECT_STREQ(records[i].md5, "");
            EXPECT_EQ(records[i].status, Orvex::StatusInvalid);
        }
    }
    auto requests = FileRequests();
    ASSERT_EQ(requests.size(), 1u);
    // Files that failed leave no gap or empty text in the request; the digests that remain keep
    // their record order.
    EXPECT_EQ(SentFiles(requests[0]), sent);
    ExpectOneCallback(records.data());
}

TEST_P(LocalFileLookupTest, ArgumentChecksTouchNothing) {
    TempDir dir;
    const std::string path = dir.Write("f", "f");
    const char* paths[] = {path.c_str()};
    std::vector<Md5FileInformation> records(1);
    {
        LookupModeRun run(GetParam(), Config());
        // Called directly because the missing path array is itself the argument under test; the
        // records, count and callback are all valid.
        EXPECT_FALSE(Orvex::GetLocalFileMd5FileInfo(nullptr, records.data(), 1,
                                                    &RecordCallback<Md5FileInformation>));
    }
    g_paths = paths;
    Orvex::ConfigData off = Config();
    // Differs from the working settings in this switch alone, so a refusal under it can be put
    // down to file lookups being off.
    off.EnableMd5 = 0;
    ExpectRefusedArguments(m_service, GetParam(), Config(), off, &LookupLocal, records);
    EXPECT_STREQ(records[0].md5, "");  // not even digested
}

// Each test above runs once per mode. ExpectOneCallback exempts Sync alone, so a mode added here
// would have to call back exactly once.
INSTANTIATE_TEST_SUITE_P(Modes, LocalFileLookupTest,
                         ::testing::Values(LookupMode::Sync, LookupMode::Threaded,
                                           LookupMode::Event),
                         LookupModeParamName);

}  // namespace
}  // namespace OrvexTest

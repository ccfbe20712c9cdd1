// A host program that includes only the one public header, links the installed library and
// prints the library's version. On the way it touches every lookup family's records and
// functions, the utilities and the event-loop classes, so that a public declaration the shared
// library does not export (a function, a constructor, type information for dynamic_cast or for
// deriving) fails the link here. The library is not started: with every family switched off,
// each lookup refuses at once.
#include <OrvexSdk.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Failed checks are counted rather than ending the program, so one run reports all of them. main
// turns the count into the exit code.
int failures = 0;

// Messages go to stderr, which keeps them apart from the version that main prints to stdout.
void Expect(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "host: failed: %s\n", what);
    ++failures;
}

// Deriving needs the base classes' type information from the library.
class HostPoll : public Orvex::SelectPoll {};

// Overrides the poll interface with functions that do nothing, so that an object can be made of it
// and handed to SetPoller.
class NullPoll : public Orvex::iPoll {
  public:
    int CreateTimer(int, Orvex::PollCallback, void*, bool) override { return 0; }
    void DestroyTimer(int) override {}
    void Monitor(int, int, Orvex::PollCallback, void*) override {}
    void Remove(int, int) override {}
};

void UrlFamily() {
    std::unique_ptr<Orvex::UrlInfoRequest> info(new Orvex::UrlInfoRequest);
    std::strcpy(info->url, "www.example.com/");
    Expect(!Orvex::LookupUrlInfo(info.get(), 1, nullptr), "LookupUrlInfo refuses");
    Expect(!Orvex::LookupUrlFromLocalCache(info.get(), 1, nullptr),
           "LookupUrlFromLocalCache refuses");
    std::unique_ptr<Orvex::UrlReputationRequest> rep(new Orvex::UrlReputationRequest);
    // The count is 0 here and in the WHOIS call below, so these two are refused for having no
    // records as well as for the family being off.
    Expect(!Orvex::LookupUrlReputation(rep.get(), 0, nullptr), "LookupUrlReputation refuses");
    std::unique_ptr<Orvex::WhoisBasicRequest> whois(new Orvex::WhoisBasicRequest);
    Expect(!Orvex::LookupWhoisBasic(whois.get(), 0, nullptr), "LookupWhoisBasic refuses");
    Orvex::UrlCategory category;
    Expect(!Orvex::GetUrlCategory(200, category), "GetUrlCategory without a list");
    std::vector<Orvex::UrlCategory> categories;
    // The result is not checked: the call is here so that the symbol has to be found at link time.
    Orvex::GetUrlCategories(categories);
    int32_t major = -1, minor = -1, update = -1;
    Expect(!Orvex::GetUrlDatabaseVersion(major, minor, update), "no URL database");
    char name[64];
    // The two functions named after this call are not run. Taking their address is enough to make
    // the linker look for them, without starting an update or loading a database.
    Orvex::GetUrlFileName(name, sizeof name);
    (void)&Orvex::UrlCheckForUpdate;
    (void)&Orvex::UrlLoadExisting;
    char digest[Orvex::kMd5TextBytes];
    // The URL "a" must give the same digest that Utilities gets from hashing the single byte "a",
    // so the text is hashed as it stands.
    Orvex::UrlToMd5("a", digest);
    Expect(std::strcmp(digest, "0cc175b9c0f1b6a831c399e269772661") == 0, "UrlToMd5");
}

void IpFamily() {
    Orvex::IpInfo records[2];
    std::strcpy(records[0].ipstring, "192.0.2.7");
    // Copies the whole record, so the record's assignment is linked as well as its constructor.
    records[1] = records[0];
    Expect(!Orvex::GetIpReputationInfo(records, 2, nullptr), "GetIpReputationInfo refuses");
    Expect(!Orvex::GetIpGeoInfo(records, 2, nullptr), "GetIpGeoInfo refuses");
    Expect(!Orvex::GetIpThreatInfo(records, 2, nullptr), "GetIpThreatInfo refuses");
    std::shared_ptr<Orvex::IpGeoData> geo = std::make_shared<Orvex::IpGeoData>();
    std::shared_ptr<Orvex::IpReputationData> rep = std::make_shared<Orvex::IpReputationData>();
    // The detail records are attached only after the three lookups, so those ran without them.
    // This checks that a host can create and assign these types itself.
    records[0].geodata = geo;
    records[0].reputationdata = rep;
    char name[64];
    Orvex::GetIpCategory(0, name, sizeof name);
    Orvex::ThreatMaskCount();
    Orvex::ThreatMaskFile(0, name, sizeof name);
    Expect(Orvex::CurrentThreatCount() == 0, "no IP database");
    int32_t major = -1, minor = -1, update = -1;
    Orvex::GetIpDatabaseVersion(major, minor, update);
    (void)&Orvex::IpCheckForUpdate;
    (void)&Orvex::IpLoadExisting;
    char text[Orvex::kIpTextBytes];
    Expect(Orvex::IsIp("192.0.2.7") && Orvex::StringToIp("192.0.2.7") == 0xC0000207u, "IsIp");
    Expect(std::strcmp(Orvex::IpToString(0xC0000207u, text, sizeof text), "192.0.2.7") == 0,
           "IpToString");
    Expect(Orvex::IsPrivateIp(0x0A000001u) && Orvex::IsPrivateIp("10.0.0.1") &&
               Orvex::IsLocalhost(0x7F000001u),
           "private and loopback addresses");
}

void PhishingFamily() {
    Orvex::OrvexPhishing records[1];
    records[0].url = "phish.example.com/login";
    Expect(!Orvex::GetPhishScore(records, 1, nullptr), "GetPhishScore refuses");
    // The overload with a crawl speed is a separate function and needs its own call to be linked;
    // the same goes for SubmitPhishQuery.
    Expect(!Orvex::GetPhishScore(records, 1, Orvex::OrvexPhishing::Fast, nullptr),
           "GetPhishScore with a crawl speed refuses");
    Expect(!Orvex::SubmitPhishQuery(records, 1, nullptr), "SubmitPhishQuery refuses");
    Expect(!Orvex::SubmitPhishQuery(records, 1, Orvex::OrvexPhishing::Slow, nullptr),
           "SubmitPhishQuery with a crawl speed refuses");
    Expect(!Orvex::GetPhishQueryResponse(records, 1, nullptr), "GetPhishQueryResponse refuses");
    // Crawl speeds are texts, not numbers, so they are compared with strcmp.
    Expect(std::strcmp(Orvex::OrvexPhishing::Medium, "medium") == 0, "crawl speed names");
}

void FileFamily() {
    Orvex::Md5FileInformation records[1];
    std::strcpy(records[0].md5, "0cc175b9c0f1b6a831c399e269772661");
    Expect(!Orvex::GetMd5FileInfo(records, 1, nullptr), "GetMd5FileInfo refuses");
    const char* paths[] = {"/"};
    Expect(!Orvex::GetLocalFileMd5FileInfo(paths, records, 1, nullptr),
           "GetLocalFileMd5FileInfo refuses");
}

void MobileFamily() {
    Orvex::MobileAppInfo records[1];
    records[0].id = "com.example.app";
    records[0].androiddata = std::make_shared<Orvex::AndroidData>();
    // Copying, moving and assigning are each used once, so that whichever of them the library
    // defines must be exported.
    Orvex::MobileAppInfo copy(records[0]);
    Orvex::MobileAppInfo moved(std::move(copy));
    moved = records[0];
    moved.Reset();
    // The assignment just before gave moved both an id and Android data, so finding them empty
    // shows that Reset clears the text and lets go of the shared pointer.
    Expect(!moved.androiddata && moved.id.empty(), "MobileAppInfo::Reset");
    Expect(!Orvex::GetMobileAppInfo(records, 1, true, nullptr), "GetMobileAppInfo refuses");
    // These two are only constructed, which is enough to need their constructors and destructors.
    Orvex::GooglePlayData store;
    Orvex::DetectionData detection;
    (void)store;
    (void)detection;
}

void CdbFamily() {
    Orvex::CdbUrlStatsRequest url;
    Orvex::CdbIpStatsRequest ip;
    Orvex::CdbAppStatsRequest app;
    Orvex::CdbFileStatsRequest file;
    Orvex::CdbConnectionRequest connection;
    Expect(!Orvex::CdbLookupUrlStats(&url, nullptr), "CdbLookupUrlStats refuses");
    Expect(!Orvex::CdbLookupIpStats(&ip, nullptr), "CdbLookupIpStats refuses");
    Expect(!Orvex::CdbLookupAppStats(&app, nullptr), "CdbLookupAppStats refuses");
    Expect(!Orvex::CdbLookupFileStats(&file, nullptr), "CdbLookupFileStats refuses");
    Expect(!Orvex::CdbLookupUrlConn(&connection, nullptr), "CdbLookupUrlConn refuses");
    Expect(!Orvex::CdbLookupIpConn(&connection, nullptr), "CdbLookupIpConn refuses");
    Expect(!Orvex::CdbLookupAppConn(&connection, nullptr), "CdbLookupAppConn refuses");
    Expect(!Orvex::CdbLookupFileConn(&connection, nullptr), "CdbLookupFileConn refuses");
    // -1 is accepted as a threat level, while 5 is already out of range.
    Expect(Orvex::IsValidThreatLevel(-1) && !Orvex::IsValidThreatLevel(5), "IsValidThreatLevel");
    // A host tells the result records apart by their type, or by dynamic_cast.
    std::vector<std::shared_ptr<Orvex::CdbInfo>> results = {
        std::make_shared<Orvex::CdbUrlInfo>(), std::make_shared<Orvex::CdbIpInfo>(),
        std::make_shared<Orvex::CdbAppInfo>(), std::make_shared<Orvex::CdbFileInfo>()};
    // The last cast must fail: a URL record is not a file record. Without it, casts that always
    // succeeded would pass.
    Expect(std::dynamic_pointer_cast<Orvex::CdbUrlInfo>(results[0]) &&
               std::dynamic_pointer_cast<Orvex::CdbIpInfo>(results[1]) &&
               std::dynamic_pointer_cast<Orvex::CdbAppInfo>(results[2]) &&
               std::dynamic_pointer_cast<Orvex::CdbFileInfo>(results[3]) &&
               !std::dynamic_pointer_cast<Orvex::CdbFileInfo>(results[0]),
           "dynamic_cast of CDB records");
    // Nothing here sets the type, so it has to come from the record's own constructor.
    Expect(results[3]->type == Orvex::CdbFileType, "CDB record type");
    Orvex::CdbIpEntry entry;
    Orvex::CdbLocation location;
    (void)entry;
    (void)location;
}

void Utilities() {
    std::unique_ptr<HostPoll> poll(new HostPoll);
    NullPoll null;
    Orvex::SetPoller(&null);
    // Takes the poller out again before this function returns. null is a local object, and the
    // library would otherwise be left with a pointer to it after its lifetime.
    Orvex::SetPoller(nullptr);
    Orvex::MD5_CTX context;
    // The context must be initialised before data is added, and the digest text is taken from it
    // last.
    Orvex::MD5_Init(&context);
    Orvex::MD5_Update(&context, "a", 1);
    char digest[Orvex::kMd5TextBytes];
    Orvex::md5_context_to_string(&context, digest);
    Expect(std::strcmp(digest, "0cc175b9c0f1b6a831c399e269772661") == 0, "MD5");
    Orvex::Md5Key key;
    Orvex::md5_strtokey("a", 1, &key);
    icache* cache = icache_create(16);
    // The null check comes first, so the lookup is not made on a cache that could not be created.
    // A key never stored must give a null pointer.
    Expect(cache && icache_lookup(cache, &key) == nullptr, "icache");
    icache_destroy(cache);
    Expect(Orvex::StringToLogLevel("INFO") == 3, "StringToLogLevel");
    Expect(!Orvex::DbPath("x").empty(), "DbPath");
}

}  // namespace

int main() {
    Orvex::ConfigData settings;  // every default, as the library defines them
    // Checked before any setting is changed, so the value is the one the library's constructor put
    // there.
    Expect(settings.OrvexPort == 2316, "default port");
    // The refusals expected by the lookup functions rest on these switches, so they must be
    // cleared and handed over below before the first family runs.
    settings.EnableUrl = settings.EnableIp = settings.EnablePhishing = settings.EnableMd5 = 0;
    settings.EnableMobile = settings.EnableCDB = 0;
    settings.LogFile = "stderr";
    Orvex::SetConfigurationData(&settings);
    UrlFamily();
    IpFamily();
    PhishingFamily();
    FileFamily();
    MobileFamily();
    CdbFamily();
    Utilities();
    // The only output on stdout, printed even when checks have failed; the exit code alone tells
    // the two outcomes apart.
    std::printf("%s\n", Orvex::OrvexVersion());
    return failures == 0 ? 0 : 1;
}

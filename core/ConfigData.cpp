#include "orvex/ConfigData.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/StringUtil.h"
#include "orvex/Log.h"

namespace Orvex {

namespace {

// Lines are read in pieces of at most this many bytes; a longer line continues as a new line.
constexpr size_t kConfigLineBytes = 12288;

// Reserved name: a device whose configuration names no server never reaches a wrong host.
constexpr const char* kDefaultServer = "service.orvex.invalid";

// "IpFileMask = all".
constexpr uint32_t kAllIpFilesMask = 4096;

// A configuration is a few kilobytes; more than this is not one (or a file that keeps growing),
// and the rest of it is not read.
constexpr size_t kConfigFileMaxBytes = 1024 * 1024;

// Socket time-outs: 0 would switch every receive deadline and stall watch off, so that a silent
// service holds a lookup for ever.
constexpr uint16_t kDefaultTimeoutSeconds = 30;
constexpr int64_t kMaxTimeoutSeconds = 65535;

enum class Kind { String, Switch, U8, U16, U32Mask, Level, PoolSize, CrawlSpeed, XDelta, Timeout };

// One configuration key: its name, how its value is read, and the field it fills (exactly one
// of the member pointers is set, by its width).
struct Key {
    const char* name;
    Kind kind;
    std::string ConfigData::*text;
    uint8_t ConfigData::*byte;
    uint16_t ConfigData::*word;
    uint32_t ConfigData::*dword;
};

constexpr Key K(const char* name, Kind kind, std::string ConfigData::*field) {
    return {name, kind, field, nullptr, nullptr, nullptr};
}
constexpr Key K(const char* name, Kind kind, uint8_t ConfigData::*field) {
    return {name, kind, nullptr, field, nullptr, nullptr};
}
constexpr Key K(const char* name, Kind kind, uint16_t ConfigData::*field) {
    return {name, kind, nullptr, nullptr, field, nullptr};
}
constexpr Key K(const char* name, Kind kind, uint32_t ConfigData::*field) {
    return {name, kind, nullptr, nullptr, nullptr, field};
}

#define ORVEX_KEY(field, kind) K(#field, kind, &ConfigData::field)

const Key kKeys[] = {
    ORVEX_KEY(OEM, Kind::String),
    ORVEX_KEY(Device, Kind::String),
    ORVEX_KEY(UID, Kind::String),
    ORVEX_KEY(ProxyHost, Kind::String),
    ORVEX_KEY(ProxyUsername, Kind::String),
    ORVEX_KEY(ProxyPassword, Kind::String),
    ORVEX_KEY(LogFile, Kind::String),
    ORVEX_KEY(XDelta3Path, Kind::XDelta),
    ORVEX_KEY(LocalDatabaseDirectory, Kind::String),
    ORVEX_KEY(OrvexServer, Kind::String),
    ORVEX_KEY(CACertPath, Kind::String),
    ORVEX_KEY(TLDPath, Kind::String),
    ORVEX_KEY(PhishingCrawlSpeed, Kind::CrawlSpeed),
    ORVEX_KEY(IpFileMask, Kind::U32Mask),
    ORVEX_KEY(ProxyPort, Kind::U16),
    ORVEX_KEY(LogLevel, Kind::Level),
    ORVEX_KEY(UrlUpdateTimeMins, Kind::U16),
    ORVEX_KEY(IpUpdateTimeMins, Kind::U16),
    ORVEX_KEY(OrvexPort, Kind::U16),
    ORVEX_KEY(SndTimeout, Kind::Timeout),
    ORVEX_KEY(RcvTimeout, Kind::Timeout),
    ORVEX_KEY(UrlCacheSizeMBytes, Kind::U16),
    ORVEX_KEY(UrlRepCacheSizeMBytes, Kind::U16),
    ORVEX_KEY(UrlLcpLoopLimit, Kind::U16),
    ORVEX_KEY(IpRepCacheSize, Kind::U16),
    ORVEX_KEY(IpGeoCacheSize, Kind::U16),
    ORVEX_KEY(Md5CacheSizeMBytes, Kind::U16),
    ORVEX_KEY(AndroidCacheSizeMBytes, Kind::U16),
    ORVEX_KEY(IosCacheSizeMBytes, Kind::U16),
    ORVEX_KEY(PhishingCacheSizeMBytes, Kind::U16),
    ORVEX_KEY(UrlDatabaseType, Kind::U8),
    ORVEX_KEY(ThreadPoolSize, Kind::U8),
    ORVEX_KEY(ConnectionPoolSize, Kind::PoolSize),
    ORVEX_KEY(EnableIp, Kind::Switch),
    ORVEX_KEY(EnableIpRtu, Kind::Switch),
    ORVEX_KEY(EnableIpDb, Kind::Switch),
    ORVEX_KEY(EnableUrl, Kind::Switch),
    ORVEX_KEY(EnableUrlRtu, Kind::Switch),
    ORVEX_KEY(EnableUrlDb, Kind::Switch),
    ORVEX_KEY(EnableZadurOzezo, Kind::Switch),
    ORVEX_KEY(EnableMd5, Kind::Switch),
    ORVEX_KEY(EnablePhishing, Kind::Switch),
    ORVEX_KEY(EnableMobile, Kind::Switch),
    ORVEX_KEY(EnableCDB, Kind::Switch),
    ORVEX_KEY(EnableProxy, Kind::Switch),
    ORVEX_KEY(CloudLookups, Kind::Switch),
};

#undef ORVEX_KEY

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Where a line came from, for the warning about a value that is refused.
struct LinePlace {
    const char* fileName;
    unsigned number;
};

// The leading decimal integer of the value (optional sign), false when there are no digits.
// Saturated far beyond 32 bits, so that a range check sees a huge value as huge.
bool LeadingInteger(const char* value, int64_t& wide) {
    const char* p = value;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    const char* digits = p;
    uint64_t magnitude = 0;
    constexpr uint64_t kSaturated = uint64_t(1) << 40;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (magnitude < kSaturated) magnitude = magnitude * 10u + static_cast<uint64_t>(*p - '0');
    }
    if (p == digits) return false;
    wide = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

// The number of a numeric line; false, with a warning naming the line, when the value holds
// none, so that the field keeps its value rather than turning into 0.
bool NumberOf(const LinePlace& place, const char* key, const char* value, int64_t& wide) {
    if (LeadingInteger(value, wide)) return true;
    Log(2, "Config file %s, line %u: %s = \"%.64s\" is not a number, the line is ignored",
        place.fileName, place.number, key, value);
    return false;
}

// The number of a numeric line that fits its field, 0 to max; false, with a warning naming the
// line, for none or one past the field's range, so that the field keeps its value rather than
// wrapping (ThreadPoolSize 256 would be 0, no pool at all).
template <typename Field>
bool FieldNumberOf(const LinePlace& place, const char* key, const char* value, Field& result) {
    int64_t wide = 0;
    if (!NumberOf(place, key, value, wide)) return false;
    constexpr int64_t kMax = static_cast<int64_t>(std::numeric_limits<Field>::max());
    if (wide < 0 || wide > kMax) {
        Log(2, "Config file %s, line %u: %s = %.64s is outside 0 to %lld, the line is ignored",
            place.fileName, place.number, key, value, static_cast<long long>(kMax));
        return false;
    }
    result = static_cast<Field>(wide);
    return true;
}

bool SwitchValue(const char* value) {
    char c = value[0];
    return c == '1' || c == 't' || c == 'T' || c == 'y' || c == 'Y';
}

void Store(ConfigData& data, const Key& key, const char* value, const LinePlace& place) {
    switch (key.kind) {
        case Kind::String:
            data.*key.text = value;
            break;
        case Kind::XDelta:
            if (*value) data.*key.text = value;
            break;
        case Kind::Switch:
            data.*key.byte = SwitchValue(value) ? 1 : 0;
            break;
        case Kind::U8:
            FieldNumberOf(place, key.name, value, data.*key.byte);
            break;
        case Kind::PoolSize: {
            uint8_t size = 0;
            if (FieldNumberOf(place, key.name, value, size)) data.*key.byte = size < 2 ? 2 : size;
            break;
        }
        case Kind::U16:
            FieldNumberOf(place, key.name, value, data.*key.word);
            break;
        case Kind::Timeout: {
            int64_t wide = 0;
            if (!NumberOf(place, key.name, value, wide)) break;
            if (wide < 1 || wide > kMaxTimeoutSeconds) {
                Log(2,
                    "Config file %s, line %u: %s = %.64s is outside 1 to %d seconds, using %u "
                    "instead",
                    place.fileName, place.number, key.name, value,
                    static_cast<int>(kMaxTimeoutSeconds), kDefaultTimeoutSeconds);
                data.*key.word = kDefaultTimeoutSeconds;
            } else {
                data.*key.word = static_cast<uint16_t>(wide);
            }
            break;
        }
        case Kind::Level:
            data.*key.word = static_cast<uint16_t>(StringToLogLevel(value));
            break;
        case Kind::U32Mask:
            if (StrICmp(value, "all") == 0) {
                data.*key.dword = kAllIpFilesMask;
            } else {
                FieldNumberOf(place, key.name, value, data.*key.dword);
            }
            break;
        case Kind::CrawlSpeed: {
            char lowered[16];
            if (strlen(value) >= sizeof lowered) break;
            SafeStrCopy(lowered, value, sizeof lowered);
            ToLowerN(lowered, sizeof lowered);
            if (strcmp(lowered, "slow") == 0 || strcmp(lowered, "medium") == 0 ||
                strcmp(lowered, "fast") == 0) {
                data.*key.text = lowered;
            }
            break;
        }
    }
}

// Splits one line into key and value in place and stores it; anything malformed is skipped.
void ParseLine(ConfigData& data, char* line, const LinePlace& place) {
    while (IsBlank(*line)) ++line;
    if (*line == '\0' || *line == '#' || *line == '[' || *line == '/') return;
    char* keyEnd = line;
    while (*keyEnd && !IsBlank(*keyEnd) && *keyEnd != '=') ++keyEnd;
    char* value = keyEnd;
    if (*value) {
        *value++ = '\0';
        while (*value && (IsBlank(*value) || *value == '=')) ++value;
    }
    size_t length = strlen(value);
    while (length > 0 && IsBlank(value[length - 1])) value[--length] = '\0';
    for (const Key& key : kKeys) {
        if (StrICmp(line, key.name) == 0) {
            Store(data, key, value, place);
            return;
        }
    }
}

}  // namespace

ConfigData::ConfigData()
    : LogFile("kmvt.log"),
      XDelta3Path("xdelta3"),
      LocalDatabaseDirectory("../database"),
      OrvexServer(kDefaultServer),
      TLDPath("../database/public_suffix_list.dat"),
      PhishingCrawlSpeed("slow"),
      IpFileMask(kAllIpFilesMask),
      ProxyPort(0),
      LogLevel(0),
      UrlUpdateTimeMins(5),
      IpUpdateTimeMins(5),
      OrvexPort(2316),
      SndTimeout(30),
      RcvTimeout(30),
      UrlCacheSizeMBytes(20),
      UrlRepCacheSizeMBytes(2),
      UrlLcpLoopLimit(6),
      IpRepCacheSize(2000),
      IpGeoCacheSize(2000),
      Md5CacheSizeMBytes(10),
      AndroidCacheSizeMBytes(10),
      IosCacheSizeMBytes(10),
      PhishingCacheSizeMBytes(10),
      UrlDatabaseType(5),
      ThreadPoolSize(4),
      ConnectionPoolSize(10),
      EnableIp(1),
      EnableIpRtu(1),
      EnableIpDb(1),
      EnableUrl(1),
      EnableUrlRtu(1),
      EnableUrlDb(1),
      EnableZadurOzezo(1),
      EnableMd5(1),
      EnablePhishing(1),
      EnableMobile(1),
      EnableCDB(1),
      EnableProxy(0),
      CloudLookups(1) {}

ConfigData::~ConfigData() = default;
ConfigData::ConfigData(const ConfigData& other) = default;
ConfigData& ConfigData::operator=(const ConfigData& other) = default;

bool ConfigData::ReadConfigFile(const char* fileName) {
    if (!fileName) return false;
    ConfigFile = fileName;
    return ReadCfg(fileName);
}

bool ConfigData::ReadCfg(const char* fileName) {
    // Non-blocking, so that opening a FIFO cannot wait for a writer; a regular file reads the
    // same either way.
    const int fd = open(fileName, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        Log(1, "Cannot open file %s for reading: %s", fileName, strerror(errno));
        return false;
    }
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        // A directory would read as empty, a device like /dev/zero would never end.
        Log(1, "Cannot read file %s: not a regular file", fileName);
        close(fd);
        return false;
    }
    FILE* file = fdopen(fd, "r");
    if (!file) {
        Log(1, "Cannot open file %s for reading: %s", fileName, strerror(errno));
        close(fd);
        return false;
    }
    char buffer[kConfigLineBytes];
    LinePlace place{fileName, 1};
    bool lineEnded = false;
    bool cut = false;
    while (fgets(buffer, sizeof buffer, file)) {
        // The position, not the text's length: a piece may hold NUL bytes.
        const off_t readBytes = ftello(file);
        const size_t length = strlen(buffer);
        if (lineEnded) ++place.number;
        lineEnded = length > 0 && buffer[length - 1] == '\n';
        if (readBytes < 0 || static_cast<uint64_t>(readBytes) > kConfigFileMaxBytes) {
            // The piece that crosses the bound is left out whole: cut, its value could be the
            // start of another.
            cut = true;
            break;
        }
        ParseLine(*this, buffer, place);
    }
    if (cut) {
        Log(2, "Config file %s: longer than %zu bytes, the rest from line %u on is ignored",
            fileName, kConfigFileMaxBytes, place.number);
    }
    fclose(file);
    return true;
}

}  // namespace Orvex

// The settings record that a configuration file or the host fills. Its constructor holds every
// default. The field order and widths are part of the library's binary interface.
#ifndef ORVEX_CONFIGDATA_H
#define ORVEX_CONFIGDATA_H

#include <cstdint>
#include <string>

#include "orvex/Export.h"

namespace Orvex {

class ORVEX_API ConfigData {
public:
    ConfigData();
    ~ConfigData();
    ConfigData(const ConfigData& other);
    ConfigData& operator=(const ConfigData& other);

    // Stores the name in ConfigFile and parses the file; false for a null name or an unreadable
    // file.
    bool ReadConfigFile(const char* fileName);
    // Parses the file into this record (its first MiB); true when it is a regular file that
    // could be opened. Refused values keep their field and are logged with their line.
    bool ReadCfg(const char* fileName);

    std::string ConfigFile;
    std::string OEM;
    std::string Device;
    std::string UID;
    std::string ProxyHost;
    std::string ProxyUsername;
    std::string ProxyPassword;
    std::string LogFile;
    std::string XDelta3Path;
    std::string LocalDatabaseDirectory;
    std::string OrvexServer;
    std::string CACertPath;
    std::string TLDPath;
    std::string PhishingCrawlSpeed;

    uint32_t IpFileMask;

    uint16_t ProxyPort;
    uint16_t LogLevel;
    uint16_t UrlUpdateTimeMins;
    uint16_t IpUpdateTimeMins;
    uint16_t OrvexPort;
    uint16_t SndTimeout;
    uint16_t RcvTimeout;
    uint16_t UrlCacheSizeMBytes;
    uint16_t UrlRepCacheSizeMBytes;
    uint16_t UrlLcpLoopLimit;
    uint16_t IpRepCacheSize;
    uint16_t IpGeoCacheSize;
    uint16_t Md5CacheSizeMBytes;
    uint16_t AndroidCacheSizeMBytes;
    uint16_t IosCacheSizeMBytes;
    uint16_t PhishingCacheSizeMBytes;

    uint8_t UrlDatabaseType;
    uint8_t ThreadPoolSize;
    uint8_t ConnectionPoolSize;
    uint8_t EnableIp;
    uint8_t EnableIpRtu;
    uint8_t EnableIpDb;
    uint8_t EnableUrl;
    uint8_t EnableUrlRtu;
    uint8_t EnableUrlDb;
    uint8_t EnableZadurOzezo;
    uint8_t EnableMd5;
    uint8_t EnablePhishing;
    uint8_t EnableMobile;
    uint8_t EnableCDB;
    uint8_t EnableProxy;
    uint8_t CloudLookups;
};

}  // namespace Orvex

#endif

// The process-wide settings. Written only by SetConfiguration and SetConfigurationData, which the
// host calls before Initialize; read from every thread while the library runs, without a lock,
// because the record does not change then.
#ifndef ORVEX_CORE_CONFIGURATION_H
#define ORVEX_CORE_CONFIGURATION_H

#include <cstdint>
#include <string>

#include "orvex/ConfigData.h"

namespace Orvex {

class Configuration {
public:
    static Configuration& Instance();

    // Parses a file into the current settings, then applies the logging settings.
    bool ReadConfigFile(const char* fileName);
    // Replaces every setting with the host's record, then applies the logging settings.
    void SetConfigParams(const ConfigData& data);
    // Opens "LogFile" when it is set and takes "LogLevel" when it differs from the current level.
    void UpdateLoggingConfig();

    const std::string& GetOemString() const { return m_data.OEM; }
    const std::string& GetDeviceString() const { return m_data.Device; }
    const std::string& GetUID() const { return m_data.UID; }
    const std::string& GetProxyServer() const { return m_data.ProxyHost; }
    const std::string& GetProxyUser() const { return m_data.ProxyUsername; }
    const std::string& GetProxyPassword() const { return m_data.ProxyPassword; }
    const std::string& GetXDelta3Path() const { return m_data.XDelta3Path; }
    const std::string& GetDatabaseDirectory() const { return m_data.LocalDatabaseDirectory; }
    const std::string& GetServer() const { return m_data.OrvexServer; }
    const std::string& GetCACertPath() const { return m_data.CACertPath; }
    const std::string& GetTLDPath() const { return m_data.TLDPath; }
    std::string GetPhishingCrawlSpeed() const { return m_data.PhishingCrawlSpeed; }

    uint32_t GetIpFileMask() const { return m_data.IpFileMask; }

    uint16_t GetProxyServerPort() const { return m_data.ProxyPort; }
    uint16_t GetUrlUpdateTimeMins() const { return m_data.UrlUpdateTimeMins; }
    uint16_t GetIpUpdateTimeMins() const { return m_data.IpUpdateTimeMins; }
    uint16_t GetServerPort() const { return m_data.OrvexPort; }
    uint16_t GetSndTimeout() const { return m_data.SndTimeout; }
    uint16_t GetRcvTimeout() const { return m_data.RcvTimeout; }
    uint16_t GetUrlCacheSizeMB() const { return m_data.UrlCacheSizeMBytes; }
    uint16_t GetUrlRepCacheSizeMB() const { return m_data.UrlRepCacheSizeMBytes; }
    uint16_t GetUrlLcpLoopLimit() const { return m_data.UrlLcpLoopLimit; }
    uint16_t GetIpRepCacheSize() const { return m_data.IpRepCacheSize; }
    uint16_t GetIpGeoCacheSize() const { return m_data.IpGeoCacheSize; }
    uint16_t GetMd5CacheSizeMB() const { return m_data.Md5CacheSizeMBytes; }
    uint16_t GetAndroidCacheSizeMB() const { return m_data.AndroidCacheSizeMBytes; }
    uint16_t GetIosCacheSizeMB() const { return m_data.IosCacheSizeMBytes; }
    uint16_t GetPhishingCacheSizeMB() const { return m_data.PhishingCacheSizeMBytes; }

    uint8_t GetUrlDatabaseType() const { return m_data.UrlDatabaseType; }
    uint8_t GetThreadPoolSize() const { return m_data.ThreadPoolSize; }
    uint8_t GetConnectionPoolSize() const { return m_data.ConnectionPoolSize; }

    bool IpEnabled() const { return m_data.EnableIp != 0; }
    bool IpRtuEnabled() const { return m_data.EnableIpRtu != 0; }
    bool IpDbEnabled() const { return m_data.EnableIpDb != 0; }
    bool UrlEnabled() const { return m_data.EnableUrl != 0; }
    bool UrlRtuEnabled() const { return m_data.EnableUrlRtu != 0; }
    bool UrlDbEnabled() const { return m_data.EnableUrlDb != 0; }
    bool ZadurOzezoEnabled() const { return m_data.EnableZadurOzezo != 0; }
    bool Md5Enabled() const { return m_data.EnableMd5 != 0; }
    bool PhishingEnabled() const { return m_data.EnablePhishing != 0; }
    bool MobileEnabled() const { return m_data.EnableMobile != 0; }
    bool CdbEnabled() const { return m_data.EnableCDB != 0; }
    bool ProxyEnabled() const { return m_data.EnableProxy != 0; }
    bool CloudEnabled() const { return m_data.CloudLookups != 0; }

private:
    Configuration() = default;
    Configuration(const Configuration&) = delete;
    Configuration& operator=(const Configuration&) = delete;

    ConfigData m_data;
};

}  // namespace Orvex

#endif

/*
 * Fills the one shared settings record from a file or from the host's record, then applies its
 * logging settings before logging the source, so that this message already follows the new log
 * file and level.
 */
#include "core/Configuration.h"

#include "orvex/Log.h"

namespace Orvex {

Configuration& Configuration::Instance() {
    static Configuration instance;
    return instance;
}

bool Configuration::ReadConfigFile(const char* fileName) {
    if (!m_data.ReadConfigFile(fileName)) return false;
    UpdateLoggingConfig();
    Log(3, "Config file: %s", fileName);
    return true;
}

void Configuration::SetConfigParams(const ConfigData& data) {
    m_data = data;
    UpdateLoggingConfig();
    Log(3, "Config file: %s", m_data.ConfigFile.empty() ? "Local" : m_data.ConfigFile.c_str());
}

void Configuration::UpdateLoggingConfig() {
    if (!m_data.LogFile.empty()) OpenLogFile(m_data.LogFile.c_str());
    if (m_data.LogLevel != static_cast<uint16_t>(LogLevel())) SetLogLevel(m_data.LogLevel);
}

}  // namespace Orvex

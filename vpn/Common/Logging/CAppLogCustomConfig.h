#pragma once
// Per-component trace levels. An administrator raises a component's level in
// "debuglogconfig.json" in the install root; the file is read once, on the
// first trace request, and a missing file leaves every component off.
#include <map>
#include <mutex>
#include <string>

#include "Common/Logging/LogTypes.h"

struct CustLogComponent {
    const char* cstrComponentName;  // key in the file and name in trace lines
    CUST_LOG_COMPONENT eComponentId;
    CUST_LOG_LEVEL eDefaultLevel;
};

class CAppLogCustomConfig {
public:
    typedef std::map<CUST_LOG_COMPONENT, CUST_LOG_LEVEL> ConfigurationMap;

    CAppLogCustomConfig();
    virtual ~CAppLogCustomConfig();
    CAppLogCustomConfig(const CAppLogCustomConfig&) = delete;
    CAppLogCustomConfig& operator=(const CAppLogCustomConfig&) = delete;

    // The component-to-level map; loads the file on the first call. Never
    // empty afterwards, and never changed again.
    const ConfigurationMap& GetConfiguration();

    const char* GetComponentName(CUST_LOG_COMPONENT component) const;
    CUST_LOG_COMPONENT GetComponentID(const std::string& name) const;

    static const CustLogComponent sm_componentsList[];
    static const size_t sm_componentsCount;

private:
    void initConfigurationMap();
    long loadConfigurationFromFile(ConfigurationMap& rMap);
    long getConfigurationFileContents(std::string& rContents);
    long getConfigurationFilePath(std::string& rPath);
    void logConfigurationMap();

    std::map<std::string, CUST_LOG_COMPONENT> m_componentNameToIdMap;
    std::map<CUST_LOG_COMPONENT, std::string> m_idToComponentNameMap;
    ConfigurationMap m_defaultConfigurationMap;
    ConfigurationMap m_configurationMap;
    std::once_flag m_loadOnce;
};

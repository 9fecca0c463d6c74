/*
 * Gives each known component a trace level, taking a built-in table as the base and a JSON file as
 * the override. The constructor only fills the lookup maps; the first GetConfiguration() call
 * finds, reads and parses the file. The load steps pass a status upwards, and a failed one leaves
 * the table's default levels in force. Loading reports through CAppLog, whose trace calls ask this
 * class for levels, so code on the loading path must keep to log calls that do not ask, such as
 * CAPPLOG_DEBUG.
 */
#include "Common/Logging/CAppLogCustomConfig.h"

#include "JsonPropertyTree.h"
#include <boost/property_tree/ptree.hpp>
#include <sstream>

#include "Common/Logging/CAppLog.h"
#include "Common/Logging/FileChecks.h"
#include "Common/Base/FileUtility.h"
#include "TestSeams.h"
#include "errors/APPLOGCUSTOMCONFIGErrors.h"

namespace {
const char kConfigFileName[] = "debuglogconfig.json";
const char kUnknownComponentName[] = "unknown";
}  // namespace

// A component needs a row here, or its key in the file is skipped as unknown. Names and ids must
// be unique, since a repeated one overwrites the earlier row's entry in the maps. Row order is
// also the order of the logged listing.
const CustLogComponent CAppLogCustomConfig::sm_componentsList[] = {
    {"vpn_ipsec_ikev2", CLC_VPN_IPSEC_IKEV2, CUST_LOG_LEVEL_0},
    {"vpn_android_ani", CLC_VPN_ANDROID_ANI, CUST_LOG_LEVEL_0},
    {"vpn_pbr", CLC_VPN_PBR, CUST_LOG_LEVEL_0},
    {"brennick_config", CLC_BRENNICK_ANDROID, CUST_LOG_LEVEL_0},
    {"vpn_plint", CLC_VPN_PLINT, CUST_LOG_LEVEL_0},
    {"vpn_network_env", CLC_VPN_NETWORK_ENV, CUST_LOG_LEVEL_0},
    {"vpn_curl", CLC_VPN_CURL, CUST_LOG_LEVEL_0},
    {"vpn_dtls_mtu", CLC_VPN_DTLS_MTU, CUST_LOG_LEVEL_0},
    {"vpn_saml", CLC_VPN_SAML, CUST_LOG_LEVEL_0},
    {"vpn_state", CLC_VPN_STATE, CUST_LOG_LEVEL_0},
    {"web_helper", CLC_WEB_HELPER, CUST_LOG_LEVEL_0},
    {"qv_local_policy", CLC_QV_LOCAL_POLICY, CUST_LOG_LEVEL_0},
    {"vpn_api", CLC_VPN_API, CUST_LOG_LEVEL_0},
    {"qv_profiles", CLC_QV_PROFILES, CUST_LOG_LEVEL_0},
    {"shared_access_lock", CLC_SHARED_ACCESS_LOCK, CUST_LOG_LEVEL_0},
    {"vpn_proxy", CLC_VPN_PROXY, CUST_LOG_LEVEL_0},
};
// The header declares the array without a size, so code outside this file cannot use sizeof and
// needs this count.
const size_t CAppLogCustomConfig::sm_componentsCount = sizeof(sm_componentsList) / sizeof(sm_componentsList[0]);

CAppLogCustomConfig::CAppLogCustomConfig()
{
    for (size_t i = 0; i < sm_componentsCount; ++i) {
        const CustLogComponent& row = sm_componentsList[i];
        m_componentNameToIdMap[row.cstrComponentName] = row.eComponentId;
        m_idToComponentNameMap[row.eComponentId] = row.cstrComponentName;
        m_defaultConfigurationMap[row.eComponentId] = row.eDefaultLevel;
    }
}

CAppLogCustomConfig::~CAppLogCustomConfig() = default;

// The reference can be read without a lock because the map stays unchanged after the load. A trace
// call made during the load would re-enter call_once on the same thread and hang.
const CAppLogCustomConfig::ConfigurationMap& CAppLogCustomConfig::GetConfiguration()
{
    // Concurrent first callers must not both load; later calls only read.
    std::call_once(m_loadOnce, [this] { initConfigurationMap(); });
    return m_configurationMap;
}

// The pointer stays valid as long as this object, since the name map is filled in the constructor
// and not changed later.
const char* CAppLogCustomConfig::GetComponentName(CUST_LOG_COMPONENT component) const
{
    const auto it = m_idToComponentNameMap.find(component);
    return it == m_idToComponentNameMap.end() ? kUnknownComponentName : it->second.c_str();
}

// The match is exact, including case: "VPN_API" gives CLC_UNKNOWN.
CUST_LOG_COMPONENT CAppLogCustomConfig::GetComponentID(const std::string& name) const
{
    const auto it = m_componentNameToIdMap.find(name);
    return it == m_componentNameToIdMap.end() ? CLC_UNKNOWN : it->second;
}

void CAppLogCustomConfig::initConfigurationMap()
{
    if (!m_configurationMap.empty()) {
        return;
    }
    try {
        const long status = loadConfigurationFromFile(m_configurationMap);
        if (status == 0) {
            logConfigurationMap();
            return;
        }
        // A missing file is an ordinary case and is not logged as an error.
        if (status != APPLOGCUSTOMCONFIG_ERROR_CONFIG_FILE_NOT_FOUND) {
            CAPPLOG_RC(DBG_Error, "CAppLogCustomConfig::loadConfigurationFromFile", status, nullptr);
        }
        m_configurationMap = m_defaultConfigurationMap;
    } catch (const std::exception&) {
        // Out of memory while loading: the defaults already in place (or an
        // empty map, which reads as every component off) are kept.
    }
}

long CAppLogCustomConfig::loadConfigurationFromFile(ConfigurationMap& rMap)
{
    // The defaults go in before anything can fail, so a caller that gets an error still holds a
    // usable map.
    if (&rMap != &m_defaultConfigurationMap) {
        rMap = m_defaultConfigurationMap;
    }

    std::string contents;
    const long status = getConfigurationFileContents(contents);
    if (status != 0) {
        if (status != APPLOGCUSTOMCONFIG_ERROR_CONFIG_FILE_NOT_FOUND) {
            CAPPLOG_RC(DBG_Error, "CAppLogCustomConfig::getConfigurationFileContents", status, nullptr);
        }
        return status;
    }
    // fileIsReadable() already refuses a file of size 0; this covers a read that succeeds but
    // yields no text, and keeps the defaults.
    if (contents.empty()) {
        return 0;
    }

    try {
        std::istringstream stream(contents);
        boost::property_tree::ptree tree;
        boost::property_tree::read_json(stream, tree);
        // Entries go into a copy, so a throw halfway leaves rMap at the defaults: with {"vpn_api":
        // 2, "vpn_saml": true} the second value throws and vpn_api stays at 0.
        ConfigurationMap levels = rMap;
        for (const auto& member : tree) {
            // The key is checked before the value is read, so an unknown key holding an object is
            // skipped and does not throw. A key given twice takes its later value.
            const CUST_LOG_COMPONENT component = GetComponentID(member.first);
            if (component == CLC_UNKNOWN) {
                CAPPLOG_DEBUG(DBG_Error, "Skipping entry because of unknown component: %s.", member.first.c_str());
                continue;
            }
            // Numbers and digit strings read alike; anything else (a fraction,
            // a boolean, an object) throws and abandons the whole file.
            const int value = member.second.get_value<int>();
            // A whole number outside 0 to 3, such as 5, affects only its own component, which is
            // set to level 0.
            if (value >= CUST_LOG_LEVEL_0 && value <= CUST_LOG_LEVEL_3) {
                levels[component] = static_cast<CUST_LOG_LEVEL>(value);
            } else {
                CAPPLOG_DEBUG(DBG_Error, "Unexpected value for component \"%s\". Default value will be used.",
                              member.first.c_str());
                levels[component] = CUST_LOG_LEVEL_0;
            }
        }
        rMap.swap(levels);
    } catch (const std::exception& e) {
        CAPPLOG_DEBUG(DBG_Error, "Failed to parse configuration file (%s).", e.what());
        return APPLOGCUSTOMCONFIG_ERROR_UNEXPECTED;
    }
    return 0;
}

long CAppLogCustomConfig::getConfigurationFileContents(std::string& rContents)
{
    rContents.clear();
    std::string path;
    getConfigurationFilePath(path);

    // Existence is tested first so that a missing file gets its own status, which the callers pass
    // over in silence.
    if (!fileExists(path)) {
        return APPLOGCUSTOMCONFIG_ERROR_CONFIG_FILE_NOT_FOUND;
    }
    if (!fileIsReadable(path)) {
        CAPPLOG_DEBUG(DBG_Error, "The configuration file for customizing debug logs is empty or is not readable.");
        return APPLOGCUSTOMCONFIG_ERROR_CONFIG_FILE_NOT_READABLE;
    }
    STATUSCODE readStatus = 0;
    rContents = FileUtility(path).readString(readStatus);
    if (readStatus != 0) {
        CAPPLOG_DEBUG(DBG_Error, "Unable to open the configuration file for customizing debug logs.");
        return APPLOGCUSTOMCONFIG_ERROR_UNABLE_TO_OPEN_CONFIG_FILE;
    }
    return 0;
}

long CAppLogCustomConfig::getConfigurationFilePath(std::string& rPath)
{
    rPath = TestSeams::InstallRoot() + "/" + kConfigFileName;
    return 0;
}

void CAppLogCustomConfig::logConfigurationMap()
{
    std::string text;
    // Walks the table and not the map, which keeps the table's order. Sixteen rows of at most 23
    // characters stay far below the 2048 that a debug message can hold.
    for (size_t i = 0; i < sm_componentsCount; ++i) {
        const auto it = m_configurationMap.find(sm_componentsList[i].eComponentId);
        const int level = it == m_configurationMap.end() ? 0 : static_cast<int>(it->second);
        text += sm_componentsList[i].cstrComponentName;
        text += " : ";
        text += std::to_string(level);
        text += "\n";
    }
    CAPPLOG_DEBUG(DBG_Informational, "Custom debug log configuration file found:\n%s", text.c_str());
}

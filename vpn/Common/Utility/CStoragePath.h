#pragma once
// The one place that knows where the product lives on disk: the install root
// and the directories under it, the per-user data directories in the user's
// home, and the temporary directory. A reference-counted singleton: the client
// core creates it, every other user acquires it, asks for a path and releases
// it.
//
// The install root and the per-user home come from the test seams
// (TestSeams.h); without them the install root is "/opt/tavik/quillon" and the
// home is the user database's entry.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Common/Base/CManualLock.h"
#include "StatusCode.h"
#include "VpnTunnelScope.h"
#include "errors/CSTORAGEPATHErrors.h"

class CStoragePath {
public:
    // Which per-user data directory is meant.
    enum PreferenceSubpath {
        Main = 0,
        Vpn = 1,
        OzePosture = 2,
    };

    // Creates the instance, or, when one exists, acquires it and hands it out.
    // The root argument is not used: the install root is fixed.
    static STATUSCODE CreateSingletonInstance(CStoragePath*& rpStoragePath, const std::string& tstrFullRootPath);
    static CStoragePath* acquireInstance();
    void releaseInstance();
    static uint32_t GetAcquisitionCount();

    std::string GetMainPath(long CSIDL_Value = 0, bool bUseLegacyPath = false) const;
    std::string GetBinariesPath(long CSIDL_Value = 0) const;
    std::string GetVpnGlobalDataPath() const;
    std::string GetVpnProfilesPath(VPN_TUNNEL_SCOPE eVpnTunnelScope) const;

    // Per-user directories. A user that cannot be found in the user database
    // (or whose home is not an absolute path) fails with a status and leaves
    // the path empty: files are never put under the working directory instead.
    STATUSCODE GetUserProgramDataPath(const std::string& user, std::string& rPath) const;
    STATUSCODE GetUserDataPath(PreferenceSubpath ePreferenceSubpath, const std::string& tstrUser, bool bUseLegacyPath,
                               std::string& rPath) const;
    STATUSCODE GetPreferencePath(bool bAtUserScope, PreferenceSubpath ePreferenceSubpath, const std::string& user,
                                 bool bUseLegacyPath, std::string& rPath) const;

    std::string GetPhoneHomeDataPath() const;
    std::string GetUIResourcesPath() const;
    std::string GetUILogPath() const;
    STATUSCODE GetOSTempPath(std::string& rtstrTempPath, size_t uiMaxPathLen) const;

private:
    explicit CStoragePath(STATUSCODE& rStatus);
    ~CStoragePath() = default;
    CStoragePath(const CStoragePath&) = delete;
    CStoragePath& operator=(const CStoragePath&) = delete;

    std::string m_tstrMainPath;
    std::string m_tstrMainBinariesPath;
    std::string m_tstrLegacyMainPath;
    std::string m_tstrLegacyMainBinariesPath;

    static CStoragePath* sm_pInstance;
    static uint32_t sm_uiAcquisitionCount;
    static CManualLock sm_InstanceLock;
};

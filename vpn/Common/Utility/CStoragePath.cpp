/*
 * Builds directory paths from an install root and a user's home, through one reference-counted
 * instance. The constructor fixes the root, and the machine-wide getters append to it. User-scope
 * requests pass from GetPreferencePath through GetUserDataPath and GetUserProgramDataPath to
 * lookUpHome, which resolves the home afresh on each call. The instance pointer and count are
 * guarded by a static lock, while the path members are set only during construction. An instance
 * must be created before it can be acquired, and each acquisition needs its own release.
 */
#include "Common/Utility/CStoragePath.h"

#include <cerrno>
#include <pwd.h>
#include <unistd.h>
#include <vector>

#include "Common/Logging/CAppLog.h"
#include "TestSeams.h"

CStoragePath* CStoragePath::sm_pInstance = nullptr;
uint32_t CStoragePath::sm_uiAcquisitionCount = 0;
CManualLock CStoragePath::sm_InstanceLock(500);

namespace {

const char kTempPath[] = "/tmp/";

// The home directory of the named user, or of the process's real user for an
// empty name. The home seam replaces the directory; a named user must still
// exist.
STATUSCODE lookUpHome(const std::string& user, std::string& rHome)
{
    rHome.clear();
    const std::string& seam = TestSeams::HomeOverride();
    if (user.empty() && !seam.empty()) {
        rHome = seam;
        return 0;
    }

    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer;
    int rc = 0;
    // The lookup reports ERANGE when the buffer is too small for the entry, so the size doubles
    // from 1 KiB up to 1 MiB. If even the last size is too small, rc stays ERANGE and the call
    // fails below.
    for (size_t size = 1024; size <= (1u << 20); size *= 2) {
        buffer.resize(size);
        rc = user.empty() ? getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found)
                          : getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found);
        if (rc != ERANGE) {
            break;
        }
    }
    // These calls return 0 with a null result when the user does not exist, so both values must be
    // tested. A missing named user counts as a bad parameter, a missing entry for the process's
    // own user as unexpected.
    if (rc != 0 || found == nullptr) {
        const STATUSCODE status = user.empty() ? CSTORAGEPATH_ERROR_UNEXPECTED : CSTORAGEPATH_ERROR_BAD_PARAMETER;
        CAPPLOG_RC(DBG_Warning, user.empty() ? "getpwuid_r" : "getpwnam_r", status,
                   "Error retrieving user pswd struct for user '%s' (errno %d).", user.c_str(), rc);
        return status;
    }
    if (!seam.empty()) {
        rHome = seam;
        return 0;
    }
    if (found->pw_dir == nullptr || found->pw_dir[0] != '/') {
        // A relative or missing home would put the user's files under the
        // working directory.
        CAPPLOG_RC(DBG_Warning, "getpwnam_r", CSTORAGEPATH_ERROR_UNEXPECTED,
                   "User '%s' has no absolute home directory.", user.c_str());
        return CSTORAGEPATH_ERROR_UNEXPECTED;
    }
    // The entry's strings live in the local buffer, so the directory is copied out before
    // returning.
    rHome = found->pw_dir;
    return 0;
}

}  // namespace

CStoragePath::CStoragePath(STATUSCODE& rStatus)
{
    rStatus = 0;
    std::string root = TestSeams::InstallRoot();
    // Stripping and then adding back one slash gives exactly one at the end: "/opt/x//" becomes
    // "/opt/x/", and "/" stays "/". The getters rely on it when they append names.
    while (!root.empty() && root.back() == '/') {
        root.pop_back();
    }
    m_tstrMainPath = root + "/";
    m_tstrMainBinariesPath = m_tstrMainPath;
}

STATUSCODE CStoragePath::CreateSingletonInstance(CStoragePath*& rpStoragePath,
                                                 const std::string& /*tstrFullRootPath: the root is fixed*/)
{
    rpStoragePath = nullptr;
    CAutoLock lock(sm_InstanceLock);
    if (sm_pInstance != nullptr || sm_uiAcquisitionCount != 0) {
        // acquireInstance takes the same lock again on this thread, so the lock must allow
        // re-entry. The caller gets a counted reference and owes a release, just as if it had
        // created the instance.
        rpStoragePath = acquireInstance();
        return 0;
    }
    STATUSCODE status = 0;
    CStoragePath* pNew = new CStoragePath(status);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CStoragePath", status);
        // The new object is not registered yet, so releaseInstance skips the counting and simply
        // deletes it.
        pNew->releaseInstance();
        return status;
    }
    sm_pInstance = pNew;
    sm_uiAcquisitionCount = 1;
    rpStoragePath = pNew;
    return 0;
}

CStoragePath* CStoragePath::acquireInstance()
{
    CAutoLock lock(sm_InstanceLock);
    if (sm_pInstance == nullptr) {
        return nullptr;
    }
    ++sm_uiAcquisitionCount;
    return sm_pInstance;
}

void CStoragePath::releaseInstance()
{
    CAutoLock lock(sm_InstanceLock);
    if (this == sm_pInstance) {
        // The test keeps an unsigned count of 0 from wrapping round to its largest value, which
        // would keep the instance alive.
        if (sm_uiAcquisitionCount > 0) {
            --sm_uiAcquisitionCount;
        }
        if (sm_uiAcquisitionCount != 0) {
            return;
        }
        sm_pInstance = nullptr;
    }
    // The lock is static and so outlives the object, and holding it here keeps a new instance from
    // being created until this one is gone. The caller must not use its pointer after its release.
    delete this;
}

uint32_t CStoragePath::GetAcquisitionCount()
{
    CAutoLock lock(sm_InstanceLock);
    return sm_uiAcquisitionCount;
}

std::string CStoragePath::GetMainPath(long /*CSIDL_Value*/, bool /*bUseLegacyPath*/) const { return m_tstrMainPath; }

std::string CStoragePath::GetBinariesPath(long /*CSIDL_Value*/) const { return m_tstrMainBinariesPath + "bin/"; }

std::string CStoragePath::GetVpnGlobalDataPath() const { return m_tstrMainPath + "vpn" + "/"; }

std::string CStoragePath::GetVpnProfilesPath(VPN_TUNNEL_SCOPE eVpnTunnelScope) const
{
    // Unlike most directory getters here, this one returns no trailing slash, so a caller must add
    // one before a file name.
    return GetVpnGlobalDataPath() + (eVpnTunnelScope == VPN_TUNNEL_SCOPE_MACHINE ? "profile/mgmttun" : "profile");
}

STATUSCODE CStoragePath::GetUserProgramDataPath(const std::string& user, std::string& rPath) const
{
    rPath.clear();
    std::string home;
    const STATUSCODE status = lookUpHome(user, home);
    if (status != 0) {
        return status;
    }
    rPath = home + "/";
    return 0;
}

STATUSCODE CStoragePath::GetUserDataPath(PreferenceSubpath ePreferenceSubpath, const std::string& tstrUser,
                                         bool bUseLegacyPath, std::string& rPath) const
{
    const STATUSCODE status = GetUserProgramDataPath(tstrUser, rPath);
    if (status != 0) {
        return status;
    }
    const char* name = "";
    if (!bUseLegacyPath) {
        if (ePreferenceSubpath == Vpn) {
            name = "vpn";
        } else if (ePreferenceSubpath == OzePosture) {
            name = "ozeposture";
        }
    }
    // For home "/home/u", Vpn gives "/home/u/.vpn/". Main, or any subpath with bUseLegacyPath set,
    // leaves the name empty and gives "/home/u/".
    if (*name != '\0') {
        rPath += std::string(".") + name + "/";
    }
    return 0;
}

STATUSCODE CStoragePath::GetPreferencePath(bool bAtUserScope, PreferenceSubpath ePreferenceSubpath,
                                           const std::string& user, bool bUseLegacyPath, std::string& rPath) const
{
    if (bAtUserScope) {
        return GetUserDataPath(ePreferenceSubpath, user, bUseLegacyPath, rPath);
    }
    // At machine scope the subpath, user and legacy arguments have no effect, and no lookup can
    // fail.
    rPath = GetVpnGlobalDataPath();
    return 0;
}

std::string CStoragePath::GetPhoneHomeDataPath() const { return m_tstrMainPath + "Fernhollow" + "/" + "moduledata"; }

std::string CStoragePath::GetUIResourcesPath() const { return m_tstrMainPath + "resources/"; }

std::string CStoragePath::GetUILogPath() const
{
    CAPPLOG_DEBUG(DBG_Warning,
                  "Call unsupported on CSIDL value provided to CStoragePath::GetUILogPath returned an empty string.");
    return std::string();
}

STATUSCODE CStoragePath::GetOSTempPath(std::string& rtstrTempPath, size_t uiMaxPathLen) const
{
    rtstrTempPath = kTempPath;
    // The limit counts characters without a terminator: 5 is enough for "/tmp/" and 4 is refused.
    // The path has already been stored when the call fails, so callers must go by the status.
    if (uiMaxPathLen < rtstrTempPath.length()) {
        CAPPLOG_ERROR_RC("CStoragePath::GetOSTempPath", CSTORAGEPATH_ERROR_TEMPPATH_TOO_BIG);
        return CSTORAGEPATH_ERROR_TEMPPATH_TOO_BIG;
    }
    return 0;
}

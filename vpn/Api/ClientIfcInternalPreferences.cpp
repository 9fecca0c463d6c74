// The core's use of the preference manager: its acquisition, the local
// policy bits read at start, the untrusted-servers marker, and the
// preferences that attach reads.
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "Api/ClientIfc.h"
#include "Api/ClientIfcInternal.h"
#include "Api/PreferenceMgr.h"
#include "Api/Preferences/PreferenceBase.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Utility/CStoragePath.h"
#include "Common/Xml/LocalQVPolicyInfo.h"

namespace {
const char* const kUntrustedServersMarker = "AllowUntrustedServers";
const char* const kMgmtTunnelProfile = "VpnMgmtTunProfile.xml";
}

void ClientIfcInternal::acquireExistingPreferenceMgr()
{
    m_pPreferenceMgr = PreferenceMgr::acquireInstance();
}

void ClientIfcInternal::releasePreferenceMgr()
{
    if (m_pPreferenceMgr == nullptr) {
        return;
    }
    const long status = m_pPreferenceMgr->RemovePreferenceUpdateCB(this);
    if (status != 0) {
        CAPPLOG_ERROR_RC("PreferenceMgr::RemovePreferenceUpdateCB", status);
    }
    PreferenceMgr* held = m_pPreferenceMgr;
    m_pPreferenceMgr = nullptr;
    held->releaseInstance();
}

bool ClientIfcInternal::havePreferenceMgr() const
{
    return m_pPreferenceMgr != nullptr;
}

void ClientIfcInternal::initPreferences()
{
    if (m_pPreferenceMgr != nullptr) {
        long status = m_pPreferenceMgr->AddPreferenceUpdateCB(this);
        if (status != 0) {
            CAPPLOG_ERROR_RC("PreferenceMgr::AddPreferenceUpdateCB", status);
        } else {
            status = m_pPreferenceMgr->reloadLocalPolicy();
            if (status != 0) {
                CAPPLOG_ERROR_RC("PreferenceMgr::reloadLocalPolicy", status);
            }
        }
        if (status != 0) {
            releasePreferenceMgr();
        }
    } else {
        PreferenceMgr* pCreated = nullptr;
        long status = PreferenceMgr::createSingletonInstance(pCreated, false, this, VPN_TUNNEL_SCOPE_USER, true,
                                                             std::weak_ptr<IProfilesCB>());
        if (status != 0 || pCreated == nullptr) {
            CAPPLOG_ERROR_RC("PreferenceMgr::createSingletonInstance", status);
        } else {
            m_pPreferenceMgr = pCreated;
            status = m_pPreferenceMgr->loadPreferences("", "", false, VPN_TUNNEL_SCOPE_USER);
            if (status != 0) {
                CAPPLOG_ERROR_RC("PreferenceMgr::loadPreferences", status);
                releasePreferenceMgr();
            }
        }
    }
    if (m_pPreferenceMgr == nullptr) {
        return;
    }

    // A policy that fails to read comes back most restrictive: its bits
    // still count.
    LocalQVPolicyInfo policy;
    const long status = m_pPreferenceMgr->getLocalPolicyInfo(policy);
    if (status != 0) {
        CAPPLOG_ERROR_RC("PreferenceMgr::getLocalPolicyInfo", status);
    }
    if (policy.UseFIPSMode()) {
        setOperatingMode(FIPS);
    }
    if (policy.StrictCertTrustMode()) {
        setOperatingMode(StrictMode);
    }
}

void ClientIfcInternal::applyUntrustedServersMarker()
{
    if (m_pPreferenceMgr == nullptr || m_pStoragePath == nullptr) {
        return;
    }
    std::string directory;
    long status = m_pStoragePath->GetPreferencePath(true, CStoragePath::Vpn, "", false, directory);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CStoragePath::GetPreferencePath", status);
        return;
    }
    if (!directory.empty() && directory.back() != '/') {
        directory += '/';
    }
    const std::string path = directory + kUntrustedServersMarker;
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        return;
    }
    // Only a regular file of this user counts: a link or a file someone else
    // put there must not lower the certificate checks.
    const bool counts = S_ISREG(info.st_mode) && info.st_uid == geteuid();
    if (!counts) {
        CAPPLOG_DEBUG(DBG_Warning, "Ignoring %s: not a regular file owned by the user", path.c_str());
    } else if (m_pPreferenceMgr->IsPrefStoredControllablePref(BlockUntrustedServers)) {
        CAPPLOG_DEBUG(DBG_Informational, "%s found; BlockUntrustedServers is the user's stored choice and stays",
                      path.c_str());
    } else {
        status = m_pPreferenceMgr->updatePreference(BlockUntrustedServers, PreferenceBase::PreferenceDisabled, true);
        if (status != 0) {
            CAPPLOG_ERROR_RC("PreferenceMgr::updatePreference", status);
        } else {
            status = m_pPreferenceMgr->savePreferences(User);
            if (status != 0) {
                CAPPLOG_ERROR_RC("PreferenceMgr::savePreferences", status);
            } else {
                CAPPLOG_DEBUG(DBG_Warning, "%s found: untrusted servers are no longer blocked", path.c_str());
            }
        }
    }
    if (unlink(path.c_str()) != 0) {
        CAPPLOG_DEBUG(DBG_Error, "Failed to delete %s: errno %d", path.c_str(), errno);
    }
}

bool ClientIfcInternal::loadManagementPreferences()
{
    const long status = m_pPreferenceMgr->loadPreferences("", kMgmtTunnelProfile, false, VPN_TUNNEL_SCOPE_MACHINE);
    if (status != 0) {
        CAPPLOG_ERROR_RC("PreferenceMgr::loadPreferences", status);
        return false;
    }
    return true;
}

bool ClientIfcInternal::isPreferenceEnabled(int prefId, const char* name)
{
    const PreferenceId id = static_cast<PreferenceId>(prefId);
    if (m_pPreferenceMgr == nullptr || !PreferenceBase::isValidPreference(id)) {
        return false;
    }
    std::string value;
    const long status = m_pPreferenceMgr->getPreferenceValue(id, value);
    if (status != 0) {
        CAPPLOG_RC(DBG_Error, "PreferenceMgr::getPreferenceValue", status, "%s", name);
        return false;
    }
    return value == PreferenceBase::PreferenceEnabled;
}

void ClientIfcInternal::checkPreferenceMgrLeak()
{
    const unsigned int count = PreferenceMgr::GetAcquisitionCount();
    if (count != 0) {
        CAPPLOG_DEBUG(DBG_Error, "PreferenceMgr instance leak, acquisition count is %d", static_cast<int>(count));
    }
}

// ---- preference-update callbacks: nothing is overridden yet

void ClientIfcInternal::OnLoadPreferencesComplete() {}

bool ClientIfcInternal::IsPreferenceOverridable(PreferenceId)
{
    return false;
}

void ClientIfcInternal::OverridePreferenceValue(PreferenceId, std::string&, bool& overridden)
{
    overridden = false;
}

// ---- the interface's own acquisition

void ClientIfcData::acquirePreferenceMgr()
{
    m_pPreferenceMgr = PreferenceMgr::acquireInstance();
    if (m_pPreferenceMgr == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "Preference Manager instance has not been created as required.");
    }
}

void ClientIfcData::releasePreferenceMgr()
{
    if (m_pPreferenceMgr != nullptr) {
        PreferenceMgr* held = m_pPreferenceMgr;
        m_pPreferenceMgr = nullptr;
        held->releaseInstance();
    }
}

// Settings that other subsystems act on, derived from preference values,
// profile contents and the local policy.
#include "Api/PreferenceMgr.h"

#include <strings.h>

#include <cstdint>
#include <cstdlib>

#include "Api/Preferences/HostInitSettings.h"
#include "Api/Preferences/HostProfile.h"
#include "Api/Preferences/PreferenceBase.h"
#include "Api/ProfileMgr.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Utility/CNetworkList.h"
#include "Common/Utility/URL.h"
#include "Common/Xml/LocalQVPolicyInfo.h"

namespace {

// strtol's reading taken as a 32-bit signed number: leading blanks and a sign
// allowed, stops at the first non-digit, 0 without a digit.
long toInt32(const std::string& text)
{
    const long value = std::strtol(text.c_str(), nullptr, 10);
    // Needed where long has 64 bits: "5000000000" comes back as 2147483647. Text too big even for
    // long is first pinned to LONG_MAX or LONG_MIN by strtol.
    if (value > INT32_MAX) {
        return INT32_MAX;
    }
    if (value < INT32_MIN) {
        return INT32_MIN;
    }
    return value;
}

// Only the host part of the candidate URL counts, while hostAddress is compared as given and so
// has to be a bare host. A candidate that does not parse matches nothing.
bool sameHost(const std::string& candidate, const std::string& hostAddress)
{
    long status = 0;
    const URL url(status, candidate);
    return status == 0 && strcasecmp(url.getHost().c_str(), hostAddress.c_str()) == 0;
}

}  // namespace

// The outputs get defaults before the preference is read, so a failed read still leaves a usable
// pair. The flags tell how a host without IPv6 changed the preference: PreferenceBase::IPv6
// becomes AF_IPV4, AF_NONE with rbIPv6PrefReplaced set; IPv4_IPv6 and IPv6_IPv4 become the same
// pair with rbIPv6PrefRemoved set.
STATUSCODE PreferenceMgr::GetSupportedIPProtocols(ADDR_FAMILY& rPrimaryProtocol, ADDR_FAMILY& rSecondaryProtocol,
                                                  bool& rbIPv6PrefReplaced, bool& rbIPv6PrefRemoved)
{
    const bool bIPv6 = ipv6Supported();
    rPrimaryProtocol = AF_IPV4;
    rSecondaryProtocol = bIPv6 ? AF_IPV6 : AF_NONE;
    rbIPv6PrefReplaced = false;
    rbIPv6PrefRemoved = false;

    std::string value;
    const STATUSCODE status = getPreferenceValue(IPProtocolSupport, value);
    if (status != PREFERENCEMGR_SUCCESS) {
        CAPPLOG_RC(DBG_Warning, "PreferenceMgr::getPreferenceValue", status, "IPProtocolSupport");
        return status;
    }
    // Keeps an unrecognised value out of the override branch. Such a value matches no branch at
    // all, so the defaults stand, both flags stay false and the method succeeds.
    const bool bKnown = value == PreferenceBase::IPv4 || value == PreferenceBase::IPv6 ||
                        value == PreferenceBase::IPv4_IPv6 || value == PreferenceBase::IPv6_IPv4;
    // Tested before IPv6 support: an IPv4-only preference loses nothing on a host without IPv6 and
    // must raise no flag.
    if (value == PreferenceBase::IPv4) {
        rPrimaryProtocol = AF_IPV4;
        rSecondaryProtocol = AF_NONE;
    } else if (bKnown && !bIPv6) {
        rPrimaryProtocol = AF_IPV4;
        rSecondaryProtocol = AF_NONE;
        if (value == PreferenceBase::IPv6) {
            rbIPv6PrefReplaced = true;
        } else {
            rbIPv6PrefRemoved = true;
        }
        CAPPLOG_DEBUG(DBG_Informational,
                      "The endpoint does not fully support IPv6. IPProtocolSupport value %s is being overridden and "
                      "only IPv4 will be used.",
                      value.c_str());
    } else if (value == PreferenceBase::IPv6) {
        rPrimaryProtocol = AF_IPV6;
        rSecondaryProtocol = AF_NONE;
    } else if (value == PreferenceBase::IPv4_IPv6) {
        rPrimaryProtocol = AF_IPV4;
        rSecondaryProtocol = AF_IPV6;
    } else if (value == PreferenceBase::IPv6_IPv4) {
        rPrimaryProtocol = AF_IPV6;
        rSecondaryProtocol = AF_IPV4;
    }

    // After success callers may count on two different families, the first IPv4 or IPv6, the
    // second possibly AF_NONE. When a check fails, the outputs still hold the refused pair.
    if (rPrimaryProtocol == rSecondaryProtocol) {
        CAPPLOG_RC(DBG_Error, "PreferenceMgr::GetSupportedIPProtocols", PREFERENCEMGR_ERROR_UNEXPECTED,
                   "Primary and secondary IP protocols cannot be the same.");
        return PREFERENCEMGR_ERROR_UNEXPECTED;
    }
    if (rPrimaryProtocol != AF_IPV4 && rPrimaryProtocol != AF_IPV6) {
        CAPPLOG_RC(DBG_Error, "PreferenceMgr::GetSupportedIPProtocols", PREFERENCEMGR_ERROR_UNEXPECTED,
                   "Invalid primary IP protocol [%i]", static_cast<int>(rPrimaryProtocol));
        return PREFERENCEMGR_ERROR_UNEXPECTED;
    }
    if (rSecondaryProtocol == AF_ANY || rSecondaryProtocol > AF_NONE) {
        CAPPLOG_RC(DBG_Error, "PreferenceMgr::GetSupportedIPProtocols", PREFERENCEMGR_ERROR_UNEXPECTED,
                   "Invalid secondary IP protocol [%i]", static_cast<int>(rSecondaryProtocol));
        return PREFERENCEMGR_ERROR_UNEXPECTED;
    }
    return PREFERENCEMGR_SUCCESS;
}

// Each preference is read on its own: one that fails is logged, keeps the false or 0 assigned at
// the top and does not stop the others. With no status returned, a caller cannot tell a default
// from a configured value.
void PreferenceMgr::GetAlwaysOnPreferences(bool& rbConnectFailureOpen, bool& rbApplyLastVPNLocalResourceRules,
                                           bool& rbAllowCaptivePortalRemediation,
                                           unsigned long& ruiCaptivePortalTimeout,
                                           std::list<std::string>& rAllowedHostNames, CNetworkList& rAllowedNetworks)
{
    rbConnectFailureOpen = false;
    rbApplyLastVPNLocalResourceRules = false;
    rbAllowCaptivePortalRemediation = false;
    ruiCaptivePortalTimeout = 0;
    rAllowedHostNames.clear();
    rAllowedNetworks.ResetNetworkList();

    std::string value;
    // The reads share value, so its text must be used before the next read. The false return makes
    // the caller skip the assignment; otherwise text left by the previous preference could be
    // taken for this one.
    auto read = [this, &value](PreferenceId id) {
        const STATUSCODE status = getPreferenceValue(id, value);
        if (status != PREFERENCEMGR_SUCCESS) {
            CAPPLOG_RC(DBG_Error, "PreferenceMgr::getPreferenceValue", status, "%s",
                       PreferenceBase::getPreferenceNameFromId(id).c_str());
            return false;
        }
        return true;
    };
    if (read(ConnectFailurePolicy)) {
        rbConnectFailureOpen = value == PreferenceBase::Open;
    }
    if (read(ApplyLastVPNLocalResourceRules)) {
        rbApplyLastVPNLocalResourceRules = value == PreferenceBase::PreferenceEnabled;
    }
    if (read(AllowCaptivePortalRemediation)) {
        rbAllowCaptivePortalRemediation = value == PreferenceBase::PreferenceEnabled;
    }
    if (read(CaptivePortalRemediationTimeout)) {
        ruiCaptivePortalTimeout = static_cast<unsigned long>(toInt32(value));
    }
}

// The first match in list order wins. The protocol is tested before the address, so an entry of
// another protocol is passed over along with its backup servers. A backup's address yields the
// entry that lists it, and with it that entry's pins. The pointer is borrowed from the list and
// must not outlive it.
const HostProfile* PreferenceMgr::findHostForPins(const std::list<const HostProfile*>& entries,
                                                  const std::string& hostAddress, ConnectProtocolType eProtocolType)
{
    for (const HostProfile* pEntry : entries) {
        if (pEntry == nullptr || pEntry->getPrimaryProtocolType() != eProtocolType) {
            continue;
        }
        if (sameHost(pEntry->getHostAddress(), hostAddress)) {
            return pEntry;
        }
        for (const std::string& backup : pEntry->getBackupServerList()) {
            if (sameHost(backup, hostAddress)) {
                return pEntry;
            }
        }
    }
    return nullptr;
}

// Settles on one profile, checks that it enables CertificatePinning, then joins the host entry's
// pins with the profile-wide ones. An empty list can mean that pinning is off, that no pins are
// configured or that a lookup failed.
std::list<std::string> PreferenceMgr::GetCertificatePins(const std::string& rtstrHostAddress,
                                                         ConnectProtocolType eProtocolType)
{
    std::list<std::string> pins;
    // Held throughout, so a load on another thread cannot replace or rescan
    // the profiles while the pins are collected.
    CAutoLock guard(m_prefInfoLock);
    if (mo_ProfileMgr == nullptr) {
        CAPPLOG_RC(DBG_Error, "PreferenceMgr::GetCertificatePins", PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED,
                   "Profile preferences have not been loaded.");
        return pins;
    }
    const auto& fileLists = mo_ProfileMgr->getFileHostProfileLists();
    std::string profilePath;
    // A selected profile is final: other files are not searched, even if only they define the
    // host. The path is joined without adding a separator and has to be spelled like the keys of
    // fileLists, or the find below misses.
    if (!ms_profile.empty()) {
        profilePath = ProfileMgr::getProfileDir(me_VpnTunnelScope) + ms_profile;
    } else {
        // The profile that defines the host, in path order; each file that
        // does not is logged, and the last miss's code is the search's.
        long searchStatus = PROFILEMGR_ERROR_HOST_ADDRESS_NOT_FOUND_IN_ANY_PROFILE;
        for (const auto& file : fileLists) {
            if (file.second != nullptr && findHostForPins(*file.second, rtstrHostAddress, eProtocolType) != nullptr) {
                profilePath = file.first;
                break;
            }
            searchStatus = PROFILEMGR_ERROR_HOST_PROFILE_NOT_FOUND;
            CAPPLOG_RC(DBG_Warning, "ProfileMgr::GetHostProfileFromList", searchStatus,
                       "Host entry %s not found in %s profile.", rtstrHostAddress.c_str(), file.first.c_str());
        }
        // The initial code survives only when there are no files at all; a single miss has already
        // changed it to PROFILEMGR_ERROR_HOST_PROFILE_NOT_FOUND.
        if (profilePath.empty()) {
            CAPPLOG_RC(DBG_Warning, "ProfileMgr::GetProfileNameFromAddress", searchStatus,
                       "Server address %s not found in any profile.", rtstrHostAddress.c_str());
            return pins;
        }
    }
    const HostInitSettings* pSettings = mo_ProfileMgr->getHostInitSettings(profilePath, true);
    // Pinning is switched per profile: with it off, the pins of the host entry are left out too.
    if (pSettings == nullptr || !pSettings->isEnabled(CertificatePinning)) {
        return pins;
    }
    const auto file = fileLists.find(profilePath);
    if (file == fileLists.end() || file->second == nullptr) {
        return pins;
    }
    const HostProfile* pEntry = findHostForPins(*file->second, rtstrHostAddress, eProtocolType);
    // After a search this finds the same entry again. For a selected profile there may be none,
    // and the profile-wide pins are still returned.
    if (pEntry != nullptr) {
        pins = pEntry->getCertificatePinList();
    } else {
        CAPPLOG_RC(DBG_Warning, "ProfileMgr::GetHostProfileFromList", PROFILEMGR_ERROR_HOST_PROFILE_NOT_FOUND,
                   "Host entry %s not found in %s profile.", rtstrHostAddress.c_str(), profilePath.c_str());
    }
    const std::list<std::string>& profilePins = pSettings->getCertificatePinList();
    // Host pins come first and duplicates stay: host pins A, B with profile pins B, C give A, B,
    // B, C.
    pins.insert(pins.end(), profilePins.begin(), profilePins.end());
    return pins;
}

// Only whether the policy lists authorized servers matters, not which ones. A policy that cannot
// be read gives the same "Undefined" as an empty list.
std::string PreferenceMgr::GetAdministrativeDomain()
{
    STATUSCODE status = PREFERENCEMGR_SUCCESS;
    const LocalQVPolicyInfo policy = getLocalPolicyInfo(status);
    if (status != PREFERENCEMGR_SUCCESS) {
        CAPPLOG_ERROR_RC("PreferenceMgr::getLocalPolicyInfo", status);
        return "Undefined";
    }
    return policy.GetAuthorizedServerList().empty() ? "Undefined" : "Admin Defined";
}

// Which profile the gateway assigns to the session and whether the local copy
// is the one it expects; the preferences reloaded for it afterwards; the
// certificate hashes the gateway's configuration names. Without the
// downloader nothing can fetch a newer profile, so a stale copy must stop the
// tunnel start rather than run with settings the gateway did not mean.
#include "Api/ConnectMgr.h"

#include "Api/ClientHub.h"
#include "Api/ConnectIfcData.h"
#include "Api/PreferenceMgr.h"
#include "Api/ProfileMgr.h"
#include "Api/UserPreferences.h"
#include "Api/xml/AggAuth.h"
#include "Common/Base/CInstanceSmartPtr.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Logging/LoggingMessages.h"
#include "Common/Utility/CConfigCookie.h"
#include "Common/Utility/URL.h"
#include "Common/Xml/XmlHierarchicalMgr.h"
#include "CommonCrypt/Hash/CHash.h"
#include "errors/CONNECTMGRErrors.h"
#include "errors/PREFERENCEMGRErrors.h"

namespace {

// A name taken from the gateway is joined to the profile directory: it must
// stay one plain file name there.
bool isPlainFileName(const std::string& name)
{
    // An empty name passes this test, and the caller relies on that: it stands for a gateway that
    // assigns no profile. The two dot names are refused because, joined to a directory, they name
    // the directory itself or its parent.
    if (name == "." || name == "..") {
        return false;
    }
    // Read as unsigned so that UTF-8 names survive: the byte 0xC3 is 195 here, but as a signed
    // char it would be negative, fall below 0x20 and be refused as a control character.
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f) {
            return false;
        }
    }
    return true;
}

// A host that does not parse as a URL counts as absent, since the status is tested before the
// profiles are asked.
bool inProfiles(const ProfileMgr& profiles, const std::string& host)
{
    long status = 0;
    const URL url(status, host);
    return status == 0 && profiles.IsHostInProfile(url);
}

}  // namespace

// Gives the bare file name, its expected hash and the address to fetch it from. The outputs are
// emptied first, so an early error return leaves all three empty. With neither source at hand they
// stay empty and the result is still 0, which verifyProfileHash then accepts as nothing to check.
long ConnectMgr::getProfileConfiguredOnSG(std::string& profile, std::string& hash, std::string& uri)
{
    profile.clear();
    hash.clear();
    uri.clear();
    // The in-use flag picks the source. connectIkev2 clears it before it starts the tunnel, and
    // while it is empty the cookie is the one that can be read.
    if (!aggAuth().m_strInUseFlag.empty()) {
        STATUSCODE status = 0;
        XmlHierarchicalMgr config(status, aggAuth().getConfigStr(), false, true);
        if (status != 0) {
            CAPPLOG_ERROR_RC("XmlHierarchicalMgr::XmlHierarchicalMgr", status);
            return status;
        }
        const XmlHierarchicalElement* manifest = config.getDescendant("vpn-profile-manifest", "", "");
        if (manifest == nullptr) {
            CAPPLOG_DEBUG(DBG_Error, "VPN Profile Manifest entry not present");
            return CONNECTMGR_ERROR_UNEXPECTED;
        }
        // The manifest is searched by service type, so a management client without a "vpn-mgmt"
        // entry gets an error, not the user's profile.
        const char* serviceType = mo_ClientIfc.isOperatingMode(Management) ? "vpn-mgmt" : "user";
        const XmlHierarchicalElement* file = manifest->getDescendant("file", "service-type", serviceType);
        if (file == nullptr) {
            CAPPLOG_DEBUG(DBG_Error, "VPN Profile entry not present");
            return CONNECTMGR_ERROR_UNEXPECTED;
        }
        profile = file->getDescendantValue("uri");
        hash = file->getDescendantValue("hash");
    } else if (connectionData().hasConfigCookie()) {
        CConfigCookie cookie;
        const STATUSCODE status = cookie.ParseConfigCookie(connectionData().getConfigCookie());
        if (status != 0) {
            CAPPLOG_ERROR_RC("CConfigCookie::ParseConfigCookie", status);
            return status;
        }
        profile = cookie.GetCfgCookieValue(E_CFG_COOKIE_PROFILES_URI);
        hash = cookie.GetCfgCookieValue(E_CFG_COOKIE_PROFILE_HASH);
        uri = cookie.GetCfgCookieValue(E_CFG_COOKIE_BASE_URI);
        // The empty test must come first, as back() on an empty string is undefined. An empty base
        // becomes "/", "/base" becomes "/base/", and "/base/" stays as it is.
        if (uri.empty() || uri.back() != '/') {
            uri += "/";
        }
    }
    // Must run before the path is cut from the name below. With base "/base/" and profile
    // "profiles/corp.xml", the address becomes "/base/profiles/corp.xml" and the name "corp.xml".
    // In the manifest case the address was still empty, so it becomes the manifest's own value.
    uri += profile;
    const size_t slash = profile.rfind('/');
    if (slash != std::string::npos) {
        profile.erase(0, slash + 1);
    }
    // Tested after the cut, because the last path component is what gets joined to the profile
    // directory: "profiles/.." is refused here as "..".
    if (!isPlainFileName(profile)) {
        CAPPLOG_DEBUG(DBG_Error, "The profile name the secure gateway gave is not a plain file name");
        profile.clear();
        hash.clear();
        uri.clear();
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    if (profile.empty()) {
        CAppLog::LogMessage(Logging::MID_PXNAPI_I_NO_PROFILE_ON_SG);
    } else {
        CAppLog::LogMessage(Logging::MID_PXNAPI_I_PROFILE_ON_SG, profile.c_str());
    }
    return 0;
}

// Returns 0 when the local copy may be used. No name means no profile was assigned, so no file is
// touched.
long ConnectMgr::verifyProfileHash(const std::string& name, const std::string& expected)
{
    if (name.empty()) {
        return 0;
    }
    long status = 0;
    COpenSSLHash sha1(status, "sha1");
    if (status != 0) {
        CAPPLOG_ERROR_RC("CHash", status);
        return status;
    }
    std::string local;
    // The directory and name are joined with nothing between them, so the directory must already
    // end in its separator. Hashing comes before the look at the expected value, so a missing file
    // is a mismatch even when the gateway gave no hash.
    status = sha1.HashFile(ProfileMgr::getProfileDir(mo_ClientIfc.getVpnTunnelScope()) + name, local);
    if (status != 0) {
        // A profile that cannot be read is never taken for one that needs no check.
        CAPPLOG_ERROR_RC("CHash::HashFile", status);
        return CONNECTMGR_ERROR_PROFILE_MISMATCH;
    }
    if (expected.empty()) {
        return 0;
    }
    // An exact text comparison in which letter case counts: "ab12" and "AB12" are a mismatch.
    return local == expected ? 0L : static_cast<long>(CONNECTMGR_ERROR_PROFILE_MISMATCH);
}

// Only checks and never fetches; the unnamed first argument is ignored, and a mismatch goes back
// to the caller unchanged.
long ConnectMgr::verifyAndSync(const std::string&, const std::string& onClient, const std::string& expected)
{
    const long status = verifyProfileHash(onClient, expected);
    if (status != 0) {
        CAPPLOG_ERROR_RC("ConnectMgr::verifyProfileHash", status);
    }
    return status;
}

long ConnectMgr::reloadPreferencesAfterUpdates(const std::string& profile, const std::string& headend,
                                               HostProfile& hostProfile)
{
    CInstanceSmartPtr<PreferenceMgr> prefs(PreferenceMgr::acquireInstance());
    if (prefs == nullptr) {
        CAPPLOG_ERROR_RC("CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    const STATUSCODE status = prefs->loadPreferences("", profile, false, mo_ClientIfc.getVpnTunnelScope());
    if (status != 0) {
        CAPPLOG_ERROR_RC("PreferenceMgr::loadPreferences", status);
        return status;
    }
    // Holding the shared pointer keeps one profile object alive for all the lookups below.
    const std::shared_ptr<const ProfileMgr> profiles = getProfileMgr();
    std::string chosen;
    // Keeps the name tried last, for the warning when nothing matches.
    std::string last = headend;
    if (profiles != nullptr) {
        // Tried in order: the headend, the entry's host name, then its address. The comma in the
        // second condition sets the name for the log before testing it.
        if (inProfiles(*profiles, headend)) {
            chosen = headend;
        } else if (last = hostProfile.getHostName(), inProfiles(*profiles, last)) {
            chosen = last;
        } else {
            last = profiles->GetHostNameFromAddress(hostProfile.getHostAddress(), PROTOCOL_TYPE_UNKNOWN);
            // The address is what is tested, but the name found for it is what is kept. If that
            // name is empty, the gateway counts as not found.
            if (inProfiles(*profiles, hostProfile.getHostAddress())) {
                chosen = last;
            }
        }
    }
    // Not an error: the preferences are loaded, but the default host and the stored automatic
    // preferences stay as they were.
    if (chosen.empty()) {
        CAPPLOG_DEBUG(DBG_Warning, "Secure gateway (%s) was not found in profile %s.", last.c_str(),
                      profile.c_str());
        return 0;
    }
    mo_ClientIfc.setDefaultHost(chosen);
    changeUserPreferences([](UserPreferences& user) { user.storeAutomaticPreferences(); });
    return 0;
}

long ConnectMgr::synchronizeProfile()
{
    CAPPLOG_DEBUG(DBG_Informational, "Profile synchronization not handled by ConnectMgr on this platform");
    // Callers must not take this for a completed synchronization.
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

namespace {

// The text of one hash of the gateway's configuration: the XML of the final
// reply when aggregate authentication is in use, else the configuration cookie.
long configHash(bool aggAuth, const std::string& configXml, const std::string& configCookie, const char* element,
                PXN_CFG_COOKIE_NAME cookieName, std::string& hash)
{
    // Cleared first so that no failure leaves an old hash behind. An empty hash with status 0 is
    // possible, for instance with no cookie, and each caller decides what that means.
    hash.clear();
    if (aggAuth) {
        STATUSCODE status = 0;
        XmlHierarchicalMgr config(status, configXml, false, true);
        if (status != 0) {
            CAPPLOG_ERROR_RC("XmlHierarchicalMgr::XmlHierarchicalMgr", status);
            return status;
        }
        const XmlHierarchicalElement* base = config.getDescendant("vpn-base-config", "", "");
        if (base == nullptr) {
            CAPPLOG_DEBUG(DBG_Error, "Profile manifest not present");
            return CONNECTMGR_ERROR_UNEXPECTED;
        }
        hash = base->getDescendantValue(element);
    } else if (!configCookie.empty()) {
        CConfigCookie cookie;
        const STATUSCODE status = cookie.ParseConfigCookie(configCookie);
        if (status != 0) {
            CAPPLOG_ERROR_RC("CConfigCookie::ParseConfigCookie", status);
            return status;
        }
        hash = cookie.GetCfgCookieValue(cookieName);
    }
    return 0;
}

}  // namespace

long ConnectMgr::getServerCertHashFromSGConfig(std::string& hash)
{
    const long status = configHash(!aggAuth().m_strInUseFlag.empty(), aggAuth().getConfigStr(),
                                   connectionData().getConfigCookie(), "server-cert-hash",
                                   E_CFG_COOKIE_SERVER_CERT_HASH, hash);
    if (status != 0) {
        return status;
    }
    // The server certificate hash is required, so an empty one is turned into an error here.
    if (hash.empty()) {
        CAPPLOG_DEBUG(DBG_Error, "unexpected empty server cert hash");
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    return 0;
}

// Unlike the server hash, this one is optional: a failed read and an absent hash both come back as
// an empty string, and only the log tells them apart.
std::string ConnectMgr::getClientAuthCertHash()
{
    std::string hash;
    if (configHash(connectionData().isAggAuthEnabled(), aggAuth().getConfigStr(),
                   connectionData().getConfigCookie(), "client-cert-hash", E_CFG_COOKIE_CLIENT_CERT_HASH,
                   hash) != 0) {
        hash.clear();
    }
    return hash;
}

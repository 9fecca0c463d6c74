/*
 * Holds the two ends of the local policy record, the default one and the strictest one, along with
 * its assignment and the handling of the preference-caching flags. Reset gives every field a value
 * and sizes the flag vector; the constructor relies on it, and SetMostRestrictive starts from it
 * before switching restrictions on. The flag methods index that vector by option value, and the
 * word table turns the same values into text. A new field has to be added to the assignment, to
 * Reset and, if it restricts something, to SetMostRestrictive.
 */
#include "Common/Xml/LocalQVPolicyInfo.h"

// Needs an entry for each option below RESTRICT_PREF_CACHING_OPTION_COUNT, because lookups use
// at(), which throws std::out_of_range for a missing key. The generator compares against these
// words exactly, case included.
const std::map<RestrictPrefCachingOption, std::string> sg_restrictPrefCachingOptionToStrMap = {
    {RESTRICT_PREF_CACHING_FALSE, "false"},
    {RESTRICT_PREF_CACHING_CREDENTIALS, "Credentials"},
    {RESTRICT_PREF_CACHING_THUMBPRINTS, "Thumbprints"},
    {RESTRICT_PREF_CACHING_CREDENTIALS_AND_THUMBPRINTS, "CredentialsAndThumbprints"},
    {RESTRICT_PREF_CACHING_AHS, "AutomaticServerSelection"},
    {RESTRICT_PREF_CACHING_ALL, "All"},
};

// The plain fields have no initialisers of their own, so without this call they would hold
// indeterminate values.
LocalQVPolicyInfo::LocalQVPolicyInfo() { Reset(); }

// Copies field by field, unlike the defaulted copy constructor. A field missing from this list
// would still be copied on construction but keep its old value on assignment.
LocalQVPolicyInfo& LocalQVPolicyInfo::operator=(const LocalQVPolicyInfo& other)
{
    if (&other != this) {
        m_qvversion = other.m_qvversion;
        m_bFipsMode = other.m_bFipsMode;
        m_bBypassDownloader = other.m_bBypassDownloader;
        m_bRestrictScriptWebDeploy = other.m_bRestrictScriptWebDeploy;
        m_bRestrictHelpWebDeploy = other.m_bRestrictHelpWebDeploy;
        m_bRestrictResourceWebDeploy = other.m_bRestrictResourceWebDeploy;
        m_bRestrictLocalizationWebDeploy = other.m_bRestrictLocalizationWebDeploy;
        m_bRestrictWebLaunch = other.m_bRestrictWebLaunch;
        m_bStrictCertTrust = other.m_bStrictCertTrust;
        m_bEnableCRLCheck = other.m_bEnableCRLCheck;
        m_bOcspRevocation = other.m_bOcspRevocation;
        m_RestrictPrefCachingValues = other.m_RestrictPrefCachingValues;
        m_eRestrictTunnelProtocol = other.m_eRestrictTunnelProtocol;
        m_uiExcludeCertStore = other.m_uiExcludeCertStore;
        m_bIsRestrictServerCertStore = other.m_bIsRestrictServerCertStore;
        m_bIsSoftwareUpdateAllowed = other.m_bIsSoftwareUpdateAllowed;
        m_bIsComplianceModuleSoftwareUpdateAllowed = other.m_bIsComplianceModuleSoftwareUpdateAllowed;
        m_bIsVPNProfileUpdateAllowed = other.m_bIsVPNProfileUpdateAllowed;
        m_bIsMgmtVPNProfileUpdateAllowed = other.m_bIsMgmtVPNProfileUpdateAllowed;
        m_bIsOZEProfileUpdateAllowed = other.m_bIsOZEProfileUpdateAllowed;
        m_bIsServiceProfileUpdateAllowed = other.m_bIsServiceProfileUpdateAllowed;
        m_bIsScriptUpdateAllowed = other.m_bIsScriptUpdateAllowed;
        m_bIsHelpUpdateAllowed = other.m_bIsHelpUpdateAllowed;
        m_bIsResourceUpdateAllowed = other.m_bIsResourceUpdateAllowed;
        m_bIsLocalizationUpdateAllowed = other.m_bIsLocalizationUpdateAllowed;
        msl_AuthorizedServerList = other.msl_AuthorizedServerList;
    }
    return *this;
}

void LocalQVPolicyInfo::Reset()
{
    m_qvversion.clear();
    m_bFipsMode = false;
    m_bBypassDownloader = false;
    m_bRestrictScriptWebDeploy = false;
    m_bRestrictHelpWebDeploy = false;
    m_bRestrictResourceWebDeploy = false;
    m_bRestrictLocalizationWebDeploy = false;
    m_bRestrictWebLaunch = false;
    m_bStrictCertTrust = false;
    m_bEnableCRLCheck = false;
    m_bOcspRevocation = false;
    // Gives the vector its six elements; the indexed writes here, in RestrictPrefCaching and in
    // SetMostRestrictive depend on that size.
    m_RestrictPrefCachingValues.assign(RESTRICT_PREF_CACHING_OPTION_COUNT, false);
    m_RestrictPrefCachingValues[RESTRICT_PREF_CACHING_FALSE] = true;
    m_eRestrictTunnelProtocol = RESTRICT_TUNNEL_PROTOCOL_FALSE;
    m_uiExcludeCertStore = 0;
    m_bIsRestrictServerCertStore = false;
    m_bIsSoftwareUpdateAllowed = true;
    m_bIsComplianceModuleSoftwareUpdateAllowed = true;
    m_bIsVPNProfileUpdateAllowed = true;
    m_bIsMgmtVPNProfileUpdateAllowed = true;
    m_bIsOZEProfileUpdateAllowed = true;
    m_bIsServiceProfileUpdateAllowed = true;
    m_bIsScriptUpdateAllowed = true;
    m_bIsHelpUpdateAllowed = true;
    m_bIsResourceUpdateAllowed = true;
    m_bIsLocalizationUpdateAllowed = true;
    msl_AuthorizedServerList.clear();
}

// Being a member, it can use the private default constructor, which gives other callers a way to a
// strict record but not to a default one.
LocalQVPolicyInfo LocalQVPolicyInfo::MostRestrictive()
{
    LocalQVPolicyInfo policy;
    policy.SetMostRestrictive();
    return policy;
}

void LocalQVPolicyInfo::SetMostRestrictive()
{
    // Starts from known values so nothing of an earlier policy stays behind: the version and
    // server list are emptied and the tunnel protocol goes back to unrestricted, none of which is
    // touched again below.
    Reset();
    m_bFipsMode = true;
    m_bBypassDownloader = true;
    m_bRestrictScriptWebDeploy = true;
    m_bRestrictHelpWebDeploy = true;
    m_bRestrictResourceWebDeploy = true;
    m_bRestrictLocalizationWebDeploy = true;
    m_bRestrictWebLaunch = true;
    m_bStrictCertTrust = true;
    m_bEnableCRLCheck = true;
    m_bOcspRevocation = true;
    // Sets flags 1 to 5; flag 0 is already set by Reset.
    for (int option = RESTRICT_PREF_CACHING_CREDENTIALS; option < RESTRICT_PREF_CACHING_OPTION_COUNT; ++option) {
        m_RestrictPrefCachingValues[option] = true;
    }
    // The four masks combine to 0x2DCF: 0x8, 0xC00, 0x2104 and 0xC3 share no bits.
    m_uiExcludeCertStore = EXCLUDE_FIREFOX_NSS_CERT_STORE_MASK | EXCLUDE_PEM_FILE_CERT_STORE_MASK |
                           EXCLUDE_MAC_NATIVE_CERT_STORE_MASK | EXCLUDE_WIN_NATIVE_CERT_STORE_MASK;
    m_bIsRestrictServerCertStore = true;
    m_bIsSoftwareUpdateAllowed = false;
    m_bIsComplianceModuleSoftwareUpdateAllowed = false;
    m_bIsVPNProfileUpdateAllowed = false;
    m_bIsMgmtVPNProfileUpdateAllowed = false;
    m_bIsOZEProfileUpdateAllowed = false;
    m_bIsServiceProfileUpdateAllowed = false;
    m_bIsScriptUpdateAllowed = false;
    m_bIsHelpUpdateAllowed = false;
    m_bIsResourceUpdateAllowed = false;
    m_bIsLocalizationUpdateAllowed = false;
}

void LocalQVPolicyInfo::RestrictPrefCaching(RestrictPrefCachingOption option)
{
    if (option == RESTRICT_PREF_CACHING_FALSE) {
        m_RestrictPrefCachingValues.assign(RESTRICT_PREF_CACHING_OPTION_COUNT, false);
        m_RestrictPrefCachingValues[RESTRICT_PREF_CACHING_FALSE] = true;
        return;
    }
    // The bounds keep a value cast from an integer, such as 6, from indexing past the vector; it
    // is ignored. Flags add up over calls, and flag 0 is not cleared here.
    if (option > RESTRICT_PREF_CACHING_FALSE && option < RESTRICT_PREF_CACHING_OPTION_COUNT) {
        m_RestrictPrefCachingValues[option] = true;
    }
}

// Walks the flags by index, so the text follows option order and not the order of the calls. A
// default record gives "false"; after option 4 is set it gives "false,AutomaticServerSelection",
// because flag 0 is still on.
std::string LocalQVPolicyInfo::RestrictPrefCachingStr() const
{
    std::string text;
    for (int option = 0; option < RESTRICT_PREF_CACHING_OPTION_COUNT; ++option) {
        if (!m_RestrictPrefCachingValues[option]) {
            continue;
        }
        if (!text.empty()) {
            text += ",";
        }
        text += sg_restrictPrefCachingOptionToStrMap.at(static_cast<RestrictPrefCachingOption>(option));
    }
    return text;
}

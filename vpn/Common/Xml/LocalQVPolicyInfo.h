#pragma once
// The machine's local security policy as a plain value record: FIPS mode,
// strict trust and revocation checks, what may not be web-deployed, what the
// preference files may not cache, the tunnel-protocol restriction, excluded
// certificate stores, and which kinds of updates may come from any server.
// The default record is the default policy: nothing restricted, every update
// allowed. XmlLocalQVPolMgr reads it from the policy file; every consumer
// works on its own copy (no lock), taken from the policy in force
// (PreferenceMgr::LocalPolicyInForce). Only the reader makes a default
// record: a consumer that made its own would loosen a policy that failed to
// read, so the default constructor is the reader's alone.
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

enum RestrictPrefCachingOption {
    RESTRICT_PREF_CACHING_FALSE = 0,
    RESTRICT_PREF_CACHING_CREDENTIALS = 1,
    RESTRICT_PREF_CACHING_THUMBPRINTS = 2,
    RESTRICT_PREF_CACHING_CREDENTIALS_AND_THUMBPRINTS = 3,
    RESTRICT_PREF_CACHING_AHS = 4,
    RESTRICT_PREF_CACHING_ALL = 5,
    RESTRICT_PREF_CACHING_OPTION_COUNT = 6,  // the number of flags
};

enum RestrictTunnelProtocolOption {
    RESTRICT_TUNNEL_PROTOCOL_FALSE = 0,  // no restriction
    RESTRICT_TUNNEL_PROTOCOL_TLS = 1,
    RESTRICT_TUNNEL_PROTOCOL_IPSEC = 2,
};

// Each option's text, as the policy file and RestrictPrefCachingStr spell it.
extern const std::map<RestrictPrefCachingOption, std::string> sg_restrictPrefCachingOptionToStrMap;

// Certificate stores each exclusion element of the policy file removes.
inline constexpr uint32_t EXCLUDE_FIREFOX_NSS_CERT_STORE_MASK = 0x8;
inline constexpr uint32_t EXCLUDE_PEM_FILE_CERT_STORE_MASK = 0xC00;
inline constexpr uint32_t EXCLUDE_MAC_NATIVE_CERT_STORE_MASK = 0x2104;
inline constexpr uint32_t EXCLUDE_WIN_NATIVE_CERT_STORE_MASK = 0xC3;

class LocalQVPolicyInfo {
public:
    LocalQVPolicyInfo(const LocalQVPolicyInfo& other) = default;
    virtual ~LocalQVPolicyInfo() = default;
    virtual LocalQVPolicyInfo& operator=(const LocalQVPolicyInfo& other);

    // Every restriction the record can express switched on: what callers
    // hold when the policy file could not be read, so a damaged or tampered
    // file never loosens anything. The tunnel protocol stays unrestricted
    // (no one protocol is stricter than the other) and the version is empty.
    static LocalQVPolicyInfo MostRestrictive();

    std::string GetQVVersion() const { return m_qvversion; }
    void QVVersion(const std::string& version) { m_qvversion = version; }

    bool UseFIPSMode() const { return m_bFipsMode; }
    void UseFIPSMode(bool b) { m_bFipsMode = b; }
    bool BypassDownloader() const { return m_bBypassDownloader; }
    void BypassDownloader(bool b) { m_bBypassDownloader = b; }
    bool RestrictScriptWebDeploy() const { return m_bRestrictScriptWebDeploy; }
    void RestrictScriptWebDeploy(bool b) { m_bRestrictScriptWebDeploy = b; }
    bool RestrictHelpWebDeploy() const { return m_bRestrictHelpWebDeploy; }
    void RestrictHelpWebDeploy(bool b) { m_bRestrictHelpWebDeploy = b; }
    bool RestrictResourceWebDeploy() const { return m_bRestrictResourceWebDeploy; }
    void RestrictResourceWebDeploy(bool b) { m_bRestrictResourceWebDeploy = b; }
    bool RestrictLocalizationWebDeploy() const { return m_bRestrictLocalizationWebDeploy; }
    void RestrictLocalizationWebDeploy(bool b) { m_bRestrictLocalizationWebDeploy = b; }
    bool RestrictWebLaunchMode() const { return m_bRestrictWebLaunch; }
    void RestrictWebLaunchMode(bool b) { m_bRestrictWebLaunch = b; }
    // Also true when server certificates are limited to the machine stores.
    bool StrictCertTrustMode() const { return m_bStrictCertTrust || m_bIsRestrictServerCertStore; }
    void StrictCertTrustMode(bool b) { m_bStrictCertTrust = b; }
    bool IsCRLCheckEnabled() const { return m_bEnableCRLCheck; }
    void EnableCRLCheck(bool b) { m_bEnableCRLCheck = b; }
    bool IsOCSPRevocationEnabled() const { return m_bOcspRevocation; }
    void EnableOCSPRevocation(bool b) { m_bOcspRevocation = b; }

    // One flag per option, indexed by its value. Flag 0 stays set; consumers
    // test flags 1 to 5.
    std::vector<bool> RestrictPrefCaching() const { return m_RestrictPrefCachingValues; }
    // RESTRICT_PREF_CACHING_FALSE returns the flags to the default; any other
    // option sets its own flag.
    void RestrictPrefCaching(RestrictPrefCachingOption option);
    // The texts of the set flags in option order, joined by ",".
    std::string RestrictPrefCachingStr() const;

    RestrictTunnelProtocolOption RestrictTunnelProtocols() const { return m_eRestrictTunnelProtocol; }
    void RestrictTunnelProtocols(RestrictTunnelProtocolOption option) { m_eRestrictTunnelProtocol = option; }

    uint32_t ExcludeCertStores() const { return m_uiExcludeCertStore; }
    // Adds the stores of the mask; never clears one.
    void ExcludeCertStores(uint32_t mask) { m_uiExcludeCertStore |= mask; }
    bool ExcludeFirefoxNSSCertStores() const { return (m_uiExcludeCertStore & EXCLUDE_FIREFOX_NSS_CERT_STORE_MASK) != 0; }
    bool ExcludePemFileCertStores() const { return (m_uiExcludeCertStore & EXCLUDE_PEM_FILE_CERT_STORE_MASK) != 0; }
    bool ExcludeMacNativeCertStores() const { return (m_uiExcludeCertStore & EXCLUDE_MAC_NATIVE_CERT_STORE_MASK) != 0; }
    bool ExcludeWinNativeCertStores() const { return (m_uiExcludeCertStore & EXCLUDE_WIN_NATIVE_CERT_STORE_MASK) != 0; }

    bool IsRestrictServerCertStore() const { return m_bIsRestrictServerCertStore; }
    void SetRestrictServerCertStore(bool b) { m_bIsRestrictServerCertStore = b; }

    // The "lock" setters take the allowed flag itself.
    bool IsSoftwareUpdateAllowed() const { return m_bIsSoftwareUpdateAllowed; }
    void SetSoftwareUpdateLock(bool bAllowed) { m_bIsSoftwareUpdateAllowed = bAllowed; }
    bool IsComplianceModuleSoftwareUpdateAllowed() const { return m_bIsComplianceModuleSoftwareUpdateAllowed; }
    void SetComplianceModuleSoftwareUpdateLock(bool bAllowed) { m_bIsComplianceModuleSoftwareUpdateAllowed = bAllowed; }
    bool IsVPNProfileUpdateAllowed() const { return m_bIsVPNProfileUpdateAllowed; }
    void SetVPNProfileUpdateLock(bool bAllowed) { m_bIsVPNProfileUpdateAllowed = bAllowed; }
    bool IsMgmtVPNProfileUpdateAllowed() const { return m_bIsMgmtVPNProfileUpdateAllowed; }
    void SetMgmtVPNProfileUpdateLock(bool bAllowed) { m_bIsMgmtVPNProfileUpdateAllowed = bAllowed; }
    bool IsOZEProfileUpdateAllowed() const { return m_bIsOZEProfileUpdateAllowed; }
    void SetOZEProfileUpdateLock(bool bAllowed) { m_bIsOZEProfileUpdateAllowed = bAllowed; }
    bool IsServiceProfileUpdateAllowed() const { return m_bIsServiceProfileUpdateAllowed; }
    void SetServiceProfileUpdateLock(bool bAllowed) { m_bIsServiceProfileUpdateAllowed = bAllowed; }
    bool IsScriptUpdateAllowed() const { return m_bIsScriptUpdateAllowed; }
    void SetScriptUpdateLock(bool bAllowed) { m_bIsScriptUpdateAllowed = bAllowed; }
    bool IsHelpUpdateAllowed() const { return m_bIsHelpUpdateAllowed; }
    void SetHelpUpdateLock(bool bAllowed) { m_bIsHelpUpdateAllowed = bAllowed; }
    bool IsResourceUpdateAllowed() const { return m_bIsResourceUpdateAllowed; }
    void SetResourceUpdateLock(bool bAllowed) { m_bIsResourceUpdateAllowed = bAllowed; }
    bool IsLocalizationUpdateAllowed() const { return m_bIsLocalizationUpdateAllowed; }
    void SetLocalizationUpdateLock(bool bAllowed) { m_bIsLocalizationUpdateAllowed = bAllowed; }

    const std::list<std::string>& GetAuthorizedServerList() const { return msl_AuthorizedServerList; }
    void AddToAuthorizedServerList(const std::string& server) { msl_AuthorizedServerList.push_back(server); }

private:
    friend class XmlLocalQVPolMgr;
    // The default policy.
    LocalQVPolicyInfo();
    void Reset();
    void SetMostRestrictive();

    std::string m_qvversion;
    bool m_bFipsMode;
    bool m_bBypassDownloader;
    bool m_bRestrictScriptWebDeploy;
    bool m_bRestrictHelpWebDeploy;
    bool m_bRestrictResourceWebDeploy;
    bool m_bRestrictLocalizationWebDeploy;
    bool m_bRestrictWebLaunch;
    bool m_bStrictCertTrust;
    bool m_bEnableCRLCheck;
    bool m_bOcspRevocation;
    std::vector<bool> m_RestrictPrefCachingValues;
    RestrictTunnelProtocolOption m_eRestrictTunnelProtocol;
    uint32_t m_uiExcludeCertStore;
    bool m_bIsRestrictServerCertStore;
    bool m_bIsSoftwareUpdateAllowed;
    bool m_bIsComplianceModuleSoftwareUpdateAllowed;
    bool m_bIsVPNProfileUpdateAllowed;
    bool m_bIsMgmtVPNProfileUpdateAllowed;
    bool m_bIsOZEProfileUpdateAllowed;
    bool m_bIsServiceProfileUpdateAllowed;
    bool m_bIsScriptUpdateAllowed;
    bool m_bIsHelpUpdateAllowed;
    bool m_bIsResourceUpdateAllowed;
    bool m_bIsLocalizationUpdateAllowed;
    std::list<std::string> msl_AuthorizedServerList;
};

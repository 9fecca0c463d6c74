#pragma once
// The ordered list of candidate proxies of a connection and the state of the
// attempt through them. The list is filled from a proxy-list text (the
// agent's proxy string, the preferences or the system proxy), resolving
// names and dropping entries whose family or reachability does not fit, and
// the gateway exchange walks it proxy by proxy:
//
//   list.AddProxyServersToList("pxa:3128;https=[fd00::5]:8443", true);
//   bool first = true;
//   while (list.NextProxyServer(first)) {
//       const CProxyServer& proxy = list.GetCurProxyServer();   // try it
//   }
//   list.SetProxyStateToUseProxy();
//
// Only the process-wide public proxy list (CPublicProxies) is ever made; it
// decides the families, the feasibility and the DNS servers. No lock: the
// list is filled and walked on one thread.
#include <cstdint>
#include <string>
#include <vector>

#include "Common/DNS/CHostLocator.h"
#include "Common/Utility/CIPAddr.h"
#include "Common/Utility/CIPAddrList.h"
#include "StatusCode.h"
#include "errors/PROXYCOMMONErrors.h"

// One candidate proxy.
class CProxyServer {
public:
    CProxyServer() = default;
    CProxyServer(const std::string& hostName, uint16_t port, const CIPAddr& address)
        : m_tstrHostName(hostName), m_uiPort(port), m_IPAddr(address)
    {
    }
    virtual ~CProxyServer() = default;
    CProxyServer(const CProxyServer&) = default;
    CProxyServer& operator=(const CProxyServer&) = default;
    bool operator==(const CProxyServer& rOther) const;

    void Clear() { *this = CProxyServer(); }
    const std::string& GetHostName() const { return m_tstrHostName; }
    uint16_t GetPort() const { return m_uiPort; }
    const CIPAddr& GetIPAddr() const { return m_IPAddr; }
    bool IsLocal() const { return m_bIsLocal; }

    std::string m_tstrHostName;  // as written in the list (IPv6 without brackets)
    uint16_t m_uiPort = 0;
    CIPAddr m_IPAddr;            // all-zero when unknown
    bool m_bIsLocal = false;
};

class CProxyServerList {
public:
    CProxyServerList() = default;
    virtual ~CProxyServerList() = default;
    CProxyServerList(const CProxyServerList&) = default;
    CProxyServerList& operator=(const CProxyServerList&) = default;

    void ClearProxyServerList();
    void AddProxyServerToList(const CProxyServer& rServer);
    // bFirst true moves to the first entry and clears bFirst; otherwise to the
    // next one. True while an entry is current.
    bool NextProxyServer(bool& bFirst);
    // The current entry, or an empty one when none is current.
    const CProxyServer& GetCurProxyServer() const;

protected:
    // Removes every entry whose locality is bLocal, logging each.
    void ClearLocalOrRemoteProxyServers(bool bLocal);

    std::vector<CProxyServer> m_ProxyServers;
    unsigned int m_uiCurListPosition = 0;
    bool m_bPositionIsValid = false;
    CProxyServer m_DefaultProxyServer;
};

// One protected credential (the value-protection service's bytes).
typedef struct _ENCRYPTEDDATA {
    unsigned int cbEncryptedDataLen;
    uint8_t* pEncryptedData;
} ENCRYTPEDDATA, *PENCRYTPEDDATA;

class CProxyCommonInfo : public CProxyServerList, public IHostLocatorCB {
public:
    enum PROXY_CONNECTION_STATE : int {
        PCS_UNDEFINED = 0,
        PCS_NO_PROXY = 1,
        PCS_USE_PROXY = 2,
        PCS_BYPASS_PROXY = 3,
        PCS_TRYING_PROXY = 4,
        PCS_FAILED_PROXY = 5,
        PCS_CONNECTED_PROXY = 6,
    };
    enum PROXY_SETTINGS_TYPE : int {
        PST_NO_PROXY_SETTINGS = 0,
        PST_DIRECT_NO_PROXY = 1,
        PST_FIXED_LOCAL_SETTINGS = 2,
        PST_LOCAL_PAC_FILE = 3,
        PST_REMOTE_PAC_FILE = 4,
        PST_AUTO_DETECTION = 5,
    };
    enum PROXY_PREFERENCE : int {
        PP_PROXY_NATIVE = 0,
        PP_PROXY_IGNORE = 1,
        PP_PROXY_OVERRIDE = 2,
    };

    // Whether a proxy at this address can be used; the list's default: yes.
    virtual bool IsProxyConnectionFeasible(const CIPAddr& rAddr);
    // The families a proxy may use. Here PROXYCOMMON_ERROR_NOT_IMPLEMENTED,
    // so only the public proxy list can add entries.
    virtual long GetProxySupportedIPProtocols(ADDR_FAMILY& rPrimary, ADDR_FAMILY& rSecondary);
    // The DNS servers for proxy names; here PROXYCOMMON_ERROR_NOT_IMPLEMENTED.
    long GetDnsServersForNameResolution(CIPAddrList& rDnsServers) override;

    // Parses the list text and appends the entries that fit (the list is not
    // cleared first). Per-entry failures are logged and skipped; only a
    // failure to learn the allowed families fails the call.
    long AddProxyServersToList(const std::string& tstrProxyServers, bool bResolveProxyServer);

    // Walks the list and sets the state: PCS_TRYING_PROXY while an entry is
    // current, PCS_FAILED_PROXY once the list is exhausted.
    bool NextProxyServer(bool& bFirst);
    PROXY_CONNECTION_STATE GetProxyState() const { return m_proxyState; }
    void SetProxyStateToUseProxy() { m_proxyState = PCS_USE_PROXY; }
    void SetProxyStateToConnected() { m_proxyState = PCS_CONNECTED_PROXY; }
    void SetProxyStateToBypassProxy() { m_proxyState = PCS_BYPASS_PROXY; }
    // Empty list, state PCS_NO_PROXY, neither kind of proxy determined.
    void ResetProxyState();

    // A literal address, "localhost", or (with resolution) a name whose IPv4
    // address is a loopback address or one of this machine's interfaces.
    bool IsLocalProxy(const std::string& tstrHost, bool bResolveProxyHost);

    // Caches copies of the protected credentials for the current entry; they
    // are offered again only to that same entry.
    long CacheProxyCredentials(PENCRYTPEDDATA pPrincipal, PENCRYTPEDDATA pPassword, PENCRYTPEDDATA pAuthority);
    void ClearProxyCredentials();
    bool AreCachedCredsForCurProxy() const;
    // The cached credentials (not copies: valid until the cache changes).
    void GetProxyCredentials(PENCRYTPEDDATA& rpPrincipal, PENCRYTPEDDATA& rpPassword,
                             PENCRYTPEDDATA& rpAuthority) const;

    // "host:port;" for every entry, the address when there is one.
    std::string GetProxyServerList() const;
    void GetProxyServerList(CProxyServerList& rList) const { rList = *this; }

    void ClearLocalProxyServers();
    void ClearRemoteProxyServers();
    bool LocalProxyDetermined() const { return m_bLocalProxyDetermined; }
    bool RemoteProxyDetermined() const { return m_bRemoteProxyDetermined; }
    PROXY_SETTINGS_TYPE GetProxySettingsType() const { return m_proxySettingsType; }
    void SetProxySettingTypeToFixedLocal() { m_proxySettingsType = PST_FIXED_LOCAL_SETTINGS; }

    // Fills the list from the recorded preference (override text or system
    // proxy) and decides whether the gateway bypasses the proxies.
    long DetermineProxyServers(const CHostLocator* pSGLocator, bool bResolveProxyServer);

protected:
    explicit CProxyCommonInfo(long& rStatus);
    ~CProxyCommonInfo() override;

    long ObtainProxySettings(const std::string& tstrOverrideProxyServersList, PROXY_PREFERENCE proxyPreference,
                             bool bIgnoreBrowserSettings);
    void ClearCachedProxySettings();

    PROXY_SETTINGS_TYPE m_proxySettingsType = PST_NO_PROXY_SETTINGS;
    std::string m_tstrOverrideProxyServersList;
    PROXY_PREFERENCE m_proxyPreference = PP_PROXY_IGNORE;
    PROXY_CONNECTION_STATE m_proxyState = PCS_UNDEFINED;
    CProxyServer m_ProxyServerOfCreds;
    PENCRYTPEDDATA m_pEncryptedPrincipal = nullptr;
    PENCRYTPEDDATA m_pEncryptedPassword = nullptr;
    PENCRYTPEDDATA m_pEncryptedAuthority = nullptr;
    bool m_bLocalProxyDetermined = false;
    bool m_bRemoteProxyDetermined = false;

private:
    CProxyCommonInfo(const CProxyCommonInfo&) = delete;
    CProxyCommonInfo& operator=(const CProxyCommonInfo&) = delete;

    void addServer(const CProxyServer& rServer);
    void addResolvedName(const std::string& host, uint16_t port, ADDR_FAMILY eFamily);
    bool isLocalAddress(const CIPAddr& rAddr);
    long getNativeProxySetting(PROXY_SETTINGS_TYPE& rType, bool bIgnoreBrowserSettings);
    long getProxyStrings(const CHostLocator* pSGLocator, std::string& rServers, std::string& rBypass);
    void convertNoProxyStringFormat(std::string& rText);
    long determineSGProxyBypass(const CHostLocator& rSGLocator, std::string& rBypass);
};

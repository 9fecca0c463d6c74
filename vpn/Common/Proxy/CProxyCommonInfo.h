#pragma once
// The ordered list of candidate proxies of a connection and the state of the
// attempt through them. The gateway exchange walks it proxy by proxy:
//
//   bool first = true;
//   while (list.NextProxyServer(first)) {
//       const CProxyServer& proxy = list.GetCurProxyServer();   // try it
//   }
//   list.SetProxyStateToUseProxy();
//
// Only the process-wide public proxy list (CPublicProxies) is ever made. This
// holds what the gateway exchange uses today; reading proxy-list texts and
// the credential cache come with the proxy-discovery work.
#include <cstdint>
#include <string>
#include <vector>

#include "Common/Utility/CIPAddr.h"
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
    std::vector<CProxyServer> m_ProxyServers;
    unsigned int m_uiCurListPosition = 0;
    bool m_bPositionIsValid = false;
    CProxyServer m_DefaultProxyServer;
};

class CProxyCommonInfo : public CProxyServerList {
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

    // Walks the list and sets the state: PCS_TRYING_PROXY while an entry is
    // current, PCS_FAILED_PROXY once the list is exhausted.
    bool NextProxyServer(bool& bFirst);
    // Appends the proxies of a list text (entries split at ";", each
    // "[https=][scheme://]host[:port][/path]"; a port of 0 or none is 80). An
    // address literal keeps its address; a name is kept as written (its
    // resolution comes with the host locator). Entries that do not parse are
    // logged and skipped; the result is 0.
    STATUSCODE AddProxyServersToList(const std::string& list, bool bResolveProxyServer);
    PROXY_CONNECTION_STATE GetProxyState() const { return m_proxyState; }
    void SetProxyStateToUseProxy() { m_proxyState = PCS_USE_PROXY; }

    PROXY_CONNECTION_STATE m_proxyState = PCS_UNDEFINED;

protected:
    explicit CProxyCommonInfo(long& rStatus) { rStatus = 0; }
    ~CProxyCommonInfo() override = default;
};

#pragma once
// The process-wide public proxy list: the proxies a connection may go through,
// made by the connection manager from the agent's proxy string (or derived
// from the preferences and the system proxy) and walked by the gateway
// exchange. A reference-counted singleton:
//
//   CPublicProxies* pList = nullptr;
//   CPublicProxies::CreateSingletonInstance(pList, nullptr);   // one holder
//   pList->AddProxyServersToList(agentProxyString, true);
//   CPublicProxiesCommon* pHeld = CPublicProxiesCommon::acquireInstance();
//   ...
//   pHeld->releaseInstance();
//   pList->releaseInstance();                                  // deleted here
//
// It answers the list's open questions: the families a proxy may use (from
// the IP-protocol preference), whether an address is feasible and which DNS
// servers resolve proxy names, or asks an IPublicProxiesCB for them.
// Registration and the count are guarded by one lock; the list itself is
// used by one thread at a time.
#include <mutex>

#include "Common/Proxy/CProxyCommonInfo.h"
#include "StatusCode.h"
#include "errors/PUBLICPROXIESErrors.h"

class IPublicProxiesCB {
public:
    virtual long GetDnsServersForProxyNameResolution(CIPAddrList& rDnsServers) = 0;
    virtual bool IsProxyConnectionFeasible(const CIPAddr& rAddr) = 0;
    virtual long GetProxySupportedIPProtocols(ADDR_FAMILY& rPrimary, ADDR_FAMILY& rSecondary) = 0;

protected:
    virtual ~IPublicProxiesCB() = default;
};

class CPublicProxiesCommon : public CProxyCommonInfo {
public:
    // The registered list with one more holder, or null.
    static CPublicProxiesCommon* acquireInstance();
    // Drops one holder; the registered list is deleted with its last holder,
    // an unregistered object at once.
    void releaseInstance();

protected:
    // PUBLICPROXIES_ERROR_INSTANCE_ALREADY_EXISTS leaves the object
    // unregistered.
    explicit CPublicProxiesCommon(long& rStatus);
    ~CPublicProxiesCommon() override;

    static std::mutex sm_instanceLock;
    static CPublicProxiesCommon* sm_pInstance;
    static unsigned int sm_uiAcquisitionCount;
};

class CPublicProxies : public CPublicProxiesCommon {
public:
    // Creates and registers the list; the caller holds one acquisition. A
    // second creation while a list exists fails, logged, and leaves that
    // list alone: a new answer never inherits the previous one's proxies.
    static STATUSCODE CreateSingletonInstance(CPublicProxies*& rpPublicProxies, IPublicProxiesCB* pPublicProxiesCB);
    // The registered list as this class, with one more holder, or null.
    static CPublicProxies* acquireInstance();

    bool IsProxyConnectionFeasible(const CIPAddr& rAddr) override;
    // From the callback, else from the IP-protocol preference;
    // PREFERENCEMGR_ERROR_NO_INSTANCE without a preference manager.
    long GetProxySupportedIPProtocols(ADDR_FAMILY& rPrimary, ADDR_FAMILY& rSecondary) override;
    // From the callback, else GLOBAL_ERROR_NOT_IMPLEMENTED (the default
    // servers).
    long GetDnsServersForNameResolution(CIPAddrList& rDnsServers) override;

    // Reads the "ProxySettings" and "PublicProxyServerAddress" preferences
    // (and the global file's stored proxy) and records what
    // DetermineProxyServers then uses.
    long ObtainProxySettings(bool bIgnoreBrowserSettings);

private:
    CPublicProxies(long& rStatus, IPublicProxiesCB* pPublicProxiesCB);
    ~CPublicProxies() override;

    IPublicProxiesCB* m_pPublicProxiesCB = nullptr;  // not owned; null in this program
};

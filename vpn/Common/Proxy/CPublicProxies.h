#pragma once
// The process-wide public proxy list: the proxies a connection may go through,
// made by the connection manager from the agent's proxy string and walked by
// the gateway exchange. A reference-counted singleton:
//
//   CPublicProxies* pList = nullptr;
//   CPublicProxies::CreateSingletonInstance(pList, nullptr);   // one holder
//   CPublicProxiesCommon* pHeld = CPublicProxiesCommon::acquireInstance();
//   ...
//   pHeld->releaseInstance();
//   pList->releaseInstance();                                  // deleted here
//
// Registration and the count are guarded by one lock; the list itself is
// used by one thread at a time.
#include <mutex>

#include "Common/Proxy/CProxyCommonInfo.h"
#include "StatusCode.h"
#include "errors/PUBLICPROXIESErrors.h"

class IPublicProxiesCB;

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
    // second creation while a list exists fails and leaves that list alone.
    static STATUSCODE CreateSingletonInstance(CPublicProxies*& rpPublicProxies, IPublicProxiesCB* pPublicProxiesCB);

private:
    CPublicProxies(long& rStatus, IPublicProxiesCB* pPublicProxiesCB);
    ~CPublicProxies() override = default;

    IPublicProxiesCB* m_pPublicProxiesCB = nullptr;  // not owned; null in this program
};

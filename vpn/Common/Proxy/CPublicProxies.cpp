/*
 * Registers at most one proxy list for the process and counts its holders. Construction claims the
 * static pointer or reports that it is taken, acquireInstance adds a holder, and releaseInstance
 * deletes the object when the last one leaves.
 */
#include "Common/Proxy/CPublicProxies.h"

#include "Common/Logging/CAppLog.h"

std::mutex CPublicProxiesCommon::sm_instanceLock;
CPublicProxiesCommon* CPublicProxiesCommon::sm_pInstance = nullptr;
unsigned int CPublicProxiesCommon::sm_uiAcquisitionCount = 0;

CPublicProxiesCommon::CPublicProxiesCommon(long& rStatus) : CProxyCommonInfo(rStatus)
{
    std::lock_guard<std::mutex> guard(sm_instanceLock);
    // Test and registration share one hold of the lock, so two threads cannot both register.
    if (sm_pInstance != nullptr) {
        rStatus = PUBLICPROXIES_ERROR_INSTANCE_ALREADY_EXISTS;
        return;
    }
    rStatus = 0;
    sm_pInstance = this;
    ++sm_uiAcquisitionCount;
}

CPublicProxiesCommon::~CPublicProxiesCommon()
{
    std::lock_guard<std::mutex> guard(sm_instanceLock);
    // An object that failed to register must not wipe the registration of the live list.
    if (sm_pInstance == this) {
        sm_pInstance = nullptr;
        sm_uiAcquisitionCount = 0;
    }
}

CPublicProxiesCommon* CPublicProxiesCommon::acquireInstance()
{
    std::lock_guard<std::mutex> guard(sm_instanceLock);
    if (sm_pInstance != nullptr) {
        ++sm_uiAcquisitionCount;
    }
    return sm_pInstance;
}

void CPublicProxiesCommon::releaseInstance()
{
    {
        // The inner block frees the lock before the delete, because the destructor takes the same
        // non-recursive mutex.
        std::lock_guard<std::mutex> guard(sm_instanceLock);
        if (sm_pInstance == this && sm_uiAcquisitionCount > 1) {
            --sm_uiAcquisitionCount;
            return;
        }
    }
    // The last holder of the registered list, or an unregistered object.
    delete this;
}

CPublicProxies::CPublicProxies(long& rStatus, IPublicProxiesCB* pPublicProxiesCB)
    : CPublicProxiesCommon(rStatus), m_pPublicProxiesCB(pPublicProxiesCB)
{
}

STATUSCODE CPublicProxies::CreateSingletonInstance(CPublicProxies*& rpPublicProxies,
                                                   IPublicProxiesCB* pPublicProxiesCB)
{
    long status = 0;
    CPublicProxies* pList = new CPublicProxies(status, pPublicProxiesCB);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CPublicProxies", status);
        // The object was never registered, so this deletes it at once.
        pList->releaseInstance();
        rpPublicProxies = nullptr;
        return status;
    }
    rpPublicProxies = pList;
    return 0;
}

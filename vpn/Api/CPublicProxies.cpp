/*
 * Keeps one registered proxy list per process and counts its holders. The base constructor
 * registers the object or refuses through rStatus, acquireInstance() adds a holder, and
 * releaseInstance() drops one or deletes the object, whose destructor clears the registration. The
 * derived class answers the list's questions from the callback if it has one, and otherwise from
 * the preferences or a fixed default.
 */
#include "Api/CPublicProxies.h"

#include "Api/PreferenceMgr.h"
#include "Api/Preferences/Preference.h"
#include "Api/Preferences/PreferenceBase.h"
#include "Api/UserPreferences.h"
#include "Common/Base/CInstanceSmartPtr.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Utility/URL.h"
#include "errors/GLOBALErrors.h"
#include "errors/PREFERENCEMGRErrors.h"

std::mutex CPublicProxiesCommon::sm_instanceLock;
CPublicProxiesCommon* CPublicProxiesCommon::sm_pInstance = nullptr;
unsigned int CPublicProxiesCommon::sm_uiAcquisitionCount = 0;

CPublicProxiesCommon::CPublicProxiesCommon(long& rStatus) : CProxyCommonInfo(rStatus)
{
    std::lock_guard<std::mutex> guard(sm_instanceLock);
    if (sm_pInstance != nullptr) {
        // A constructor returns no value, so refusal is signalled through rStatus alone. The
        // object exists all the same, and its creator still has to release it.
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
    // An object that was refused registration also passes through here, and must leave the
    // registered list and its count as they are.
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
        std::lock_guard<std::mutex> guard(sm_instanceLock);
        // Creation sets the count to 1 and one acquireInstance() makes it 2. The first release
        // then goes from 2 to 1 and returns; the second finds 1 and goes on to the delete. The
        // lock's block ends before that, since the destructor locks the same non-recursive mutex.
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

CPublicProxies::~CPublicProxies()
{
    ClearProxyCredentials();
}

STATUSCODE CPublicProxies::CreateSingletonInstance(CPublicProxies*& rpPublicProxies,
                                                   IPublicProxiesCB* pPublicProxiesCB)
{
    long status = 0;
    CPublicProxies* pList = new CPublicProxies(status, pPublicProxiesCB);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CPublicProxies", status);
        // The refused object is not sm_pInstance, so this deletes it at once and takes no holder
        // from the existing list.
        pList->releaseInstance();
        rpPublicProxies = nullptr;
        return status;
    }
    rpPublicProxies = pList;
    return 0;
}

CPublicProxies* CPublicProxies::acquireInstance()
{
    // Only CPublicProxies objects are ever registered.
    return static_cast<CPublicProxies*>(CPublicProxiesCommon::acquireInstance());
}

bool CPublicProxies::IsProxyConnectionFeasible(const CIPAddr& rAddr)
{
    return m_pPublicProxiesCB != nullptr ? m_pPublicProxiesCB->IsProxyConnectionFeasible(rAddr) : true;
}

long CPublicProxies::GetProxySupportedIPProtocols(ADDR_FAMILY& rPrimary, ADDR_FAMILY& rSecondary)
{
    // Both outputs get a value before anything can fail, so a caller that meets the missing
    // preference manager still reads IPv4 as primary and no secondary family.
    rPrimary = AF_IPV4;
    rSecondary = AF_NONE;
    if (m_pPublicProxiesCB != nullptr) {
        return m_pPublicProxiesCB->GetProxySupportedIPProtocols(rPrimary, rSecondary);
    }
    CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
    if (!preferences) {
        CAPPLOG_ERROR_RC("CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    bool replaced = false;
    bool removed = false;
    const long status = preferences->GetSupportedIPProtocols(rPrimary, rSecondary, replaced, removed);
    // A failed lookup is only logged here; the status still goes back to the caller, who decides
    // what to do with it.
    if (status != 0) {
        CAPPLOG_RC(DBG_Warning, "PreferenceMgr::GetSupportedIPProtocols", status, nullptr);
    }
    return status;
}

long CPublicProxies::GetDnsServersForNameResolution(CIPAddrList& rDnsServers)
{
    // Cleared on both paths, so servers from an earlier call cannot be mistaken for an answer when
    // the result is GLOBAL_ERROR_NOT_IMPLEMENTED.
    rDnsServers.clear();
    if (m_pPublicProxiesCB != nullptr) {
        return m_pPublicProxiesCB->GetDnsServersForProxyNameResolution(rDnsServers);
    }
    return GLOBAL_ERROR_NOT_IMPLEMENTED;
}

#include "Api/AHS/CHeadendSelection.h"

#include <vector>

#include "Api/ClientIfcBase.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Proxy/ProxyIfc.h"

CHeadendSelection::CHeadendSelection(void* pAHSCB, const std::string& lastHeadend, unsigned int reason, long& status)
    : m_pAHSCB(pAHSCB), ms_LastHeadend(lastHeadend), mui_Reason(reason)
{
    status = 0;
    if (pAHSCB == nullptr) {
        status = HEADENDSELECTION_ERROR_NULL_POINTER;
        CAPPLOG_ERROR_RC("CHeadendSelection::CHeadendSelection", status);
    }
}

CHeadendSelection::~CHeadendSelection() = default;

void CHeadendSelection::SetProxy(ProxyIfc* pProxy)
{
    mp_Proxy.reset(pProxy);
}

void CHeadendSelection::run()
{
    if (m_pAHSCB == nullptr || m_bStop) {
        return;
    }
    std::vector<std::string> ranked;
    long status = 0;
    if (ms_LastHeadend.empty()) {
        status = HEADENDSELECTION_ERROR_NO_HEADENDS;
        CAPPLOG_ERROR_RC("CHeadendSelection::run", status);
    } else {
        ranked.push_back(ms_LastHeadend);
    }
    static_cast<ClientIfcBase*>(m_pAHSCB)->AHSSelectedHost(mui_Reason, ranked, status, std::string());
}

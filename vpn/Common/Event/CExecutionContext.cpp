#include "Common/Event/CExecutionContext.h"

#include <algorithm>

#include "Common/Logging/CAppLog.h"
#include "errors/EVENTErrors.h"

CManualLock CExecutionContext::sm_AcquisitionLock(500);
std::vector<CExecutionContext::MultitonEntry> CExecutionContext::sm_InstanceVector;

namespace {
constexpr unsigned long kDefaultEventWaitMs = 1000;
constexpr unsigned long kInfiniteWaitMs = 0xFFFFFFFFul;
}  // namespace

CExecutionContext::CExecutionContext(STATUSCODE& rStatus, INSTANCE_ID instanceId) : m_instanceId(instanceId)
{
    rStatus = 0;
}

// Members go in reverse order: the timer list, then the event list.
CExecutionContext::~CExecutionContext() = default;

STATUSCODE CExecutionContext::CreateMultitonInstance(CExecutionContext*& rpExecutionContext, INSTANCE_ID instanceId)
{
    rpExecutionContext = nullptr;
    CAutoLock lock(sm_AcquisitionLock);
    const size_t index = static_cast<size_t>(instanceId);
    if (index >= sm_InstanceVector.size()) {
        sm_InstanceVector.resize(index + 1);
    }
    MultitonEntry& entry = sm_InstanceVector[index];
    if (entry.pInstance != nullptr || entry.uiAcquisitionCount != 0) {
        CAPPLOG_DEBUG(DBG_Error, "Attempting to create a multiton instance class that already exists");
        return EXECUTIONCONTEXT_ERROR_ALREADY_INITIALIZED;
    }
    STATUSCODE status = 0;
    CExecutionContext* pContext = new CExecutionContext(status, instanceId);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CExecutionContext", status);
        delete pContext;
        return status;
    }
    entry.pInstance = pContext;
    entry.uiAcquisitionCount = 1;
    rpExecutionContext = pContext;
    return 0;
}

CExecutionContext* CExecutionContext::acquireInstance(INSTANCE_ID instanceId)
{
    CAutoLock lock(sm_AcquisitionLock);
    const size_t index = static_cast<size_t>(instanceId);
    if (index >= sm_InstanceVector.size() || sm_InstanceVector[index].pInstance == nullptr) {
        return nullptr;
    }
    ++sm_InstanceVector[index].uiAcquisitionCount;
    return sm_InstanceVector[index].pInstance;
}

uint32_t CExecutionContext::GetAcquisitionCount(INSTANCE_ID instanceId)
{
    CAutoLock lock(sm_AcquisitionLock);
    const size_t index = static_cast<size_t>(instanceId);
    return index < sm_InstanceVector.size() ? sm_InstanceVector[index].uiAcquisitionCount : 0;
}

void CExecutionContext::releaseInstance()
{
    CAutoLock lock(sm_AcquisitionLock);
    const size_t index = static_cast<size_t>(m_instanceId);
    if (index >= sm_InstanceVector.size()) {
        CAPPLOG_DEBUG(DBG_Warning, "Releasing an execution context instance that does not exist in the multiton vector");
        delete this;
        return;
    }
    MultitonEntry& entry = sm_InstanceVector[index];
    if (entry.pInstance != this) {
        CAPPLOG_DEBUG(DBG_Warning, "Releasing an execution context instance that does not match the multiton vector");
        delete this;
        return;
    }
    if (entry.uiAcquisitionCount == 0) {
        CAPPLOG_DEBUG(DBG_Error, "Releasing an execution context instance with a multiton acquisition count of zero");
        entry.pInstance = nullptr;
        delete this;
        return;
    }
    if (--entry.uiAcquisitionCount == 0) {
        entry.pInstance = nullptr;
        delete this;
    }
}

STATUSCODE CExecutionContext::WaitOnTimersAndEvents(unsigned long ulMaxWaitTimeMs, bool bNoMessageLoop)
{
    unsigned long waitMs = 0;
    if (ulMaxWaitTimeMs != 0) {
        unsigned long timerMs = 0;
        const STATUSCODE rc = m_timerList.TimeToExpired(timerMs);
        if (rc != 0) {
            CAPPLOG_RC(DBG_Warning, "CTimerList::TimeToExpired", rc, "Defaulting to %d ms event wait",
                       static_cast<int>(kDefaultEventWaitMs));
            timerMs = kDefaultEventWaitMs;
        }
        // Longer waits than the 32-bit count are the same "no limit".
        waitMs = std::min({timerMs, ulMaxWaitTimeMs, kInfiniteWaitMs});
    }

    STATUSCODE rc = m_eventList.WaitOnEvents(static_cast<unsigned int>(waitMs), bNoMessageLoop);
    if (rc != 0 && rc != EVENT_ERROR_WAIT_TIMEOUT) {
        CAPPLOG_ERROR_RC("CEventList::WaitOnEvents", rc);
        return rc;
    }
    rc = m_timerList.CheckExpired();
    CAPPLOG_RETURN_IF_FAILED("CTimerList::CheckExpired", rc);
    return 0;
}

STATUSCODE CExecutionContext::WaitOnTimersAndEvents(bool bNoWait)
{
    return WaitOnTimersAndEvents(bNoWait ? 0ul : kInfiniteWaitMs, false);
}

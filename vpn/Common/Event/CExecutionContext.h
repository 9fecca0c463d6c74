#pragma once
// One thread's event loop: an event list and a timer list under an instance
// identifier. Contexts live in a process-wide table with acquisition counts,
// so every object that needs a thread's loop finds it by its identifier.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "Common/Event/CEventList.h"
#include "Common/Base/CManualLock.h"
#include "Common/Event/CTimerList.h"
#include "StatusCode.h"
#include "errors/EXECUTIONCONTEXTErrors.h"

class CExecutionContext {
public:
    enum INSTANCE_ID {
        API_INSTANCE = 0,
        AGENT_INSTANCE = 1,
        CONN_MANAGER_INSTANCE = 2,
        PHONEHOME_INSTANCE = 3,
        DNS_RESOLVER_INSTANCE = 4,
        DNLDR_PLUGIN_INSTANCE = 5,
        DNLDR_CLOUD_PLUGIN_INSTANCE = 6,
        MGMT_APP_INSTANCE = 7,
        SW_UPDATE_MONITOR_PLUGIN_INSTANCE = 8,
        DNLDR_EXE_MAIN_CTRL_THREAD = 0,
        DNLDR_EXE_IPC_TASK_THREAD = 1,
        GUI_EXE_API_INSTANCE_PLACE_HOLDER = 0,
        GUI_EXE_MONITORING_THREAD_INSTANCE = 1,
        MSI_EXE_INSTANCE = 0
    };

    // Creates the context of the identifier with one acquisition;
    // EXECUTIONCONTEXT_ERROR_ALREADY_INITIALIZED when it exists.
    static STATUSCODE CreateMultitonInstance(CExecutionContext*& rpExecutionContext, INSTANCE_ID instanceId);
    // The registered context with one more acquisition, or null.
    static CExecutionContext* acquireInstance(INSTANCE_ID instanceId);
    static uint32_t GetAcquisitionCount(INSTANCE_ID instanceId);
    // Drops one acquisition; the last one destroys the context.
    void releaseInstance();

    CEventList* GetEventList() { return &m_eventList; }
    CTimerList* GetTimerList() { return &m_timerList; }
    INSTANCE_ID GetInstanceId() const { return m_instanceId; }

    // One turn of the loop: wait for events no longer than the next timer
    // (and ulMaxWaitTimeMs) allows, dispatch them, then fire due timers.
    // A turn that only timed out is a success.
    STATUSCODE WaitOnTimersAndEvents(unsigned long ulMaxWaitTimeMs, bool bNoMessageLoop);
    // Waits 0 ms when bNoWait, else as long as the next timer allows.
    STATUSCODE WaitOnTimersAndEvents(bool bNoWait);

    // Any thread: runs the call on the thread that drives this context, in
    // one of its next turns, after the calls posted before it. Event and
    // timer lists take no locks, so this is how another thread gets a timer
    // made, started or deleted. False for an empty call, or when the driving
    // thread could not be woken (the call then waits for its next turn).
    // Calls still queued when the context goes are destroyed without running.
    bool PostCall(std::function<void()> call);

    CExecutionContext(const CExecutionContext&) = delete;
    CExecutionContext& operator=(const CExecutionContext&) = delete;

    CExecutionContext::INSTANCE_ID m_instanceId;
    CEventList m_eventList;
    CTimerList m_timerList;

private:
    CExecutionContext(STATUSCODE& rStatus, INSTANCE_ID instanceId);
    ~CExecutionContext();

    static void postedCallsSignaled(void* pContext, int32_t iUnused);
    void runPostedCalls();

    CManualLock m_postedCallsLock{500};
    std::deque<std::function<void()>> m_postedCalls;  // under m_postedCallsLock
    std::unique_ptr<CCEvent> m_upPostedCallsEvent;

    struct MultitonEntry {
        CExecutionContext* pInstance = nullptr;
        uint32_t uiAcquisitionCount = 0;
    };

    static CManualLock sm_AcquisitionLock;
    static std::vector<MultitonEntry> sm_InstanceVector;
};

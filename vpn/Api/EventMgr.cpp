#include "Api/EventMgr.h"

#include "Api/ClientIfcBase.h"
#include "Api/Prompt/ConnectPromptInfo.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Logging/LoggingMessages.h"
#include "Common/i18n/MsgWithArg.h"

EventMgr::EventMgr(ClientIfcBase* pClientIfc)
    : mo_ClientIfc(pClientIfc), m_EventMgrLock(500), m_ShutdownLock(500), m_AttachedLock(500)
{
}

EventMgr::~EventMgr()
{
    delete mp_pendingConnectPromptInfo;
    delete mo_ConnectPrompt;
    delete mop_EventInst;
    deleteQueue(mo_QueuedMessages);
    deleteQueue(mo_QueuedWMHint);
    deleteQueue(mo_QueuedState);
}

void EventMgr::deleteQueue(std::list<EventInst*>& queue)
{
    for (EventInst* pEvent : queue) {
        delete pEvent;
    }
    queue.clear();
}

// ---- producer rule

void EventMgr::beforeStore()
{
    if (!isAnythingWaiting()) {
        mb_SendEventAvailNotice = true;
    }
}

void EventMgr::afterStore()
{
    if (mb_SendEventAvailNotice && !isShutdown() && isAttached()) {
        // Cleared first: in the non-event model the call delivers at once and
        // a callback that stores again owes a notice of its own.
        mb_SendEventAvailNotice = false;
        mo_ClientIfc->EventAvailable();
    }
}

bool EventMgr::isAnythingWaiting() const
{
    return !mo_QueuedMessages.empty() || !mo_QueuedWMHint.empty() || !mo_QueuedState.empty() ||
           mb_VPNStatsAvailable || mb_ServiceReady || !ms_ExitNotice.empty() || mb_ActiveHostAvailable ||
           mb_ConnectPromptAvailable || mb_BannerAvailable || mb_PreConnectReminderAvailable ||
           m_bCertBlockedErrorAvailable || m_bCertWarningAvailable;
}

bool EventMgr::isEventAvailable()
{
    CAutoLock guard(m_EventMgrLock);
    return isAnythingWaiting();
}

bool EventMgr::isSingleLogoutPending() const
{
    const bool waiting =
        mb_ConnectPromptAvailable && mo_ConnectPrompt != nullptr && mo_ConnectPrompt->getConnectPromptType() == SINGLELOGOUT;
    const bool answering =
        mp_pendingConnectPromptInfo != nullptr && mp_pendingConnectPromptInfo->getConnectPromptType() == SINGLELOGOUT;
    return waiting || answering;
}

// ---- producers

void EventMgr::addMessage(const std::string& notice, MessageType type, bool bSensitive)
{
    CAutoLock guard(m_EventMgrLock);
    beforeStore();
    mo_QueuedMessages.push_back(new EventInst(notice, type, bSensitive));
    afterStore();
}

void EventMgr::addMessage(const MsgWithArg& notice, MessageType type, bool bSensitive)
{
    CAutoLock guard(m_EventMgrLock);
    beforeStore();
    mo_QueuedMessages.push_back(new EventInst(notice, type, bSensitive));
    afterStore();
}

void EventMgr::setExitNotice(const std::string& exitNotice, int exitRC)
{
    CAutoLock guard(m_EventMgrLock);
    beforeStore();
    ms_ExitNotice = exitNotice;
    mi_ExitRC = exitRC;
    afterStore();
}

void EventMgr::setWMHint(WMHint hint, WMHintReason hintReason)
{
    CAutoLock guard(m_EventMgrLock);
    beforeStore();
    mo_QueuedWMHint.push_back(new EventInst(hint, hintReason));
    afterStore();
}

long EventMgr::setConnectPromptInfo(const ConnectPromptInfo& connectPrompt)
{
    CAutoLock guard(m_EventMgrLock);
    beforeStore();
    long status = 0;
    if (isSingleLogoutPending()) {
        status = EVENTMGR_ERROR_SSO_LOGOUT_PENDING;
    } else {
        delete mo_ConnectPrompt;
        mo_ConnectPrompt = new ConnectPromptInfo(connectPrompt);
        mb_ConnectPromptAvailable = true;
    }
    afterStore();
    return status;
}

long EventMgr::setState(VPNState state, VPNSubState subState, std::string stateString, bool forceUpdate)
{
    CAPPLOG_VERBOSE(CLC_VPN_STATE, CUST_LOG_LEVEL_1, "setState %i %i", static_cast<int>(state), static_cast<int>(subState));
    CAutoLock guard(m_EventMgrLock);
    beforeStore();
    long status = 0;
    if (state == me_VPNState && subState == me_VPNSubState && !forceUpdate) {
        // Nothing changed.
    } else if (state == DISCONNECTED && isSingleLogoutPending()) {
        status = EVENTMGR_ERROR_SSO_LOGOUT_PENDING;
    } else {
        mb_processConnectPromptBeforeState = (state == DISCONNECTED && mb_ConnectPromptAvailable);
        CAPPLOG_VERBOSE(CLC_VPN_STATE, CUST_LOG_LEVEL_1, "Commit setting state %i %i", static_cast<int>(state),
                        static_cast<int>(subState));
        me_VPNState = state;
        me_VPNSubState = subState;
        ms_VPNStateString = stateString;
        mo_QueuedState.push_back(new EventInst(state, subState, stateString));
    }
    SecureString<std::string>::Reset(stateString);
    afterStore();
    return status;
}

void EventMgr::notifyState()
{
    CAutoLock guard(m_EventMgrLock);
    beforeStore();
    mo_QueuedState.push_back(new EventInst(me_VPNState, me_VPNSubState, ms_VPNStateString));
    afterStore();
}

void EventMgr::setStats(VPNStats* stats)
{
    CAutoLock guard(m_EventMgrLock);
    beforeStore();
    if (stats == nullptr) {
        mb_VPNStatsAvailable = false;
    } else {
        mo_VPNStats = *stats;
        mb_VPNStatsAvailable = true;
    }
    afterStore();
}

void EventMgr::setServiceReady()
{
    CAutoLock guard(m_EventMgrLock);
    beforeStore();
    mb_ServiceReady = true;
    afterStore();
}

void EventMgr::setActiveHost(const std::string& activeHost)
{
    CAutoLock guard(m_EventMgrLock);
    beforeStore();
    ms_ActiveHost = activeHost;
    mb_ActiveHostAvailable = true;
    afterStore();
}

void EventMgr::setBanner(const std::string& banner)
{
    CAutoLock guard(m_EventMgrLock);
    beforeStore();
    ms_Banner = banner;
    mb_BannerAvailable = true;
    afterStore();
}

void EventMgr::setPreConnectReminder(const std::string& rtstrPreConnectReminder)
{
    CAutoLock guard(m_EventMgrLock);
    beforeStore();
    mtstr_PreConnectReminder = rtstrPreConnectReminder;
    mb_PreConnectReminderAvailable = true;
    afterStore();
}

void EventMgr::setCertBlocked(const std::string& tstrUntrustedServer)
{
    CAutoLock guard(m_EventMgrLock);
    beforeStore();
    m_tstrUntrustedServer = tstrUntrustedServer;
    m_bCertBlockedErrorAvailable = true;
    afterStore();
}

void EventMgr::setCertWarning(const std::string& rtstrUntrustedServer, const std::list<std::string>& rltstrCertErrors,
                              bool bAllowImport)
{
    CAutoLock guard(m_EventMgrLock);
    beforeStore();
    m_tstrUntrustedServer = rtstrUntrustedServer;
    m_ltstrCertErrors = rltstrCertErrors;
    m_bAllowImport = bAllowImport;
    m_bCertWarningAvailable = true;
    afterStore();
}

// ---- consumer

EventInst* EventMgr::getNextEventInstance(std::list<EventInst*>& queue)
{
    CAutoLock guard(m_EventMgrLock);
    if (queue.empty()) {
        return nullptr;
    }
    mop_EventInst = queue.front();
    queue.pop_front();
    return mop_EventInst;
}

void EventMgr::ProcessEvents()
{
    CAutoLock guard(m_EventMgrLock);
    while (isAnythingWaiting()) {
        if (isShutdown() || !isAttached()) {
            break;
        }
        if (!ms_ExitNotice.empty()) {
            const std::string notice = ms_ExitNotice;
            ms_ExitNotice.clear();
            mo_ClientIfc->ExitNoticeCB(notice, mi_ExitRC);
        } else if (!mo_QueuedWMHint.empty()) {
            EventInst* pEvent = getNextEventInstance(mo_QueuedWMHint);
            mo_ClientIfc->WMHintCB(pEvent->getWMHint(), pEvent->getWMHintReason());
            delete pEvent;
            mop_EventInst = nullptr;
        } else if (!mo_QueuedState.empty() && !(mb_ConnectPromptAvailable && mb_processConnectPromptBeforeState)) {
            EventInst* pEvent = getNextEventInstance(mo_QueuedState);
            CAPPLOG_VERBOSE(CLC_VPN_STATE, CUST_LOG_LEVEL_1, "Invoking StateCB state=%i substate=%i",
                            static_cast<int>(pEvent->getVPNState()), static_cast<int>(pEvent->getVPNSubState()));
            mo_ClientIfc->StateCB(pEvent->getVPNState(), pEvent->getVPNSubState(), pEvent->getText());
            CAPPLOG_VERBOSE(CLC_VPN_STATE, CUST_LOG_LEVEL_1, "Invoked StateCB");
            delete pEvent;
            mop_EventInst = nullptr;
        } else if (!mo_QueuedMessages.empty()) {
            EventInst* pEvent = getNextEventInstance(mo_QueuedMessages);
            mo_ClientIfc->NoticeCB(pEvent->getText(), pEvent->getMessageType(), pEvent->IsSensitive());
            delete pEvent;
            mop_EventInst = nullptr;
        } else if (mb_ConnectPromptAvailable) {
            mb_ConnectPromptAvailable = false;
            mb_processConnectPromptBeforeState = false;
            ConnectPromptInfo* pPrevious = mp_pendingConnectPromptInfo;
            mp_pendingConnectPromptInfo = new ConnectPromptInfo(*mo_ConnectPrompt);
            if (mo_ClientIfc->isConnectRequestActive()) {
                mp_pendingConnectPromptInfo->setSubmitButtonState(DISABLED);
            }
            ConnectPromptInfo* pDelivered = mp_pendingConnectPromptInfo;
            mo_ClientIfc->UserPromptCB(*pDelivered);
            // Kept alive until the callback returned, so the application never
            // holds a deleted set.
            delete pPrevious;
        } else if (mb_ServiceReady) {
            mb_ServiceReady = false;
            mo_ClientIfc->ServiceReadyCB();
        } else if (mb_VPNStatsAvailable) {
            mb_VPNStatsAvailable = false;
            mo_ClientIfc->StatsCB(mo_VPNStats);
        } else if (mb_ActiveHostAvailable) {
            mb_ActiveHostAvailable = false;
            mo_ClientIfc->deliverWebLaunchHostCB(ms_ActiveHost);
        } else if (mb_BannerAvailable) {
            mb_BannerAvailable = false;
            mo_ClientIfc->BannerCB(ms_Banner);
        } else if (mb_PreConnectReminderAvailable) {
            mb_PreConnectReminderAvailable = false;
            mo_ClientIfc->PreConnectReminderCB(mtstr_PreConnectReminder);
        } else if (m_bCertWarningAvailable) {
            m_bCertWarningAvailable = false;
            mo_ClientIfc->CertWarningCB(m_tstrUntrustedServer, m_ltstrCertErrors, m_bAllowImport);
            m_tstrUntrustedServer.clear();
            m_ltstrCertErrors.clear();
            m_vServerCertDER.clear();
        } else if (m_bCertBlockedErrorAvailable) {
            m_bCertBlockedErrorAvailable = false;
            mo_ClientIfc->CertBlockedCB(m_tstrUntrustedServer);
            m_tstrUntrustedServer.clear();
        } else {
            break;
        }
    }
}

VPNState EventMgr::getState()
{
    CAutoLock guard(m_EventMgrLock);
    return me_VPNState;
}

ConnectPromptInfo* EventMgr::getPendingConnectPromptInfo()
{
    CAutoLock guard(m_EventMgrLock);
    return mp_pendingConnectPromptInfo;
}

void EventMgr::clearPendingConnectPromptInfo()
{
    CAutoLock guard(m_EventMgrLock);
    delete mp_pendingConnectPromptInfo;
    mp_pendingConnectPromptInfo = nullptr;
}

void EventMgr::setShutdown()
{
    {
        CAutoLock guard(m_ShutdownLock);
        mb_Shutdown = true;
    }
    unSetAttached();
}

bool EventMgr::isShutdown()
{
    CAutoLock guard(m_ShutdownLock);
    return mb_Shutdown;
}

bool EventMgr::isAttached()
{
    CAutoLock guard(m_AttachedLock);
    return mb_Attached;
}

void EventMgr::unSetAttached()
{
    CAutoLock guard(m_AttachedLock);
    mb_Attached = false;
}

void EventMgr::setAttached()
{
    bool owed = false;
    {
        // The owed flag is the producers' field: read and cleared under their
        // lock, taken before the attached lock as the producers do.
        CAutoLock eventGuard(m_EventMgrLock);
        CAutoLock guard(m_AttachedLock);
        mb_Attached = true;
        owed = mb_SendEventAvailNotice;
        mb_SendEventAvailNotice = false;
    }
    if (owed && !isShutdown()) {
        mo_ClientIfc->EventAvailable();
    }
}

void EventMgr::disableThreadLocking()
{
    // The non-event model delivers on whichever thread stores, and the IPC
    // thread and the application still store at the same time: the recursive
    // lock stays on, which delivery on the storing thread tolerates.
    CAutoLock guard(m_EventMgrLock);
    mb_ThreadLocking = false;
    CAPPLOG_DEBUG(DBG_Informational, "Event delivery on the storing thread; the event lock stays on");
}

bool EventMgr::isThreadLockingEnabled()
{
    return true;
}

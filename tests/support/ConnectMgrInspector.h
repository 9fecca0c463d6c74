#pragma once
// Tests read what the connection manager keeps to itself (the connection
// data, its timers and queued messages) through this one friend, and set
// the few marks that only later parts of the connect flow set. Header only,
// so every test program that includes it has the one definition.
#include <memory>
#include <string>

#include "Api/AgentAuthResponder.h"
#include "Api/ClientCertChoice.h"
#include "Api/ClientIfcBase.h"
#include "Api/ClientIfcInternal.h"
#include "Api/ConnectIfc.h"
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrData.h"
#include "Api/ConnectMgrSteps.h"
#include "Api/DownloaderHandoff.h"
#include "Api/LocalRequest.h"
#include "Api/PostureLibrary.h"
#include "Api/SDIMgr.h"
#include "Api/xml/AggAuth.h"
#include "Common/Event/CCEvent.h"

class ConnectMgrInspector {
public:
    // The connection manager of an application's core.
    static ConnectMgr& of(ClientIfcBase& app) { return *app.m_pClientIfcInternal->getConnectMgr(); }
    static AgentIfc& agentOf(ClientIfcBase& app) { return *app.m_pClientIfcInternal->getAgentIfc(true); }
    // The hub an application's core hands its workers.
    static ClientHub& hubOf(ClientIfcBase& app) { return app.m_pClientIfcInternal->hub(); }
    // Held by a test, the manager's thread cannot take events off its list:
    // what is posted meanwhile is handled in one pass.
    static CManualLock& connectLock(ConnectMgr& m) { return m.d->m_ConnectLock; }
    static unsigned long idleTimerMsLeft(ConnectMgr& m)
    {
        CAutoLock guard(m.d->m_ConnectLock);
        unsigned long left = 0;
        if (m.d->m_authIdleTimer == nullptr || m.d->m_authIdleTimer->TimeToExpired(left) != 0) {
            return 0;
        }
        return left;
    }
    static ConnectIfcData& data(ConnectMgr& m) { return m.connectionData(); }
    // A teardown step asked of the calling thread, as the manager's code
    // asks it (the guard counts it when this thread is not the owner).
    static void tellAgentTunnelNotWanted(ConnectMgr& m)
    {
        ConnectMgr::Steps::tellAgentTunnelNotWanted(m, m.onOwner("the agent's end notice"));
    }
    // The failed end of an attempt to the host, as the request course takes
    // it; then the failure made to lie that many seconds further back.
    static void endFailedAttempt(ConnectMgr& m, const std::string& host)
    {
        ConnectMgr::Steps::endFailedAttempt(m, host);
    }
    // The browser sign-on login as the answer to its prompt, with the
    // answers the poll carries.
    static void startSsoBrowserLogin(ConnectMgr& m, ConnectPromptInfo& prompt, const CredentialList& credentials)
    {
        ConnectMgr::Steps::startSsoBrowserLogin(m, prompt, credentials);
    }
    static void ageConnectFailure(ConnectMgr& m, time_t seconds)
    {
        CAutoLock guard(m.d->m_ConnectLock);
        m.d->m_ConnectFailTime -= seconds;
    }
    static SDIMgr& tokenMgr(ConnectMgr& m) { return *m.d->mo_SDIMgr; }
    static DownloaderHandoff& downloader(ConnectMgr& m) { return *m.d->mo_Downloader; }
    static AggAuth& aggAuth(ConnectMgr& m) { return m.aggAuth(); }
    static bool idleTimerRunning(ConnectMgr& m)
    {
        CAutoLock guard(m.d->m_ConnectLock);
        return m.d->m_authIdleTimer != nullptr && m.d->m_authIdleTimer->IsTimerRunning();
    }
    static size_t queuedMessages(ConnectMgr& m)
    {
        CAutoLock guard(m.d->m_ConnectLock);
        return m.d->m_pIpcMessageQueue.size();
    }
    // IPsec group changes waiting for the manager's thread.
    static size_t queuedGroupChanges(ConnectMgr& m)
    {
        CAutoLock guard(m.d->m_ConnectLock);
        return m.d->m_IpsecGroupChanges.size();
    }
    // Hands the gateway exchange object over to the caller (may be null).
    static ConnectIfc* takeConnectIfc(ConnectMgr& m)
    {
        return m.d->mo_ConnectIfc.release();
    }
    // Gives the manager a gateway exchange the test has connected.
    static void setConnectIfc(ConnectMgr& m, ConnectIfc* pConnectIfc)
    {
        CAutoLock guard(m.d->m_ConnectLock);
        m.d->mo_ConnectIfc.reset();
        m.d->mo_ConnectIfc.reset(pConnectIfc);
    }
    // Whether the process holds the posture library, and whether every one
    // of its entry points is bound.
    static bool rlmLoaded() { return PostureLibrary::instance().isLoaded(); }
    static bool rlmEntryPointsBound() { return PostureLibrary::instance().boundEntryPoints() == 5; }
    static bool rlmEntryPointsCleared() { return PostureLibrary::instance().boundEntryPoints() == 0; }
    static ConnectMgr::CONNECTION_TYPE connectionType(ConnectMgr& m) { return m.d->m_eConnectionType; }
    static void setConnectionType(ConnectMgr& m, ConnectMgr::CONNECTION_TYPE type) { m.d->m_eConnectionType = type; }
    // Whether the manager aims at the primary gateway address.
    static void setUsePrimaryHostAddr(ConnectMgr& m, bool usePrimary) { m.d->m_bUsePrimaryHostAddr = usePrimary; }
    // What the gateway reply handling sets when aggregate authentication is
    // in use.
    static void setAggAuthInUse(ConnectMgr& m, bool inUse)
    {
        CAutoLock guard(m.d->m_ConnectLock);
        m.aggAuth().m_strInUseFlag = inUse ? "1" : "";
    }
    // A pending local request of the type, as the answer handling leaves it.
    static void setLocalRequest(ConnectMgr& m, RequestType type)
    {
        CAutoLock guard(m.d->m_ConnectLock);
        m.localRequest() = std::make_unique<LocalRequest>(type);
    }
    // Whether the last form named "get" as its method itself.
    static void setFormAsksForGet(ConnectMgr& m, bool asks) { m.d->mb_FormAsksForGet = asks; }
    static void clearLocalRequest(ConnectMgr& m)
    {
        CAutoLock guard(m.d->m_ConnectLock);
        m.localRequest().reset();
    }
    // The user-response event as a waiting manager thread makes it.
    static void armUserResponseEvent(ConnectMgr& m)
    {
        CAutoLock guard(m.d->m_ConnectLock);
        long status = 0;
        m.d->mop_UserResponseEvent.reset();
        m.d->mop_UserResponseEvent = std::make_unique<CCEvent>(status, 0, CCEvent::EHT_UNDEFINED, "test user response");
    }
    // Whether the event was set since the last look (and takes the signal).
    static bool userResponseSignalled(ConnectMgr& m)
    {
        CAutoLock guard(m.d->m_ConnectLock);
        return m.d->mop_UserResponseEvent != nullptr && m.d->mop_UserResponseEvent->WaitEvent(0, true, false) == 0;
    }
    static bool tunnelCompletionSignalled(ConnectMgr& m)
    {
        CAutoLock guard(m.d->m_TunnelIntiationCompletionLock);
        return m.d->mop_TunnelInitiationCompletionEvent != nullptr &&
               m.d->mop_TunnelInitiationCompletionEvent->WaitEvent(0, true, false) == 0;
    }
    // The failure mark certificate authentication leaves for the rest of
    // the connect, and the certificate a gateway CA import left the manager
    // holding (null once the connection was reset).
    static void setHadCertFailure(ConnectMgr& m, bool failed) { m.d->mo_CertChoice->setHadFailure(failed); }
    static CertObj* importedClientCert(ConnectMgr& m) { return m.d->mo_CertChoice->imported(); }
    static LocalRequest* localRequest(ConnectMgr& m) { return m.localRequest().get(); }
    static bool threadHasWakeUpEvent(ConnectMgr& m)
    {
        CAutoLock guard(m.d->m_ConnectLock);
        return m.d->mop_apiEventMgr != nullptr;
    }
    // What the manager's thread does at the start of its next event: takes
    // what other threads handed over for the conversation.
    static void takeHandedOver(ConnectMgr& m) { ConnectMgr::Steps::takeHandedOver(m); }
    // The session values of the agent's last auth-complete request.
    static ConnectMgr::IKE_CONNECTION_INFO ikeConnectInfo(ConnectMgr& m) { return m.d->mo_AgentAuth->session(); }
};

#include "Api/ClientIfcInternal.h"

#include "Api/AHS/CHeadendSelection.h"
#include "Api/AgentIfc.h"
#include "Api/ApiThread.h"
#include "Api/ClientIfcHub.h"
#include "Api/ConnectMgr.h"
#include "Api/EventMgr.h"
#include "Api/Prompt/ConnectPromptInfo.h"
#include "Api/SCEPIfc.h"
#include "Api/Scripting/CScriptingMgr.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Logging/LoggingMessages.h"
#include "Common/Event/CExecutionContext.h"
#include "Common/HttpSession/CurlGlobal.h"
#include "Common/Utility/CStoragePath.h"
#include "Common/i18n/MsgCatalog.h"
#include "Common/i18n/UITranslator.h"
#include "CommonCrypt/CDataCrypt.h"
#include "CommonCrypt/CFipsVerifier.h"
#include "CommonCrypt/Certificates/CCertPKCS12Base.h"
#include "CommonCrypt/Certificates/COpensslUtility.h"
#include "PreferenceTypes.h"
#include "ProductVersion.h"

namespace {

const char* const kApiName = "vpnapi";

const char* clientTypeName(ClientType type)
{
    switch (type) {
    case ClientType_GUI:
        return "GUI client";
    case ClientType_GUI_SBL:
        return "SBL GUI client";
    case ClientType_CLI:
        return "CLI client";
    case ClientType_MGMT:
        return "Management client";
    }
    return "Unknown client";
}

}  // namespace

ClientIfcInternal::ClientIfcInternal(ClientIfcBase* pClientIfcBase)
    : m_pClientIfcBase(pClientIfcBase),
      m_clientIfcStateLock(500),
      m_clientIfcLock(500),
      m_clientIfcPromptsLock(500),
      m_clientIfcOpModeLock(500),
      m_clientIfcAHSLock(500),
      m_clientIfcAHSThreadLock(500),
      m_clientIfcConnectModeLock(500),
      m_clientIfcInformAgentOfSCEPLock(500)
{
    // The workers call the application only through the hub, so they reach
    // the operations it overrides.
    m_upHub = std::make_unique<ClientIfcHub>(*m_pClientIfcBase);
    m_pPreferenceMgr = nullptr;
    acquireExistingPreferenceMgr();
    m_upAppLogger.reset(new CAppLog(m_AppLogStatus, "wrb_vpnapi", nullptr));
}

ClientHub& ClientIfcInternal::hub() { return *m_upHub; }

void ClientIfcInternal::Init()
{
    CAppLog::LogMessage(Logging::MID_PXNAPI_I_INITIALIZING_API_INTERNALS, kApiName, VPN_CLIENT_VERSION, "");

    // libcurl is set up by the first transport (CurlGlobal), not here: most
    // commands never make a request. Destruction ends it.
    COpensslUtility::InitOpenSSL(true);

    long status = CExecutionContext::CreateMultitonInstance(m_pExecutionContextMgr,
                                                            CExecutionContext::CONN_MANAGER_INSTANCE);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CExecutionContext::CreateMultitonInstance", status);
        m_pExecutionContextMgr = nullptr;
    }
    status = CExecutionContext::CreateMultitonInstance(m_pExecutionContext, CExecutionContext::API_INSTANCE);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CExecutionContext::CreateMultitonInstance", status);
        m_pExecutionContext = nullptr;
    }
    status = CStoragePath::CreateSingletonInstance(m_pStoragePath, "");
    if (status != 0) {
        CAPPLOG_ERROR_RC("CStoragePath::CreateSingletonInstance", status);
        m_pStoragePath = nullptr;
    }

    mp_currentConnectPromptInfo = std::make_unique<ConnectPromptInfo>(translated(UITranslator::Connect));

    mo_EventMgr = std::make_unique<EventMgr>(*m_upHub, *m_upHub);

    initPreferences();

    mo_AgentIfc = std::make_unique<AgentIfc>(*m_upHub);
    mo_ConnectMgr = std::make_unique<ConnectMgr>(*m_upHub, *mo_AgentIfc);
    m_pSCEPIfc = std::make_unique<SCEPIfc>(*m_upHub, *mo_AgentIfc);

    applyUntrustedServersMarker();
}

bool ClientIfcInternal::attach(ClientType clientType, bool requestFullCapabilities, bool suppressAutoConnect,
                               bool bSuppressEventAvailableCB)
{
    m_bFullCapabilitiesWereRequested = requestFullCapabilities;

    if (m_pExecutionContext == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "API does not have an execution context instance");
        return false;
    }
    if (m_pStoragePath == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "API could not create a StoragePath instance");
        return false;
    }

    switch (clientType) {
    case ClientType_GUI_SBL:
        setOperatingMode(GUI);
        setOperatingMode(StartBeforeLogon);
        break;
    case ClientType_CLI:
        setOperatingMode(CLI);
        break;
    case ClientType_GUI:
        setOperatingMode(GUI);
        break;
    default:
        CAPPLOG_DEBUG(DBG_Error, "Unsupported client type - %u", static_cast<unsigned>(clientType));
        return false;
    }

    if (mo_EventMgr->isShutdown()) {
        CAPPLOG_DEBUG(DBG_Error, "Improper use of API. Attach may not be called after detach.");
        return false;
    }
    {
        CAutoLock guard(m_clientIfcConnectModeLock);
        if (!ms_message.empty()) {
            CAPPLOG_DEBUG(DBG_Error, "Improper use of API. ClientIfc is the intended interface to the API.");
            return false;
        }
    }

    const bool secondAttach = mo_AgentIfc->isConnectedToAgent() || mo_AgentIfc->IsIpcThreadRunning();
    if (secondAttach) {
        // The threads of the first attach stay the only ones.
        CAPPLOG_DEBUG(DBG_Warning, "Programming error: Attach already called.");
        return false;
    }
    if (!bSuppressEventAvailableCB) {
        m_upHub->EventAvailable();
    }

    if (!havePreferenceMgr()) {
        notice("Failed to load preferences.", MsgType_Error, false, false, false, false);
        return false;
    }
    if (isOperatingMode(Management) && !loadManagementPreferences()) {
        return false;
    }

    // Without a script manager the attach goes on, only without scripts.
    const long scriptStatus =
        CScriptingMgr::createSingletonInstance(mo_ScriptingMgr, isOperatingMode(StartBeforeLogon));
    if (scriptStatus != 0) {
        mo_ScriptingMgr = CScriptingMgr::acquireInstance();
        if (mo_ScriptingMgr == nullptr) {
            CAPPLOG_ERROR_RC("CScriptingMgr::createSingletonInstance", scriptStatus);
        }
    }

    unsetOperatingMode(VPNDisabled);
    if (isPreferenceEnabled(ServiceDisable, "ServiceDisable")) {
        setOperatingMode(VPNDisabled);
        CAPPLOG_DEBUG(DBG_Error, "VPN has been set to disabled");
        return false;
    }
    unsetOperatingMode(ManualHostInputAllowed);
    if (isPreferenceEnabled(AllowManualHostInput, "AllowManualHostInput")) {
        setOperatingMode(ManualHostInputAllowed);
    }

    if (mo_AgentIfc->AgentAttach(requestFullCapabilities, false)) {
        CAPPLOG_VERBOSE(CLC_VPN_API, CUST_LOG_LEVEL_1, "%s attached", clientTypeName(clientType));
        CAPPLOG_DEBUG(DBG_Informational, "Client[%u] successfully attached to Agent.", static_cast<unsigned>(clientType));
    } else {
        CAPPLOG_DEBUG(DBG_Error, "Client[%u] failed to attach to Agent.", static_cast<unsigned>(clientType));
    }

    if (isUsingEventModel()) {
        mo_ConnectThread = std::make_unique<ApiThread>(mo_ConnectMgr.get());
        if (!mo_ConnectThread->StartThread()) {
            CAPPLOG_DEBUG(DBG_Error, "The connection manager thread could not be started");
            mo_ConnectThread.reset();
            return false;
        }
        const long waitStatus = mo_ConnectMgr->WaitForConnectThreadToStart();
        if (waitStatus != 0) {
            CAPPLOG_ERROR_RC("ConnectMgr::WaitForConnectThreadToStart", waitStatus);
            return false;
        }
    } else {
        mo_EventMgr->disableThreadLocking();
    }

    if (isOperatingMode(FIPS)) {
        CFipsVerifier fips;
        const long fipsStatus = fips.EnableFips();
        if (fipsStatus != 0) {
            CAPPLOG_ERROR_RC("CFipsVerifier::EnableFips", fipsStatus);
            std::string text;
            MsgCatalog::getMessage(CFipsVerifier::MapStatusToString(fipsStatus), text);
            m_upHub->NoticeCB(text, MsgType_Error, false);
            m_upHub->ExitNoticeCB(text, 0);
            return false;
        }
    }
    CFipsVerifier::SetStrict(isOperatingMode(StrictMode));
    // PKCS#12 passwords are kept protected with the key agreed with the agent.
    CCertPKCS12Base::SetDataCryptFactory(CDataCrypt::CreateDataCrypt);

    mo_EventMgr->setServiceReady();
    mo_EventMgr->setAttached();
    // The IPC thread may have found the application not ready for an agent's
    // proxy question that came during the attach, and would wait for some
    // other traffic before asking again.
    if (mo_AgentIfc != nullptr) {
        mo_AgentIfc->offerPendingProxyPrompt();
    }
    handleAHSPreferences(4);


    // With headend selection the connect follows the selection's result.
    if (isOperatingMode(AutomaticHeadendSelection)) {
        return true;
    }
    if (!autoConnectIfEnabled(suppressAutoConnect)) {
        CAPPLOG_DEBUG(DBG_Error, "autoConnectIfEnabled() failed");
        return !isOperatingMode(Management);
    }
    return true;
}

void ClientIfcInternal::detach()
{
    if (mo_EventMgr != nullptr) {
        mo_EventMgr->setShutdown();
    }
    // The application leaves: its open requests end unheard (nothing is
    // delivered any more), and none is left holding itself.
    endOpenRequestsAtDetach();
    CAPPLOG_DEBUG(DBG_Informational, "Shutting down vpnapi");
    // An application that cancels and detaches at once: the cancel tells
    // the agent before the agent goes away. One that detaches during an
    // attempt ends it so too: the agent, told of the attempt, hears its end,
    // and a granted session is logged out, while the link is up.
    if (mo_ConnectMgr != nullptr) {
        // Only an attempt that still carries its request: one whose end
        // step ran (a refused connect, a listing ended at its form) told
        // whom it had to.
        if (isConnectAttemptUnderWay() && mo_ConnectMgr->applicationRequest() != nullptr) {
            const long status = mo_ConnectMgr->cancelUserAuth(isUsingEventModel());
            if (status != 0) {
                CAPPLOG_RC(DBG_Warning, "ConnectMgr::cancelUserAuth", status, nullptr);
            }
        }
        mo_ConnectMgr->awaitPostedCancel();
    }
    // An enrollment request still waiting for the user will never get its
    // answer once the agent is gone: it is refused while the agent listens.
    if (m_pSCEPIfc != nullptr) {
        const long status = m_pSCEPIfc->RefuseOpenRequest();
        if (status != 0) {
            CAPPLOG_ERROR_RC("SCEPIfc::RefuseOpenRequest", status);
        }
    }
    if (mo_AgentIfc != nullptr) {
        mo_AgentIfc->AgentDetach();
    }
    if (mo_ConnectMgr != nullptr) {
        mo_ConnectMgr->stopEventLoop();
    }
    if (mo_ConnectThread != nullptr) {
        mo_ConnectThread->JoinThread();
        mo_ConnectThread.reset();
    }
    // Once detach returns no thread of the library calls the application's
    // object, which the application may destroy next: the IPC thread and a
    // running headend selection are joined too.
    if (mo_AgentIfc != nullptr) {
        mo_AgentIfc->JoinIpcThread();
    }
    stopAHSThread();
}

void ClientIfcInternal::detachWithoutWaiting()
{
    if (mo_AgentIfc != nullptr) {
        mo_AgentIfc->closeLinkWithoutWaiting();
    }
    detach();
}

ClientIfcInternal::~ClientIfcInternal()
{
    detach();
    // A selection still running reports into the core and the facade: it
    // ends before either goes.
    stopAHSThread();
    // The facade joins the IPC thread, which may still call into the core,
    // so it goes first while everything else still exists.
    mo_AgentIfc.reset();
    if (mo_ScriptingMgr != nullptr) {
        mo_ScriptingMgr->releaseInstance();
        mo_ScriptingMgr = nullptr;
    }
    mo_ConnectMgr.reset();
    m_pSCEPIfc.reset();
    mo_EventMgr.reset();
    mp_currentConnectPromptInfo.reset();

    if (m_pExecutionContext != nullptr) {
        m_pExecutionContext->releaseInstance();
        m_pExecutionContext = nullptr;
        const uint32_t count = CExecutionContext::GetAcquisitionCount(CExecutionContext::API_INSTANCE);
        if (count != 0) {
            CAppLog::LogMessage(Logging::MID_PXNAPI_E_EXECUTION_CONTEXT_LEAK, "API", count);
        }
    }
    if (m_pExecutionContextMgr != nullptr) {
        m_pExecutionContextMgr->releaseInstance();
        m_pExecutionContextMgr = nullptr;
        const uint32_t count = CExecutionContext::GetAcquisitionCount(CExecutionContext::CONN_MANAGER_INSTANCE);
        if (count != 0) {
            CAppLog::LogMessage(Logging::MID_PXNAPI_E_EXECUTION_CONTEXT_LEAK, "Connection Manager", count);
        }
    }
    if (m_pStoragePath != nullptr) {
        m_pStoragePath->releaseInstance();
        m_pStoragePath = nullptr;
    }
    // Every thread that made requests has been joined.
    CurlGlobal::End();
    releasePreferenceMgr();
    CAppLog::LogMessage(Logging::MID_PXNAPI_I_DISMANTLED_API_INTERNALS, kApiName, VPN_CLIENT_VERSION, "");
    m_upAppLogger.reset();
}

// ---- capability tests

bool ClientIfcInternal::hasFullCapabilities()
{
    {
        CAutoLock guard(m_clientIfcConnectModeLock);
        if (ms_message == "Unknown" && mb_StandaloneConnection) {
            ms_message.clear();
            return true;
        }
    }
    return mo_AgentIfc != nullptr && mo_AgentIfc->isFullAgentConnection();
}

bool ClientIfcInternal::hasConnectCapabilities()
{
    {
        CAutoLock guard(m_clientIfcConnectModeLock);
        if (ms_message == "Unknown" && mb_StandaloneConnection) {
            ms_message.clear();
            return true;
        }
    }
    return mo_AgentIfc != nullptr && (mo_AgentIfc->isFullAgentConnection() || mo_AgentIfc->isMgmtAgentConnection());
}

bool ClientIfcInternal::hasMgmtCapabilities()
{
    return mo_AgentIfc != nullptr && mo_AgentIfc->isMgmtAgentConnection();
}

void ClientIfcInternal::setStandaloneConnection(bool standaloneConnection)
{
    CAutoLock guard(m_clientIfcConnectModeLock);
    mb_StandaloneConnection = standaloneConnection;
}

bool ClientIfcInternal::isStandaloneConnection()
{
    CAutoLock guard(m_clientIfcConnectModeLock);
    return mb_StandaloneConnection;
}

// ---- operating mode

bool ClientIfcInternal::isOperatingMode(OperatingMode opMode)
{
    CAutoLock guard(m_clientIfcOpModeLock);
    return (mui_OperatingMode & opMode) != 0;
}

void ClientIfcInternal::setOperatingMode(OperatingMode opMode)
{
    CAutoLock guard(m_clientIfcOpModeLock);
    mui_OperatingMode |= opMode;
}

void ClientIfcInternal::unsetOperatingMode(OperatingMode opMode)
{
    CAutoLock guard(m_clientIfcOpModeLock);
    mui_OperatingMode &= ~static_cast<uint32_t>(opMode);
}

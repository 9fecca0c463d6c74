// The agent's connection messages and where each goes, the enrollment
// answers, the tunnel-group switch, the single sign-on token that an external
// browser delivered, and the proxy-credentials prompt.
#include "Api/AgentIfc.h"
#include "Api/ClientIfcInternal.h"
#include "Api/ConnectMgr.h"
#include "Api/EventMgr.h"
#include "Api/ProfileMgr.h"
#include "Api/Preferences/CertificateEnrollment.h"
#include "Api/Preferences/HostInitSettings.h"
#include "Api/Prompt/ConnectPromptInfo.h"
#include "Api/ProxyPrompt.h"
#include "Api/SCEPIfc.h"
#include "Common/Base/SecureString.h"
#include "Common/Logging/CAppLog.h"
#include "Common/TLV/CIpcMessage.h"
#include "Common/Utility/URL.h"
#include "Common/i18n/UITranslator.h"
#include "Common/Proxy/ProxyIfc.h"

namespace {

// Who handles an agent message that concerns a connection.
enum class MessageOwner { ConnectionManager, EnrollmentClient, Nobody };

MessageOwner ownerOf(IPC_MESSAGE_ID id)
{
    switch (id) {
    case MESSAGE_ID_USER_AUTHENTICATION:
    case MESSAGE_ID_REQUEST_DNLDR_ARGS:
    case MESSAGE_ID_REDIRECT:
    case MESSAGE_ID_API_CMD_WARN_CERT_EXPIRY:
    case MESSAGE_ID_REQUEST_DNLDR_ARGS_MGMT:
        return MessageOwner::ConnectionManager;
    case MESSAGE_ID_SCEP:
        return MessageOwner::EnrollmentClient;
    default:
        return MessageOwner::Nobody;
    }
}

}  // namespace

bool ClientIfcInternal::handleIpcMessage(CIpcMessage* pIpcMessage)
{
    if (pIpcMessage == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "Unexpected null IPC message");
        return false;
    }
    const IPC_MESSAGE_ID id = pIpcMessage->GetMessageId();
    switch (ownerOf(id)) {
    case MessageOwner::ConnectionManager: {
        if (mo_ConnectMgr == nullptr) {
            CAPPLOG_DEBUG(DBG_Error, "No connection manager for IPC message ID '%d'", static_cast<int>(id));
            return false;
        }
        const long status = mo_ConnectMgr->SetInboundIpcMessage(pIpcMessage, isUsingEventModel());
        if (status != 0) {
            CAPPLOG_ERROR_RC("ConnectMgr::SetInboundIpcMessage", status);
            return false;
        }
        return true;
    }
    case MessageOwner::EnrollmentClient:
        return processSCEPIpcMessage(pIpcMessage);
    case MessageOwner::Nobody:
        break;
    }
    CAPPLOG_DEBUG(DBG_Error, "Unknown IPC message ID '%d'", static_cast<int>(id));
    return false;
}

bool ClientIfcInternal::processSCEPIpcMessage(CIpcMessage* pIpcMessage)
{
    if (m_pSCEPIfc == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "No enrollment client for the enrollment message");
        return false;
    }
    const long status = m_pSCEPIfc->ProcessIpcMessage(pIpcMessage);
    if (status != 0) {
        CAPPLOG_ERROR_RC("SCEPIfc::processIpcMessage", status);
        return false;
    }
    return true;
}

// ---- enrollment

// The answer to the enrollment client's own prompt while its enrollment
// runs. A gateway's login form shown meanwhile is answered to the connection
// manager: sent to the enrollment it would never reach the gateway.
bool ClientIfcInternal::isEnrollmentAnswer()
{
    return mp_currentConnectPromptInfo != nullptr && mp_currentConnectPromptInfo->isEnrollmentRequest() &&
           isOperatingMode(SCEPMode);
}

bool ClientIfcInternal::isSCEPRedirect()
{
    if (isEnrollmentAnswer()) {
        return true;
    }
    if (mp_currentConnectPromptInfo == nullptr || !mp_currentConnectPromptInfo->useEnrollmentCA() ||
        mo_ConnectMgr == nullptr) {
        return false;
    }
    const std::shared_ptr<const ProfileMgr> pProfileMgr = getProfileMgr();
    if (pProfileMgr == nullptr) {
        return false;
    }
    const HostInitSettings* pSettings = pProfileMgr->getHostInitSettings(mo_ConnectMgr->getConnectHost(), false);
    return pSettings != nullptr && pSettings->getCertificateEnrollment() != nullptr &&
           pSettings->getCertificateEnrollment()->HasSCEPData();
}

void ClientIfcInternal::processSCEPRedirect()
{
    CAPPLOG_DEBUG(DBG_Informational, "Shunting SCEP info handling! %p", static_cast<void*>(m_pSCEPIfc.get()));
    if (m_pSCEPIfc == nullptr) {
        return;
    }
    if (isEnrollmentAnswer()) {
        const long status = m_pSCEPIfc->ProcessSCEPInfoFromPrompt(*mp_currentConnectPromptInfo);
        if (status != 0) {
            CAPPLOG_ERROR_RC("SCEPIfc::ProcessSCEPInfoFromPrompt", status);
        }
        return;
    }
    std::string host = mo_ConnectMgr != nullptr ? mo_ConnectMgr->getConnectHost() : std::string();
    const long status = m_pSCEPIfc->InformAgentLegacyRequest(host);
    if (status != 0) {
        CAPPLOG_ERROR_RC("SCEPIfc::InformatAgentManualRequest", status);
    }
}

void ClientIfcInternal::linuxCertImportWarnUser()
{
    // Until attach has finished nobody can answer the warning (the manager's
    // thread may not run yet, and a run may detach right after): the import
    // is refused now, so that the agent has its answer.
    if (mo_ConnectMgr == nullptr || !isVPNServiceReady()) {
        const long status = m_pSCEPIfc != nullptr ? m_pSCEPIfc->RefuseImport() : 0;
        if (status != 0) {
            CAPPLOG_ERROR_RC("SCEPIfc::RefuseImport", status);
        }
        return;
    }
    mo_ConnectMgr->ShowUserLinuxCertWarning(isUsingEventModel());
}

void ClientIfcInternal::linuxCertImportWarnUserResponse(bool bAccept)
{
    if (m_pSCEPIfc == nullptr || !isOperatingMode(SCEPMode)) {
        CAPPLOG_DEBUG(DBG_Warning, "Unexpected cert warning response");
        return;
    }
    const long status = m_pSCEPIfc->ProcessImportCert(bAccept);
    if (status != 0) {
        CAPPLOG_ERROR_RC("SCEPIfc::ProcessImportCert", status);
    }
}

void ClientIfcInternal::setEnrollClientCert(CertObj* pCert)
{
    if (mo_ConnectMgr != nullptr) {
        mo_ConnectMgr->setEnrollClientCert(pCert);
    }
}

// ---- tunnel group

void ClientIfcInternal::notifyNoConnect()
{
    const char* noticeText = nullptr;
    const char* logText = nullptr;
    if (!m_bFullCapabilitiesWereRequested) {
        noticeText = "Connect capability is unavailable. The function was not requested by this application. "
                     "Contact your system administrator.";
        logText = "Connect capability is unavailable. The function was not requested by this application.";
    } else if (mo_AgentIfc == nullptr || !mo_AgentIfc->IsIpcConnected()) {
        noticeText = "Connect capability is unavailable because the VPN service is unavailable.";
        logText = noticeText;
    } else {
        noticeText = "Connect capability is unavailable. Another Tavik Quillon application acquired it. Terminating "
                     "the other application and restarting this application may resolve this issue. Otherwise, "
                     "contact your system administrator.";
        logText = "Connect capability is unavailable. Another Tavik Quillon application acquired it.";
    }
    notice(noticeText, MsgType_Error, false, false, false, false);
    CAPPLOG_DEBUG(DBG_Warning, "%s", logText);
}

bool ClientIfcInternal::setNewTunnelGroup(const std::string& tstrGroup)
{
    bool toManager = false;
    {
        CAutoLock guard(m_clientIfcLock);
        if (mo_ConnectMgr != nullptr && mo_ConnectMgr->isAggAuthEnabled()) {
            if (mo_EventMgr == nullptr || !mo_EventMgr->isAttached()) {
                CAPPLOG_DEBUG(DBG_Warning, "called when API service not ready\n");
                return false;
            }
            // The link as it is now, not whether it was ever up: without the
            // agent no tunnel can follow the group's authentication.
            if (!hasConnectCapabilities() || mo_AgentIfc == nullptr || !mo_AgentIfc->IsIpcConnected()) {
                CAPPLOG_DEBUG(DBG_Informational, "Tunnel group selection - no connect");
                notifyNoConnect();
                return false;
            }
            if (isOperatingMode(AlwaysOnVpn)) {
                const std::string host = mo_ConnectMgr->getConnectHost();
                long urlStatus = 0;
                const URL hostUrl(urlStatus, host);
                const std::shared_ptr<const ProfileMgr> pProfileMgr = getProfileMgr();
                if (urlStatus != 0 || pProfileMgr == nullptr || !pProfileMgr->IsHostInProfile(hostUrl)) {
                    CAPPLOG_DEBUG(DBG_Warning,
                                  "Always-On enabled: SG '%s' not found in the profile, connection not allowed.",
                                  URL::LoggableURL(host).c_str());
                    notice("Connections to this secure gateway are not permitted.", MsgType_Info, false, false, false,
                           false);
                    return false;
                }
            }
            toManager = true;
        }
    }
    if (toManager) {
        // An IPsec change waits for the manager's thread to send it; that
        // thread takes this lock for the user's answers meanwhile.
        const long status = mo_ConnectMgr->setNewTunnelGroup(tstrGroup);
        if (status != 0) {
            CAPPLOG_ERROR_RC("ConnectMgr::setNewTunnelGroup", status);
            return false;
        }
        return true;
    }

    std::unique_ptr<ConnectPromptInfo> pPending;
    {
        CAutoLock guard(m_clientIfcLock);
        pPending = mo_EventMgr != nullptr ? mo_EventMgr->copyPendingConnectPromptInfo() : nullptr;
        if (pPending == nullptr) {
            CAPPLOG_DEBUG(DBG_Error, "setNewTunnelGroup failed: NULL ConnectPromptInfo");
            return false;
        }
        if (!pPending->setTunnelGroup(tstrGroup)) {
            CAPPLOG_DEBUG(DBG_Error, "ConnectPromptInfo::setTunnelGroup failed");
            return false;
        }
    }
    // Shown without the core lock: in the non-event model the application
    // answers it inside its callback, and the answer carries the attempt on.
    setUserPrompt(*pPending);
    return true;
}

// ---- single sign-on through an external browser

bool ClientIfcInternal::decodeSSOToken()
{
    // The agent's answer is waited for without the core lock, which the
    // IPC thread takes for the states it brings meanwhile; the value is read
    // and written back under it, into the set it came from.
    const ConnectPromptInfo* owner = nullptr;
    SecureString<std::string> encoded;
    {
        CAutoLock guard(m_clientIfcLock);
        PromptEntry* pEntry = mp_currentConnectPromptInfo != nullptr
                                  ? mp_currentConnectPromptInfo->getFirstPromptEntryOfType(Prompt_SSO)
                                  : nullptr;
        if (pEntry == nullptr) {
            CAPPLOG_DEBUG(DBG_Error, "Unexpected null SSO entry");
            return false;
        }
        if (!pEntry->getSingleAttributes().SSOIsExternalBrowser) {
            return true;
        }
        if (pEntry->getValue().empty()) {
            CAPPLOG_DEBUG(DBG_Error, "Unexpected null SSO token value");
            return false;
        }
        owner = mp_currentConnectPromptInfo.get();
        encoded = SecureString<std::string>(pEntry->getValue());
    }
    if (mo_AgentIfc == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "No agent facade to decode the SSO token");
        return false;
    }
    // Both forms of the token are credentials: they never stay in a plain
    // string past this call.
    SecureString<std::string> decoded;
    std::string& decodedText = decoded;
    const long status = mo_AgentIfc->decodeSSOToken(encoded, decodedText);
    if (status != 0) {
        CAPPLOG_ERROR_RC("AgentIfc::decodeSSOToken", status);
        return false;
    }
    CAutoLock guard(m_clientIfcLock);
    // Another answer replaced the set meanwhile: this token is not its.
    PromptEntry* pEntry = mp_currentConnectPromptInfo.get() == owner
                              ? mp_currentConnectPromptInfo->getFirstPromptEntryOfType(Prompt_SSO)
                              : nullptr;
    if (pEntry == nullptr || !pEntry->setValue(decodedText)) {
        CAPPLOG_DEBUG(DBG_Error, "Failed to set sso value");
        return false;
    }
    return true;
}

// ---- proxy credentials

void ClientIfcInternal::setProxyAuthPrompts(ProxyIfc* pProxyIfc, const std::string& promptMsg)
{
    if (pProxyIfc == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "Unexpected null proxy");
        return;
    }
    ConnectPromptInfo prompt(translated(UITranslator::Connect));
    {
        CAutoLock guard(m_clientIfcLock);
        // The error of the proxy exchange tells the user why the credentials
        // are asked again; without one the proxy's own message stands.
        prompt.setMessage(!promptMsg.empty() ? promptMsg : pProxyIfc->getProxyMessage());
        prompt.setSubmitButtonState(ENABLED);
        ProxyPrompt::setConnectPromptInfo(*pProxyIfc, prompt);
    }
    // Shown without the core lock: in the non-event model the application
    // answers it inside its callback, and the answer carries the attempt on.
    setUserPrompt(prompt);
}

// ---- small accessors

std::string ClientIfcInternal::getConnectHost()
{
    return mo_ConnectMgr != nullptr ? mo_ConnectMgr->GetConnectHostCurrent() : std::string();
}

bool ClientIfcInternal::IsRlmTokenVerified()
{
    return mo_ConnectMgr != nullptr && mo_ConnectMgr->isRLMTokenVerified();
}

bool ClientIfcInternal::requestImportLocalization(const std::string&, const std::vector<unsigned char>&)
{
    CAPPLOG_DEBUG(DBG_Informational, "Import API not supported");
    return false;
}

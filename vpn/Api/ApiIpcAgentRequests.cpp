// What the agent tells and asks the client besides state and statistics:
// user messages, terminate orders, proxy-credential, local-LAN, host-selection
// and connect requests, the answers to the client's pre-tunnel notices, and
// the messages the client core handles itself.
#include "Api/ApiIpc.h"

#include "Api/AgentIfc.h"
#include "Api/AgentPreferenceSource.h"
#include "Api/ProxyPrompt.h"
#include "Common/Event/CCEvent.h"
#include "Common/i18n/MsgCatalog.h"
#include "Common/i18n/MsgWithArg.h"
#include "Common/i18n/UITranslator.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Proxy/ProxyIfc.h"
#include "Common/TLV/CApiCommandTlv.h"
#include "Common/TLV/CLocalLAN.h"
#include "Common/TLV/CNotifyAgentPreTunnelTlv.h"
#include "Common/TLV/CProxyAuthentication.h"
#include "Common/TLV/CTerminateTlv.h"
#include "Common/TLV/CUserMessageTlv.h"
#include "errors/GLOBALErrors.h"
#include "errors/TLVErrors.h"

namespace {

// Stands in for a part or argument that cannot be read, so the rest of the notice still reaches
// the user and later arguments keep their positions.
const char kMissingValue[] = "(missing value)";

// How processTerminate acts on an order once its reason is known: report the loss and have the
// link rebuilt, tell the user of the exit at once, or keep the text for a notice that a later step
// of the loop sends.
enum ApiAction {
    SendFailureNotice = 0,
    SendExitNotice = 1,
    SendTerminateNotice = 2,
};

// Tells an optional attribute that was left out, which callers accept silently with their default,
// from a real read error, which they log.
bool absent(long status) { return status == TLV_ERROR_NO_ATTRIBUTE; }

}  // namespace

namespace {

// A claimed count never exceeds the attributes present: a message claiming
// thousands of parts while carrying one would otherwise become a notice of
// thousands of placeholders.
unsigned short cappedToPresent(const CUserMessageTlv& message, unsigned short type, unsigned short claimed,
                               const char* what)
{
    // The result is the smaller of the claim and what is there: a claim of 5000 with one matching
    // attribute gives 1, a claim of 2 with six gives 2. The loop stops once the claim is met, so
    // the counter cannot pass the claim and overflow.
    unsigned short present = 0;
    const unsigned int total = message.GetAttributeCount();
    for (unsigned int handle = 0; handle < total && present < claimed; ++handle) {
        unsigned short attributeType = 0;
        // An attribute whose type cannot be read is passed over rather than counted.
        if (message.GetType(handle, attributeType) == 0 && attributeType == type) {
            ++present;
        }
    }
    if (present < claimed) {
        CAPPLOG_DEBUG(DBG_Warning, "User message claims %u %s, holds %u", static_cast<unsigned>(claimed), what,
                      static_cast<unsigned>(present));
    }
    return present;
}

}  // namespace

// Builds one notice from either of two layouts. The type is read first, since it picks the kind of
// notice and can drop the message altogether. If at least one part is present, the parts are
// joined and sent, and the text attribute is not looked at; otherwise the text is sent, with its
// arguments if it has some.
void ApiIpc::processUserMessage(CIpcMessage* pIpcMessage)
{
    long status = 0;
    CUserMessageTlv message(status, *pIpcMessage);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CUserMessageTlv::CUserMessageTlv", status);
        return;
    }
    MessageType noticeType = MsgType_Info;
    bool clearLast = false;
    unsigned short rawType = 0;
    // A missing or unreadable type does not stop the message; it goes out as plain information, as
    // does a type the switch does not know.
    status = message.GetInfoByType(CUserMessageTlv::TYPE_MESSAGE_TYPE, rawType, 0);
    if (status != 0) {
        if (!absent(status)) {
            CAPPLOG_ERROR_RC("CUserMessageTlv::getMessageType", status);
        }
    } else {
        switch (rawType) {
        case UMT_ERROR:
            noticeType = MsgType_Error;
            // Of the types shown as errors, this one alone asks for clearLast; the terminate
            // reasons below leave it false.
            clearLast = true;
            break;
        case UMT_WARNING:
            noticeType = MsgType_Warn;
            break;
        case UMT_STATUS:
            noticeType = MsgType_Status;
            break;
        // Deployment status raises no notice, so its content is not even read.
        case UMT_DEPLOYMENT_STATUS:
            return;
        case UMT_ALERT:
            noticeType = MsgType_Alert;
            break;
        case UMT_EPHEMERAL_ALERT:
            noticeType = MsgType_Ephemeral_Alert;
            break;
        case UMT_TERMINATE_REASON_UNKNOWN:
        case UMT_TERMINATE_REASON_SERVICE_STOPPED: {
            noticeType = MsgType_Error;
            const bool alwaysOn = mo_AgentIfc->isOperatingMode(AlwaysOnVpn);
            // Without always-on, the facade's suppression setting decides alone. With always-on it
            // also takes a certificate as the last connect type and no captive portal: an
            // always-on client behind a captive portal still gets its error, even with the setting
            // on.
            const bool suppressed =
                (!alwaysOn && mo_AgentIfc->suppressConnectionErrorPopups()) ||
                (alwaysOn && mo_AgentIfc->isLastConnectType(CERTIFICATE) &&
                 mo_AgentIfc->suppressConnectionErrorPopups() &&
                 mo_AgentIfc->getCurrentNetEnvState() != NES_CAPTIVE_PORTAL_DETECTED);
            if (suppressed) {
                // Suppression alone does not drop the message. The facade decides per reason; when
                // it declines, the notice still goes out, but with the ErrorSuppressed mode set
                // beforehand.
                if (mo_AgentIfc->suppressTerminateErrorPopup(rawType)) {
                    return;
                }
                mo_AgentIfc->setOperatingMode(ErrorSuppressed);
            } else {
                // Clears the mode an earlier suppressed message may have left set, so that it does
                // not carry over to this error.
                mo_AgentIfc->unsetOperatingMode(ErrorSuppressed);
            }
            break;
        }
        default:
            break;
        }
    }

    unsigned short count = 0;
    // No count attribute is normal and means the message uses the text layout; status stays
    // non-zero then, which skips the parts branch below.
    status = message.GetInfoByType(CUserMessageTlv::TYPE_MESSAGE_MSG_COUNT, count, 0);
    if (status != 0 && !absent(status)) {
        CAPPLOG_ERROR_RC("CUserMessageTlv::GetMessageCount", status);
    }
    if (status == 0) {
        // A claim with no parts behind it becomes 0 here and falls through to the text layout
        // instead of sending an empty notice.
        count = cappedToPresent(message, CUserMessageTlv::TYPE_MESSAGE_MSG, count, "parts");
    }
    if (status == 0 && count > 0) {
        std::string joined;
        for (unsigned int i = 0; i < count; ++i) {
            std::string text;
            bool translate = true;
            const long partStatus = message.GetMessage(i, text, translate);
            if (partStatus != 0) {
                CAPPLOG_ERROR_RC("CUserMessageTlv::GetMessage", partStatus);
                text = kMissingValue;
            }
            // Translation is decided per part, so catalog text and literal values such as names
            // can be mixed. The parts are joined without a separator and must bring their own
            // spacing.
            if (translate) {
                std::string translated;
                MsgCatalog::getMessage(text.c_str(), translated);
                joined += translated;
            } else {
                joined += text;
            }
        }
        mo_AgentIfc->sendNotice(joined, noticeType, clearLast);
        return;
    }

    unsigned short argumentCount = 0;
    status = message.GetInfoByType(CUserMessageTlv::TYPE_MESSAGE_ARGUMENT_COUNT, argumentCount, 0);
    if (status != 0) {
        if (!absent(status)) {
            CAPPLOG_ERROR_RC("CUserMessageTlv::getArgumentCount", status);
        }
        argumentCount = 0;
    }
    std::string text;
    // In this layout the text is required: without it there is nothing to show, and the message
    // ends in the log.
    status = message.getStringValue(CUserMessageTlv::TYPE_MESSAGE_TEXT, text);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CUserMessageTlv::getMessageText", status);
        return;
    }
    argumentCount = cappedToPresent(message, CUserMessageTlv::TYPE_MESSAGE_ARGUMENT, argumentCount, "arguments");
    // Without usable arguments the text is sent as a plain string and MsgWithArg is not involved.
    // Unlike the parts above, it is not looked up in the catalog here.
    if (argumentCount == 0) {
        mo_AgentIfc->sendNotice(text, noticeType, clearLast);
        return;
    }
    MsgWithArg withArguments(text.c_str());
    // Arguments are added in index order, and an unreadable one is replaced rather than skipped;
    // otherwise the third argument would move into the place of the second.
    for (unsigned int i = 0; i < argumentCount; ++i) {
        std::string argument;
        const long argStatus = message.getStringValue(CUserMessageTlv::TYPE_MESSAGE_ARGUMENT, argument, i);
        if (argStatus != 0) {
            CAPPLOG_ERROR_RC("CUserMessageTlv::getMessageArg", argStatus);
            argument = kMissingValue;
        }
        withArguments.addArgument(argument);
    }
    mo_AgentIfc->sendNotice(withArguments, noticeType, clearLast);
}

// Maps the agent's reason to a text and an action, then carries the action out in the second
// switch. An order that cannot be unpacked is still obeyed, as an exit with a general text.
void ApiIpc::processTerminate(CIpcMessage* pIpcMessage)
{
    long status = 0;
    CTerminateTlv message(status, *pIpcMessage);
    std::string text;
    // The default action: a reason that does not choose another one, such as a service failure, a
    // stopped service or an unknown code, ends in the failure notice and a new attach.
    ApiAction action = SendFailureNotice;
    CTerminateTlv::REASON_CODE reason = CTerminateTlv::RC_UNKNOWN;
    if (status != 0) {
        CAPPLOG_RC(DBG_Error, "CTerminateTlv::CTerminateTlv", status, "unpacking IPC message");
        text = "Exiting. Messaging problems during VPN service shutdown.";
        action = SendExitNotice;
    } else {
        status = message.GetReasonCode(reason);
        if (status != 0) {
            CAPPLOG_RC(DBG_Warning, "CTerminateTlv::GetReasonCode", status, nullptr);
            // Set back to unknown because the failed read may have left a value; the default case
            // then supplies the text.
            reason = CTerminateTlv::RC_UNKNOWN;
        }
        unsigned long delay = 0;
        // When the delay cannot be read, the limit held so far stays in force, which is 0 unless
        // an earlier order set one.
        status = message.GetDelayLimit(delay);
        if (status != 0) {
            CAPPLOG_RC(DBG_Warning, "CTerminateTlv::GetDelayLimit", status, nullptr);
        } else {
            mul_TerminateDelayLimitMS = delay;
        }
        switch (reason) {
        case CTerminateTlv::RC_SYSTEM_SHUTDOWN:
            text = "Exiting.  System shutting down.";
            action = SendTerminateNotice;
            break;
        case CTerminateTlv::RC_SERVICE_FAILURE:
            text = "The VPN service has failed. Contact your help desk.";
            break;
        case CTerminateTlv::RC_SERVICE_STOPPED:
            text = "The VPN service was stopped";
            m_bAgentStopped = true;
            break;
        case CTerminateTlv::RC_USER_LOGOFF:
            text = "Exiting.  User logging off.";
            action = SendTerminateNotice;
            break;
        case CTerminateTlv::RC_SOFTWARE_UPDATE:
            text = "Exiting.  Upgrade in progress.";
            action = SendTerminateNotice;
            break;
        case CTerminateTlv::RC_SOFTWARE_UNINSTALL:
            text = "Exiting.  Uninstall in progress.";
            action = SendTerminateNotice;
            break;
        case CTerminateTlv::RC_SBL_BYPASS:
            text = "Exiting. Bypassing start before logon.";
            action = SendTerminateNotice;
            // Set for this reason alone; the other cases leave the field as it was.
            mi_TerminateReason = 100001;
            break;
        case CTerminateTlv::RC_USER_TUNNEL_STARTED:
            text = "Exiting. User tunnel started.";
            action = SendExitNotice;
            break;
        default:
            text = "The VPN service shutdown for unspecified reason.";
            break;
        }
    }
    CAPPLOG_DEBUG(DBG_Informational, "Processing Agent terminate reason '%d' as '%s'", static_cast<int>(reason),
                  text.c_str());
    switch (action) {
    case SendExitNotice:
        mo_AgentIfc->exitNotice(text, 0);
        // The link stays up: the attempt's end notice still reaches it.
        mo_AgentIfc->endRequests(RequestOutcome_AgentTerminating, text, true);
        break;
    case SendTerminateNotice:
        // Nothing is sent from here. The text, type, delay limit and reason stay in members until
        // the loop's pending work finds the flag set, and the facade is told meanwhile that a
        // terminate request is outstanding.
        m_tstrTerminateNotice = text;
        m_TerminateNoticeType = MsgType_Info;
        mo_AgentIfc->setTerminateRequestPending(true);
        mb_SendTerminateNoticePending = true;
        break;
    case SendFailureNotice:
        // The link is torn down at the end of this turn, and the attempt's
        // cancel follows then; the failure notice's Disconnected must not
        // reach it first as a start the agent ended.
        mo_AgentIfc->agentGoing();
        mo_AgentIfc->sendFailureNotice(text, SERVICEFAILURE);
        // The only one of the three actions that has the link rebuilt.
        setDeferredIpcCallbackAction(DICA_REINITIALIZE_IPC);
        break;
    }
}

// Settles a request in one of three ways: it is answered at once from stored credentials, held for
// the answer to a prompt already open, or held while a new prompt is raised. One request is held
// at a time, and a newer one replaces it.
void ApiIpc::processProxyAuth(CIpcMessage* pIpcMessage)
{
    if (pIpcMessage == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "NULL IPC Message");
        return;
    }
    {
        CAutoLock guard(m_HeldRequestLock);
        // Dropped before the new request is unpacked, so that if unpacking fails no older request
        // is left for a later answer to go to.
        m_upProxyAuthentication.reset();
    }
    long status = 0;
    std::unique_ptr<CProxyAuthentication> request(new CProxyAuthentication(status, *pIpcMessage));
    if (status != 0) {
        CAPPLOG_ERROR_RC("CProxyAuthentication::CProxyAuthentication", status);
        return;
    }
    std::string server;
    std::string realm;
    std::string error;
    // Server and realm are optional; when absent they stay empty and take part in the comparisons
    // below as empty strings.
    status = request->GetServerName(server);
    if (status != 0 && !absent(status)) {
        CAPPLOG_ERROR_RC("CProxyAuthentication::GetServerName", status);
    }
    status = request->GetRealm(realm);
    if (status != 0 && !absent(status)) {
        CAPPLOG_ERROR_RC("CProxyAuthentication::GetRealm", status);
    }
    // Credentials the user entered go back only to the proxy server and realm
    // they were entered for; any other proxy asks the user afresh.
    std::unique_ptr<ProxyIfc> held = mo_AgentIfc->copyProxy();
    // This is a copy owned by this call, so it can be compared and sent without a lock.
    if (held) {
        if (AgentIfc::isSameProxy(*held, server, realm)) {
            // The request is passed directly and never held, so it ends with this call and no
            // prompt is raised.
            sendProxyData(held.get(), request.get());
            return;
        }
        CAPPLOG_DEBUG(DBG_Informational, "Stored proxy credentials are for another proxy; asking the user.");
    }
    std::string scheme = "Basic";
    std::string domain;
    status = request->GetSGDomainName(domain);
    // The active host is set only for a non-empty domain that differs from the current one; a
    // repeated request for the same domain leaves the host alone.
    if (status == 0 && !domain.empty() && domain != ms_CurrentHost) {
        ms_CurrentHost = domain;
        mo_AgentIfc->setActiveHost(ms_CurrentHost, PROTOCOL_TYPE_UNKNOWN, false);
    }
    // The user is already being asked about this proxy: the request waits
    // for that answer (or its cancel) instead of raising a second question.
    if (mo_AgentIfc->isProxyPromptOpenFor(server, realm)) {
        CAPPLOG_DEBUG(DBG_Informational, "Proxy request while its prompt is open; it waits for the user's answer.");
        CAutoLock guard(m_HeldRequestLock);
        // The newest request is the one held, so the user's answer goes to it.
        m_upProxyAuthentication = std::move(request);
        return;
    }
    status = request->GetErrorMessage(error);
    if (status != 0 && !absent(status)) {
        CAPPLOG_ERROR_RC("CProxyAuthentication::GetErrorMessage", status);
    }
    ProxyType type = BasicProxy;
    // A realm settles the type as Basic, and the scheme is then not read. With an empty realm,
    // "NTLM" in exactly that spelling gives NTLMProxy; another scheme, or none, gives BasicProxy.
    if (realm.empty()) {
        std::string received;
        status = request->GetScheme(received);
        if (status == 0) {
            scheme = received;
        } else if (!absent(status)) {
            CAPPLOG_ERROR_RC("CProxyAuthentication::GetScheme", status);
        }
        type = scheme == "NTLM" ? NTLMProxy : BasicProxy;
    }
    CAPPLOG_DEBUG(DBG_Informational, "web-launch proxy request:\n\ttype: %s\n\tserver: %s\n\trealm: %s",
                  scheme.c_str(), server.c_str(), realm.c_str());
    {
        CAutoLock guard(m_HeldRequestLock);
        // Held before the prompt goes out, so an answer arriving from another thread finds its
        // request. The pointer is empty from here on; what follows uses the strings already copied
        // out of it.
        m_upProxyAuthentication = std::move(request);
    }
    ProxyIfc proxy(type, true);
    proxy.setProxyHostData(server, std::string());
    proxy.setProxyRealm(realm);
    if (!error.empty()) {
        proxy.setProxyMessage(error);
    }
    UITranslator translator;
    ConnectPromptInfo prompt(translator.translate(UITranslator::Connect));
    ProxyPrompt::setConnectPromptInfo(proxy, prompt);
    mo_AgentIfc->openProxyPrompt(proxy);
    // A prompt that could not be delivered now is kept, and the loop's pending work offers it
    // again on a later turn.
    if (!mo_AgentIfc->sendProxyPrompts(prompt)) {
        CAutoLock guard(m_HeldRequestLock);
        m_PendingConnectPrompt = prompt;
    }
}

// Can be called from another thread: it only signals the event the send queue uses and leaves the
// prompt to the IPC thread. Without an event it does nothing, and a failed signal is logged with
// the prompt still held.
void ApiIpc::offerHeldPrompt()
{
    // A turn of the loop with nothing to send still ends in the pending
    // work, which offers the held prompt.
    CAutoLock guard(m_ApiIpcLock);
    if (m_upSendIpcEvent) {
        const long status = m_upSendIpcEvent->SetEvent();
        if (status != 0) {
            CAPPLOG_RC(DBG_Error, "CCEvent::SetEvent", status, "SendIpc");
        }
    }
}

void ApiIpc::processLocalLan(CIpcMessage* pIpcMessage)
{
    long status = 0;
    CLocalLAN request(status, *pIpcMessage);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CLocalLAN::CLocalLAN", status);
        return;
    }
    // Takes only the response details from the request, so the answer is built afresh but goes
    // back to whoever asked.
    CIpcResponseInfo routing = request;
    CLocalLAN answer(status, routing);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CLocalLAN::CLocalLAN", status);
    }
    // The agent grants local-LAN access by this answer: it carries the user's
    // effective preference, never a blanket yes.
    const unsigned short allowed = AgentPreferences::IsLocalLanAccessAllowed() ? 1 : 0;
    status = answer.AddAttribute(CLocalLAN::TYPE_LOCAL_LAN_FLAG, allowed);
    if (status != 0 && status != TLV_ERROR_NO_MORE_DATA) {
        CAPPLOG_ERROR_RC("CLocalLAN::SetLocalLANFlag", status);
    }
    // The result is not used: the answer is queued, not awaited, and the text passed here names
    // the request in the log if sending fails.
    frameAndSend(answer, "CLocalLAN::getIpcMessage",
                 "ApiIpc::sendIpcMessage failed, Unable to set LocalLan preference");
}

void ApiIpc::processInitiateVpn(CIpcMessage* pIpcMessage)
{
    long status = 0;
    // Unpacked only to check that it is a well-formed connect command; no value is read from it.
    CApiCommandTlv command(status, *pIpcMessage, MESSAGE_ID_API_CMD_INITIATE_CONNECT);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CApiCommandTlv::CApiCommandTlv", status);
        return;
    }
    mo_AgentIfc->requestConnect();
}

// Keeps the agent's request until a host selection answers it, and starts the selection. An
// unreadable request also clears the one held before, so a late answer cannot go to a request the
// agent has since replaced.
void ApiIpc::processHostSelection(CIpcMessage* pIpcMessage)
{
    long status = 0;
    std::unique_ptr<CApiCommandTlv> request(
        new CApiCommandTlv(status, *pIpcMessage, MESSAGE_ID_API_CMD_HOST_SELECTION));
    if (status != 0) {
        CAPPLOG_ERROR_RC("CApiCommandTlv::CApiCommandTlv", status);
        request.reset();
    }
    // Noted before the move, which leaves the local pointer empty.
    const bool held = request != nullptr;
    {
        CAutoLock guard(m_HeldRequestLock);
        m_upReqHostSelectionTlv = std::move(request);
    }
    if (held) {
        // Started after the request is stored and the lock released, so a selection that finishes
        // at once can take the lock and find the request.
        mo_AgentIfc->startAHS(1);
    }
}

void ApiIpc::processNotifyConnectHost(CIpcMessage* pIpcMessage)
{
    long status = 0;
    CNotifyAgentPreTunnelTlv answer(status, *pIpcMessage, MESSAGE_ID_NAPT_CONNECT_HOST);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CNotifyAgentPreTunnelTlv::CNotifyAgentPreTunnelTlv", status);
        return;
    }
    // The answer lives only as long as this call, so the facade has to take what it needs from it
    // before returning.
    mo_AgentIfc->activateAgentConnectNotifyResponseEvent(answer);
}

// Hands the decoded token to the facade only when both the message and the token could be read.
// The log gets status codes alone; keep the token itself out of it.
void ApiIpc::processDecodeSSOTokenResponse(CIpcMessage* pIpcMessage)
{
    long status = 0;
    CNotifyAgentPreTunnelTlv answer(status, *pIpcMessage, MESSAGE_ID_NAPT_EXTERNAL_SSO_TOKEN);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CNotifyAgentPreTunnelTlv::CNotifyAgentPreTunnelTlv", status);
        return;
    }
    std::string token;
    status = answer.GetDecodedSSOToken(token);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CNotifyAgentPreTunnelTlv::GetDecodedSSOToken", status);
        return;
    }
    mo_AgentIfc->onSSOTokenDecoded(token);
}

// Passes a message on to the client core and returns its status unchanged. The message must
// outlive the facade's call, because its id is read afterwards to choose the log text when the
// call failed.
long ApiIpc::forwardIPCMessage(CIpcMessage* pIpcMessage)
{
    const long status = mo_AgentIfc->forwardIPCMessage(pIpcMessage);
    if (status != 0) {
        if (pIpcMessage->GetMessageId() == MESSAGE_ID_EVENT_NOTIFICATION) {
            CAPPLOG_RC(DBG_Error, "ApiIpc::forwardIPCMessage", status,
                       "Unable to process event notification IPC message");
        } else {
            CAPPLOG_ERROR_RC("ApiIpc::forwardIPCMessage", status);
        }
    }
    return status;
}

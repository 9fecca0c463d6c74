// Every message the agent sends the client arrives here on the IPC thread:
// the dispatch by message id, the tunnel state with its transition rules, the
// session information, the statistics counters, the acknowledgements and the
// connect-failure reason.
#include "Api/ApiIpc.h"

#include "Api/AgentAnswerWatch.h"
#include "Api/AgentIfc.h"
#include "Api/Scripting/CScriptingMgr.h"
#include "Api/UrlForLog.h"
#include "Api/VPNStatsWriter.h"
#include "Common/Logging/CAppLog.h"
#include "Common/TLV/CAcknowledge.h"
#include "Common/TLV/CConnectFailureTlv.h"
#include "Common/TLV/CSessionInfoTlv.h"
#include "Common/TLV/CStateTlv.h"
#include "Common/TLV/CStatisticsTlv.h"
#include "errors/TLVErrors.h"
#include "TestSeams.h"

namespace {

// How long the session's data asked for at a connected state are waited for
// before a connect that waits for them is told its tunnel is up without them.
const unsigned long kSessionInfoWaitMs = 10000;

}  // namespace

// Runs each message through one handler chosen by its id and then decides whether it counts as an
// answer for AgentAnswerWatch. A call during termination, with a read error or with no message
// returns before the switch, so it reaches no handler and leaves the watch alone.
void ApiIpc::OnIpcMessageReceived(long readStatus, CIpcMessage* pIpcMessage, void*)
{
    if (isTerminating()) {
        return;
    }
    // The link is not rebuilt inside the callback. Only the wish to re-initialize is recorded as
    // the deferred action, and the message pointer is not looked at when the read itself failed.
    if (readStatus != 0) {
        CAPPLOG_RC(DBG_Error, "CIpcTransport::*IpcRead", readStatus, "IPC Read Callback");
        setDeferredIpcCallbackAction(DICA_REINITIALIZE_IPC);
        return;
    }
    if (pIpcMessage == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "NULL IPC message");
        return;
    }
    // Only what the client waits for shows the agent is there: an answer to
    // one of its requests (the transport has matched it to the request), or
    // a move of the tunnel state. Notices, statistics, unknown ids, unasked
    // acknowledgements and broken frames leave the answer watch running.
    bool answered = pIpcMessage->IsResponse();
    switch (pIpcMessage->GetMessageId()) {
    // The three acknowledgement ids share one handler, which reads the id again because each has
    // its own consequence.
    case MESSAGE_ID_ACK_AGENT_PRETUNNEL_RESULT:
    case MESSAGE_ID_ACK_DEPOT_INCAPABLE:
    case MESSAGE_ID_ACK_AGENT_PREFUPDT_RESULT:
        processAck(pIpcMessage);
        break;
    case MESSAGE_ID_STATISTICS:
        processVpnStatus(pIpcMessage);
        break;
    case MESSAGE_ID_USER_MESSAGE:
        processUserMessage(pIpcMessage);
        break;
    case MESSAGE_ID_PROXYAUTH:
        processProxyAuth(pIpcMessage);
        break;
    case MESSAGE_ID_LOCALLAN:
        processLocalLan(pIpcMessage);
        break;
    case MESSAGE_ID_TERMINATE:
        processTerminate(pIpcMessage);
        break;
    // The state is parsed here and not in its handler because the outcome feeds the answer
    // decision. A frame that does not parse clears the flag even when the transport had matched it
    // to a request.
    case MESSAGE_ID_STATE: {
        long status = 0;
        std::shared_ptr<CStateTlv> state = std::make_shared<CStateTlv>(status, *pIpcMessage);
        if (status != 0) {
            CAPPLOG_ERROR_RC("CStateTlv::CStateTlv", status);
            answered = false;
            break;
        }
        bool taken = false;
        // An unasked Connected after Connecting moves the tunnel and so counts as an answer. An
        // unasked repeat of Connected does not move it and does not count, while the same repeat
        // sent in response to a request counts because it was taken.
        const bool moved = processStateTlv(state, taken);
        // A state the client could not take answers nothing.
        answered = moved || (answered && taken);
        break;
    }
    case MESSAGE_ID_SESSION_INFO:
        processSessionInfo(pIpcMessage);
        break;
    case MESSAGE_ID_API_CMD_INITIATE_CONNECT:
        processInitiateVpn(pIpcMessage);
        break;
    case MESSAGE_ID_API_CMD_HOST_SELECTION:
        processHostSelection(pIpcMessage);
        break;
    case MESSAGE_ID_NAPT_CONNECT_HOST:
        processNotifyConnectHost(pIpcMessage);
        break;
    case MESSAGE_ID_USER_AUTHENTICATION:
    case MESSAGE_ID_REQUEST_DNLDR_ARGS:
    case MESSAGE_ID_SCEP:
    case MESSAGE_ID_REDIRECT:
    case MESSAGE_ID_API_CMD_WARN_CERT_EXPIRY:
    case MESSAGE_ID_REQUEST_DNLDR_ARGS_MGMT:
    case MESSAGE_ID_EVENT_NOTIFICATION:
        forwardIPCMessage(pIpcMessage);
        break;
    case MESSAGE_ID_KEY_EXCHANGE:
        processKeyExchange(pIpcMessage);
        break;
    case MESSAGE_ID_CONNECT_FAILURE:
        processConnectFailure(pIpcMessage);
        break;
    case MESSAGE_ID_NAPT_EXTERNAL_SSO_TOKEN:
        processDecodeSSOTokenResponse(pIpcMessage);
        break;
    // An unknown id clears the flag, so even a frame marked as a response does not count when no
    // case here handles it.
    default:
        CAPPLOG_DEBUG(DBG_Error, "Received unrecognized message ID %i", static_cast<int>(pIpcMessage->m_uiMessageID));
        answered = false;
        break;
    }
    if (answered) {
        AgentAnswerWatch::AnswerReceived();
    }
}

// Zero is the success value. A failed preference update costs the user no more than a notice,
// while a failed pre-tunnel result puts the client back to Disconnected.
void ApiIpc::processAck(CIpcMessage* pIpcMessage)
{
    const IPC_MESSAGE_ID id = pIpcMessage->GetMessageId();
    // This id is itself the failure report, so the payload is not read before the state is
    // dropped.
    if (id == MESSAGE_ID_ACK_DEPOT_INCAPABLE) {
        CAPPLOG_DEBUG(DBG_Error, "Depot incapable of ACK.");
        mo_AgentIfc->setState(STATE_DISCONNECTED, VCSS_NORMAL, false);
        return;
    }
    long status = 0;
    CAcknowledge ack(status, *pIpcMessage, id);
    int value = 0;
    if (status != 0) {
        CAPPLOG_ERROR_RC("CAcknowledge::CAcknowledge", status);
    } else {
        // The same variable now holds the result of reading the value. Below, zero therefore means
        // that both the parsing and the read succeeded, and the value may be used only in that
        // case.
        status = ack.getAckValue(value);
        if (status != 0) {
            CAPPLOG_ERROR_RC("CAcknowledge::getAckValue", status);
        }
    }
    // Preference updates leave here whatever the outcome, so they never reach the state change at
    // the end. An acknowledgement that could not be read has been logged and shows no notice.
    if (id == MESSAGE_ID_ACK_AGENT_PREFUPDT_RESULT) {
        if (status == 0 && value != 0) {
            CAPPLOG_RC(DBG_Error, "Agent Preference Update", static_cast<unsigned>(value), nullptr);
            mo_AgentIfc->sendNotice("Failed to update preferences.", MsgType_Error, false);
        }
        return;
    }
    // From here on the acknowledgement is the pre-tunnel result. A readable zero leaves the tunnel
    // state as it is.
    if (status == 0 && value == 0) {
        return;
    }
    // The notice is for a failure the agent reported with a nonzero value. An unreadable
    // acknowledgement has already been logged and goes straight to Disconnected without a notice.
    if (status == 0) {
        mo_AgentIfc->sendNotice("Error initiating VPN session.", MsgType_Error, false);
        CAPPLOG_DEBUG(DBG_Error, "Error initiating VPN session: received failed ACK value %d", value);
    }
    mo_AgentIfc->setState(STATE_DISCONNECTED, VCSS_NORMAL, false);
}

// Tells whether a reported tunnel state may be applied over the current one. An exact repeat is
// refused, and a repeat with a new substate passes only for Connected and Reconnecting: Connecting
// with another substate is refused, Connected with another is accepted. The network state takes no
// part in the decision and serves the log text alone.
bool ApiIpc::isValidStateTransition(STATE currentState, STATE newState, VPNCON_SUBSTATE currentSubState,
                                    VPNCON_SUBSTATE newSubState, NETENV_STATE newNetEnvState)
{
    if (currentState == newState) {
        if (currentSubState == newSubState) {
            return false;
        }
        if (currentState != STATE_CONNECTED && currentState != STATE_RECONNECTING) {
            return false;
        }
    }
    // A connected tunnel may not step straight back to Connecting or Authenticating, and a
    // disconnected one has nothing left to disconnect. Other changes pass, for example Connected
    // to Reconnecting. Unlike the repeats above, these refusals are logged.
    const bool refused = (currentState == STATE_CONNECTED &&
                          (newState == STATE_CONNECTING || newState == STATE_AUTHENTICATING)) ||
                         (currentState == STATE_DISCONNECTED && newState == STATE_DISCONNECTING);
    if (refused) {
        CAPPLOG_DEBUG(DBG_Error, "Bad state transition detected. Current state: '%s', New state: '%s'",
                      mo_AgentIfc->getStateText().c_str(),
                      AgentIfc::getStateText(newState, newSubState, newNetEnvState).c_str());
        return false;
    }
    return true;
}

// Applies one reported state in a fixed order: unpack it, judge the transition, set the network
// part, then set the tunnel part with its follow-up work. The return value says whether the tunnel
// moved, and the second parameter says separately whether the report could be read at all.
bool ApiIpc::processStateTlv(std::shared_ptr<CStateTlv>& spStateTlv, bool& taken)
{
    taken = false;
    STATE state = STATE_UNDEFINED;
    VPNCON_SUBSTATE subState = VCSS_NORMAL;
    STATE mgmtState = STATE_UNDEFINED;
    VPNCON_SUBSTATE mgmtSubState = VCSS_NORMAL;
    NETENV_STATE netEnv = NES_NETWORK_ACCESSIBLE;
    NETCTRL_STATE netCtrl = NCS_UNRESTRICTED;
    NETWORK_TYPE netType = NT_UNDEFINED;
    // The statistics object takes the report and also unpacks it into these locals. When that
    // fails, the initial-state flag is not yet touched, so the next readable state still counts as
    // the first.
    if (!mo_VPNStats.setStateInfo(spStateTlv.get(), state, subState, mgmtState, mgmtSubState, netEnv, netCtrl,
                                  netType)) {
        CAPPLOG_ERROR_RC("VPNStats::setStateInfo", APIIPC_ERROR_UNEXPECTED);
        return false;
    }
    taken = true;
    // The first state skips the transition check, and both its network part and its tunnel part go
    // on to be applied.
    const bool first = !mb_InitialStateReceived;
    mb_InitialStateReceived = true;

    // The old values are saved before any setter runs, because the comparisons further down decide
    // what scripting is told and whether the tunnel counts as moved.
    const STATE currentState = mo_AgentIfc->getCurrentState();
    const VPNCON_SUBSTATE currentSubState = mo_AgentIfc->getCurrentSubState();
    const NETENV_STATE currentNetEnv = mo_AgentIfc->getCurrentNetEnvState();
    const NETCTRL_STATE currentNetCtrl = mo_AgentIfc->getCurrentNetCtrlState();
    const NETWORK_TYPE currentNetType = mo_AgentIfc->getCurrentNetType();

    bool valid = true;
    bool updateNetwork = true;
    bool updateMessages = false;
    if (!first) {
        valid = isValidStateTransition(currentState, state, currentSubState, subState, netEnv);
        // The agent's first state after start parameters answers them. A
        // Disconnected ends the start, also when it repeats the state before
        // (the agent never said Connecting): the tunnel's wait must hear it.
        if (mb_StartAnswerAwaited.exchange(false) && !valid && state == STATE_DISCONNECTED &&
            currentState == STATE_DISCONNECTED) {
            CAPPLOG_DEBUG(DBG_Warning, "The VPN service answered the start parameters with Disconnected");
            valid = true;
        }
        // Four cases follow. With the network unchanged, a refused tunnel state ends the call and
        // a valid one updates the tunnel alone. With the network changed, a refused tunnel state
        // still updates the network, with the message flag set, and a valid one updates both.
        const bool networkUnchanged = netEnv == currentNetEnv && netCtrl == currentNetCtrl && netType == currentNetType;
        if (networkUnchanged) {
            if (!valid) {
                return false;
            }
            updateNetwork = false;
        } else {
            updateMessages = !valid;
        }
    }

    CInstanceSmartPtr<CScriptingMgr> scripting(CScriptingMgr::acquireInstance());
    auto noScripting = [] {
        CAPPLOG_RC(DBG_Error, "CInstanceSmartPtr<ispScriptingMgr>", SCRIPTINGMGR_ERROR_NO_INSTANCE, nullptr);
    };
    bool applyTunnel = valid;
    bool moved = false;
    if (updateNetwork) {
        // Setting the network states can change the remediation answer, so it is asked before and
        // after. Scripting is told when either the environment or that answer changed, even if the
        // other stayed the same.
        const bool couldRemediate = mo_AgentIfc->CanRemediateCaptivePortal();
        mo_AgentIfc->setNetworkStates(netEnv, netCtrl, netType, false, updateMessages);
        const bool canRemediate = mo_AgentIfc->CanRemediateCaptivePortal();
        if (netEnv != currentNetEnv || canRemediate != couldRemediate) {
            if (scripting != nullptr) {
                scripting->NetworkStateChange(netEnv, canRemediate);
            } else {
                noScripting();
            }
        }
    }
    // A pending MTU adjustment that is already the current substate is not applied a second time,
    // and the tunnel then counts as not moved.
    if (applyTunnel && !(subState == currentSubState && subState == VCSS_MTU_ADJUSTMENT_PENDING)) {
        mo_AgentIfc->setState(state, subState, first);
        if (first) {
            // A first state that was not reported (Authenticating is only
            // recorded) answers all the same.
            mo_AgentIfc->agentStateReceived();
        }
        // The first state counts as a move even when it equals the state already held, so the
        // caller sees it as an answer.
        moved = first || state != currentState;
        // A change of the substate alone stops here: scripting is not called and no statistics are
        // delivered or requested.
        if (state != currentState) {
            if (scripting != nullptr) {
                scripting->TunnelStateChange(currentState, state);
            } else {
                noScripting();
            }
            switch (state) {
            case STATE_CONNECTING:
            case STATE_DISCONNECTING:
            case STATE_AUTHENTICATING:
                mo_AgentIfc->deliverStats(mo_VPNStats);
                break;
            case STATE_CONNECTED:
                // In this mode the connection ends with the exit notice, and the break skips the
                // request for session information below.
                if (mo_AgentIfc->isOperatingMode(StartBeforeLogon)) {
                    mo_AgentIfc->exitNotice("VPN established.  Continuing with login.", 100002);
                    break;
                }
                // fall through
            case STATE_RECONNECTING:
            case STATE_PAUSING:
            case STATE_PAUSED:
                // Without session information it is requested now, and processSessionInfo delivers
                // the statistics when it arrives. With it already held, Reconnecting, Pausing and
                // Paused deliver at once, while Connected delivers nothing at this point.
                if (!mo_VPNStats.hasSessionInfo()) {
                    if (!requestSessionInfo()) {
                        CAPPLOG_DEBUG(DBG_Error, "ApiIpc::requestSessionInfo failed");
                    } else if (state == STATE_CONNECTED) {
                        // A connect waits for them to show its host; an agent
                        // that never sends them holds it no longer than this.
                        const long timerStatus = m_upSessionInfoTimer->StartTimer(
                            static_cast<unsigned long>(TestSeams::ScaledMs(kSessionInfoWaitMs)));
                        // If the timer did not start, nothing would limit the wait, so a waiting
                        // connect is told at once that it is settled.
                        if (timerStatus != 0) {
                            CAPPLOG_RC(DBG_Error, "CTimer::StartTimer", timerStatus, "Session info timer");
                            mo_AgentIfc->sessionInfoSettled();
                        }
                    }
                } else if (state != STATE_CONNECTED) {
                    mo_AgentIfc->deliverStats(mo_VPNStats);
                }
                break;
            case STATE_DISCONNECTED: {
                // An empty name makes the next session information set the active host again, even
                // when the new tunnel goes to the same server.
                ms_CurrentHost.clear();
                {
                    // Other threads copy the statistics under their lock.
                    CAutoLock statsGuard(VPNStatsBase::sm_statsLock);
                    mo_VPNStats.setDisconnected();
                }
                mo_AgentIfc->unsetOperatingMode(Quarantined);
                // The order matters from here: the statistics are delivered and exported while
                // they still describe the ended session, and only then cleared. The second
                // delivery lets listeners see the cleared values.
                mo_AgentIfc->deliverStats(mo_VPNStats);
                VPNStats copy(mo_VPNStats);
                VPNStatsWriter writer(copy);
                const long status = writer.ExportStats(std::string());
                if (status != 0) {
                    CAPPLOG_ERROR_RC("VPNStatsWriter::exportStats", status);
                    CAPPLOG_DEBUG(DBG_Error, "ApiIpc::ExportStats Failed");
                }
                // A failed reset is logged by the statistics themselves.
                if (mo_VPNStats.ClearVPNSessionStats()) {
                    mo_AgentIfc->deliverStats(mo_VPNStats);
                }
                break;
            }
            case STATE_UNDEFINED:
                CAPPLOG_DEBUG(DBG_Error, "Unknown connection state.");
                break;
            default:
                break;
            }
        }
    } else if (first) {
        // The agent's first state of a new link repeats the pending
        // adjustment of the last one: not applied again, but answered.
        mo_AgentIfc->agentStateReceived();
    }
    // The scripting instance is given back explicitly here, so it is not held during the startAHS
    // call below.
    scripting.safeReleaseInstance();
    // This test looks at the reported state and not at whether it was applied. A repeated
    // Disconnected whose network environment has just become accessible was refused as a
    // transition, yet it still reaches this call. A refused state with an unchanged network has
    // already returned.
    if (state == STATE_DISCONNECTED &&
        (netEnv == NES_AUTH_PROXY_DETECTED || netEnv == NES_NETWORK_ACCESSIBLE || netEnv == NES_SECURE_GATEWAY_ACCESSIBLE)) {
        mo_AgentIfc->startAHS(5);
    }
    return moved;
}

// Works through the session's data in order: operating modes and the logout URL first, for either
// scope, then for a full session the statistics, the scripting settings, the host and last the
// release of a waiting connect. An attribute that cannot be read is skipped and does not stop the
// rest.
void ApiIpc::processSessionInfo(CIpcMessage* pIpcMessage)
{
    CAPPLOG_VERBOSE(CLC_VPN_SAML, CUST_LOG_LEVEL_1, "processSessionInfo");
    TestSeams::PausePoint("session-info-received");
    long status = 0;
    CSessionInfoTlv info(status, *pIpcMessage);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CSessionInfoTlv::CSessionInfoTlv", status);
        return;
    }
    unsigned int mode = 0;
    // The mode is a bit mask of which two bits are used: a value of 9 (8 + 1) sets both FIPS and
    // TrustedNetworkDetection. A cleared bit changes nothing, so these modes are not unset here.
    if (info.GetClientOperatingMode(mode) == 0) {
        if ((mode & 0x1) != 0) {
            mo_AgentIfc->setOperatingMode(FIPS);
        }
        if ((mode & 0x8) != 0) {
            mo_AgentIfc->setOperatingMode(TrustedNetworkDetection);
        }
    }
    ALWAYS_ON_VPN alwaysOn = ALWAYS_ON_VPN_DISABLED;
    // This mode follows the agent both ways, on and off. If the attribute cannot be read, the mode
    // stays as it was.
    if (info.GetAlwaysOnVPN(alwaysOn) == 0) {
        if (alwaysOn == ALWAYS_ON_VPN_ENABLED) {
            mo_AgentIfc->setOperatingMode(AlwaysOnVpn);
        } else {
            mo_AgentIfc->unsetOperatingMode(AlwaysOnVpn);
        }
    }
    std::string url;
    status = info.GetExternalSSOLogoutUrl(url);
    if (status == 0) {
        CAPPLOG_VERBOSE(CLC_VPN_SAML, CUST_LOG_LEVEL_1, "GetExternalSSOLogoutUrl url=%s isFullAgent=%i", UrlForLog(url).c_str(),
                        mo_AgentIfc->isFullAgentConnection() ? 1 : 0);
        if (mo_AgentIfc->isOperatingMode(GUI) && mo_AgentIfc->isFullAgentConnection()) {
            mo_AgentIfc->setExternalSSOLogoutUrl(url);
        }
    } else if (status == TLV_ERROR_NO_ATTRIBUTE) {
        // A session without this URL is an ordinary case and is logged as detail. Other read
        // errors are logged as warnings below.
        CAPPLOG_VERBOSE(CLC_VPN_SAML, CUST_LOG_LEVEL_1, "no external sso logout url received from sessionInfo");
    } else {
        CAPPLOG_RC(DBG_Warning, "CSessionInfoTlv::GetExternalSSOLogoutUrl", status, nullptr);
    }
    CSessionInfoTlv::SESSION_INFO_SCOPE scope = CSessionInfoTlv::SESSION_INFO_SCOPE_ALL;
    // Data of this narrower scope update their own part of the statistics and end here, so the
    // request flag, the timer and a waiting connect are left alone. If the scope cannot be read,
    // the initial value applies and the data are treated as a full session's.
    if (info.GetSessionInfoScope(scope) == 0 && scope == CSessionInfoTlv::SESSION_INFO_SCOPE_TND) {
        mo_VPNStats.setTNDInfo(info);
        mo_AgentIfc->deliverStats(mo_VPNStats);
        return;
    }
    // The statistics must take the data before the host comparison further down, which reads the
    // server host name back from them.
    mo_VPNStats.setSessionInfo(&info);
    QUARANTINE_STATE quarantine = QUARANTINE_STATE_DISABLED;
    if (info.GetQuarantineState(quarantine) == 0) {
        if (quarantine == QUARANTINE_STATE_ENABLED) {
            mo_AgentIfc->setOperatingMode(Quarantined);
        } else {
            mo_AgentIfc->unsetOperatingMode(Quarantined);
        }
    }
    // The initial text is never handed on, because scripting is told about the code only when the
    // read succeeded.
    std::string invokedBy = "xx";
    status = info.GetInvokedByCode(invokedBy);
    const bool haveInvokedBy = status == 0;
    if (!haveInvokedBy) {
        CAPPLOG_RC(DBG_Warning, "CSessionInfoTlv::GetInvokedByCode", status, nullptr);
    }
    {
        // The block limits how long the scripting instance is held: it is given back before the
        // host and the statistics are dealt with.
        CInstanceSmartPtr<CScriptingMgr> scripting(CScriptingMgr::acquireInstance());
        if (scripting == nullptr) {
            CAPPLOG_RC(DBG_Error, "CInstanceSmartPtr<ispScriptingMgr>", SCRIPTINGMGR_ERROR_NO_INSTANCE, nullptr);
        } else {
            if (haveInvokedBy) {
                scripting->SetInvokedBySBL(invokedBy == "vg");
            }
            std::string script;
            if (info.GetOnConnectScriptName(script) == 0) {
                scripting->SetOnConnectScriptName(script);
            }
            if (info.GetOnDisconnectScriptName(script) == 0) {
                scripting->SetOnDisconnectScriptName(script);
            }
        }
    }
    bool hostSet = false;
    // The name is copied into a string of its own while the lock is held, so the calls below can
    // use it after the lock is released.
    const std::string serverHost = [this] {
        CAutoLock guard(VPNStatsBase::sm_statsLock);
        return std::string(mo_VPNStats.getStatValue(VPNStats::ServerHostName));
    }();
    // The host is set when none is known or when it differs. A second report for the same server
    // leaves hostSet false, and a standalone connection does not set it here at all.
    if ((ms_CurrentHost.empty() || ms_CurrentHost != serverHost) && !mo_AgentIfc->isStandaloneConnection()) {
        ms_CurrentHost = serverHost;
        ConnectProtocolType protocol = PROTOCOL_TYPE_UNKNOWN;
        status = info.GetVpnProtocol(protocol);
        if (status != 0) {
            CAPPLOG_RC(DBG_Warning, "CSessionInfoTlv::GetVpnProtocol", status, nullptr);
        }
        std::string friendly;
        status = info.GetSGFriendlyHostName(friendly);
        if (status != 0) {
            CAPPLOG_RC(DBG_Warning, "CSessionInfoTlv::GetSGFriendlyHostName", status, nullptr);
            // The last argument tells the two sources apart: false with the server host name from
            // the statistics, true with the friendly name sent by the agent.
            mo_AgentIfc->setActiveHost(ms_CurrentHost, protocol, false);
        } else {
            mo_AgentIfc->setActiveHost(friendly, protocol, true);
        }
        hostSet = true;
    }
    // Only data that requestSessionInfo asked for pass through here. The flag is cleared first, so
    // a later unasked report does not repeat the delivery, and the timer started at Connected is
    // stopped because its wait is over.
    if (mb_RequestedSessionInfo) {
        mb_RequestedSessionInfo = false;
        if (m_upSessionInfoTimer->IsTimerRunning()) {
            const long timerStatus = m_upSessionInfoTimer->StopTimer();
            if (timerStatus != 0) {
                CAPPLOG_RC(DBG_Error, "CTimer::StopTimer", timerStatus, "Session info timer");
            }
        }
        mo_AgentIfc->deliverStats(mo_VPNStats);
        // When no host was set above, the present state and substate are set again instead, so a
        // requested answer leads to one of the two calls.
        if (!hostSet) {
            mo_AgentIfc->setState(mo_AgentIfc->getCurrentState(), mo_AgentIfc->getCurrentSubState(), false);
        }
    }
    // The host the session's data name is shown (above): a connect whose
    // tunnel came up without them may end now.
    mo_AgentIfc->sessionInfoSettled();
}

// The new counters are stored before any delivery, so listeners get the values of this message. A
// frame that does not parse leaves the stored counters as they were.
void ApiIpc::processVpnStatus(CIpcMessage* pIpcMessage)
{
    long status = 0;
    CStatisticsTlv statistics(status, *pIpcMessage);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CStatisticsTlv::CStatisticsTlv", status);
        return;
    }
    mo_VPNStats.setConnectionStatistics(&statistics);
    // Counters before the session information are kept, not delivered.
    if (mo_VPNStats.hasSessionInfo()) {
        mo_AgentIfc->deliverStats(mo_VPNStats);
    }
}

// Hands the reason to the agent interface and does not touch the tunnel state. Every failed read
// returns before that call, so a reason recorded earlier is not overwritten by the initial
// CFR_NONE.
void ApiIpc::processConnectFailure(CIpcMessage* pIpcMessage)
{
    if (pIpcMessage == nullptr) {
        CAPPLOG_RC(DBG_Error, "ApiIpc::processConnectFailure", APIIPC_ERROR_BAD_PARAMETER, "Bad Parameter");
        return;
    }
    long status = 0;
    CConnectFailureTlv failure(status, *pIpcMessage);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CConnectFailureTlv::CConnectFailureTlv", status);
        return;
    }
    CONNECT_FAILURE_REASON reason = CFR_NONE;
    status = failure.GetFailureReason(reason);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CConnectFailureTlv::GetFailureReason", status);
        return;
    }
    mo_AgentIfc->SetConnectionFailure(reason);
}

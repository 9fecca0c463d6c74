// The facade's operations that send something to the agent and, for the
// connect-host notice and single-sign-on decoding, wait for its answer.
#include "Api/AgentIfc.h"

#include <cstdlib>

#include "Api/ClientHub.h"
#include "Api/IAgentChannel.h"
#include "Api/UrlForLog.h"
#include "Common/Event/CCEvent.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Proxy/CLinuxProxyUtility.h"
#include "Common/TLV/CStartParameters.h"
#include "Common/Process/CProcessApi.h"
#include "Common/i18n/UITranslator.h"
#include "TestSeams.h"
#include "errors/CERTIFICATEINFOErrors.h"
#include "errors/EVENTErrors.h"
#include "errors/GLOBALErrors.h"
#include "errors/PROCESS_APIErrors.h"
#include "errors/TLVErrors.h"

namespace {

// Both limits are in milliseconds. The connect-host limit goes through TestSeams::ScaledMs at its
// wait, while the three seconds for token decoding are used as they stand.
const unsigned int kConnectHostWaitMs = 60000;
const unsigned int kSSODecodeWaitMs = 3000;

// Reads like "the attribute was read": an absent attribute gives the nonzero
// TLV_ERROR_NO_ATTRIBUTE and so counts as not set.
bool isSet(long status) { return status == 0; }

}  // namespace

// Returns true when the command was handed to the channel, and also when none was needed: the
// state has no tunnel to end, or an earlier disconnect is still unanswered. False means only that
// the send failed. The agent's report of the tunnel's end comes later and is not waited for here.
bool AgentIfc::disconnect()
{
    const STATE state = getCurrentState();
    // The unsigned cast makes a negative state a huge index, which the range test rejects before
    // the shift. 0xE7 is binary 11100111, so indexes 0, 1, 2, 5, 6 and 7 go on to the send while 3
    // and 4 return. For index 3, 0xE7 >> 3 is 0x1C, whose low bit is 0. A state added to or moved
    // within the enumeration needs this mask checked again.
    const uint32_t index = static_cast<uint32_t>(state);
    // Connecting, connected, reconnecting, pausing, paused, authenticating.
    if (index >= 8 || ((0xE7u >> index) & 1u) == 0) {
        return true;
    }
    {
        // One disconnect at a time: the state still reads as the tunnel's
        // until the agent answers the first, and a second one (a cancel's
        // beside the application's disconnect) would only be answered again.
        CAutoLock guard(m_StateLock);
        if (mb_DisconnectAwaited) {
            CAPPLOG_DEBUG(DBG_Informational,
                          "The VPN service has not answered the disconnect sent before: it is not sent again");
            return true;
        }
        // Set in the same locked step as the test, so two callers cannot both get past it, and
        // before the send, so that a quick report from the agent finds the flag already up.
        mb_DisconnectAwaited = true;
    }
    const bool sent = mp_ApiIpc->sendCommand(MESSAGE_ID_CMD_DISCONNECT);
    if (!sent) {
        // A command that did not go out gets no answer. Left set, the flag would make later calls
        // return true without sending anything.
        CAutoLock guard(m_StateLock);
        mb_DisconnectAwaited = false;
    }
    return sent;
}

// Needs both the flag and a live link. The flag can still be set after the link went down, but
// then no answer can arrive, so a teardown polling this must get false. The inner scope releases
// m_StateLock before the link is asked about.
bool AgentIfc::isDisconnectAnswerAwaited()
{
    {
        CAutoLock guard(m_StateLock);
        if (!mb_DisconnectAwaited) {
            return false;
        }
    }
    return IsIpcConnected();
}

// Evaluates the call once, logs a failure and returns it from the enclosing function. Use it only
// where an early return leaves nothing to undo: notifyAgentOfConnectHost has a pending wait to
// withdraw and therefore collects its statuses another way. The do/while form makes it one
// statement, so it also works in an unbraced if.
#define ADD_OR_RETURN(call, name)                 \
    do {                                          \
        const long addStatus = (call);            \
        if (addStatus != 0) {                     \
            CAPPLOG_ERROR_RC(name, addStatus);    \
            return addStatus;                     \
        }                                         \
    } while (0)

// Fills one message field by field and hands it to the channel last, so a setter that fails ends
// the call before anything is sent. A return of 0 means the message was queued, not that the agent
// has accepted the parameters or started a tunnel.
long AgentIfc::SendStartParams(const START_PARAMS& sp)
{
    long status = 0;
    // The constructor reports through status, so it has to be checked before the first setter is
    // used.
    CStartParameters message(status, IpcResponseToReceiveCB());
    if (status != 0) {
        CAPPLOG_ERROR_RC("CIPCTLV", status);
        return status;
    }
    ADD_OR_RETURN(message.SetProfileName(sp.tstrProfile), "CStartParameters::SetProfileName");
    ADD_OR_RETURN(message.SetVpnType(sp.vpnType), "CStartParameters::SetVpnType");
    // Attributes guarded like this one are left out of the message when empty. The host addresses,
    // cookie and friendly name further down are set even when empty.
    if (!sp.tstrModules.empty()) {
        ADD_OR_RETURN(message.SetCfgModules(sp.tstrModules.c_str()), "CStartParameters::SetCfgModules");
    }
    if (!sp.tstrServerCertHash.empty()) {
        ADD_OR_RETURN(message.SetCfgServerCertTp(sp.tstrServerCertHash.c_str()), "CStartParameters::SetCfgServerCertTp");
    }
    if (!sp.tstrProxyString.empty()) {
        ADD_OR_RETURN(message.SetProxyString(sp.tstrProxyString), "CStartParameters::SetProxyString");
    }
    if (!sp.tstrProxyHost.empty()) {
        ADD_OR_RETURN(message.SetProxyHost(sp.tstrProxyHost), "CStartParameters::SetProxyHost");
    }
    if (!sp.tstrProxyPort.empty()) {
        ADD_OR_RETURN(message.SetProxyPort(sp.tstrProxyPort), "CStartParameters::SetProxyPort");
    }
    if (!sp.tstrProxyRealm.empty()) {
        ADD_OR_RETURN(message.SetProxyRealm(sp.tstrProxyRealm), "CStartParameters::SetProxyRealm");
    }
    ADD_OR_RETURN(message.SetProxyType(sp.uiProxyType), "CStartParameters::SetProxyType");
    if (!sp.tstrProxyMessage.empty()) {
        ADD_OR_RETURN(message.SetProxyMessage(sp.tstrProxyMessage), "CStartParameters::SetProxyMessage");
    }
    // The protected form wins over the clear one, each credential on its own.
    if (sp.uiProxyEnUserSize != 0) {
        // The size alone chooses the form: with a size of 32 and a clear user name also filled in,
        // only the 32 protected bytes are set. A nonzero size therefore requires a pointer to that
        // many bytes, valid during this call.
        ADD_OR_RETURN(message.SetProxyEnUser(sp.uiProxyEnUserSize, sp.pbProxyEnUser), "CStartParameters::SetProxyEnUser");
    } else if (!sp.tstrProxyUser.empty()) {
        ADD_OR_RETURN(message.SetProxyUser(sp.tstrProxyUser), "CStartParameters::SetProxyUser");
    }
    if (sp.uiProxyEnPswdSize != 0) {
        ADD_OR_RETURN(message.SetProxyEnPswd(sp.uiProxyEnPswdSize, sp.pbProxyEnPswd), "CStartParameters::SetProxyEnPswd");
    } else if (!sp.tstrProxyPswd.empty()) {
        ADD_OR_RETURN(message.SetProxyPswd(sp.tstrProxyPswd), "CStartParameters::SetProxyPswd");
    }
    if (sp.uiProxyEnAuthoritySize != 0) {
        ADD_OR_RETURN(message.SetProxyEnAuthority(sp.uiProxyEnAuthoritySize, sp.pbProxyEnAuthority),
                      "CStartParameters::SetProxyEnAuthority");
    } else if (!sp.tstrProxyAuthority.empty()) {
        ADD_OR_RETURN(message.SetProxyAuthority(sp.tstrProxyAuthority), "CStartParameters::SetProxyAuthority");
    }
    // The identity and the authentication method go out for IPsec only; for another protocol they
    // are ignored even if the record holds them.
    if (sp.vpnType == PROTOCOL_TYPE_IPSEC) {
        if (!sp.tstrIKEIdentity.empty()) {
            ADD_OR_RETURN(message.SetIkeIdentity(sp.tstrIKEIdentity), "CStartParameters::SetIkeIdentity");
        }
        ADD_OR_RETURN(message.SetAuthMethod(sp.userAuthMethod), "CStartParameters::SetAuthMethod");
    }
    ADD_OR_RETURN(message.SetSGURL(sp.tstrHostAddress.c_str()), "CStartParameters::SetSGURL");
    ADD_OR_RETURN(message.SetPrimarySGIPAddr(sp.tstrPrimaryHostIPAddress.c_str()), "CStartParameters::SetPrimarySGIPAddr");
    ADD_OR_RETURN(message.SetSecondarySGIPAddr(sp.tstrSecondaryHostIPAddress.c_str()),
                  "CStartParameters::SetSecondarySGIPAddr");
    ADD_OR_RETURN(message.SetSGCookie(sp.tstrSGCookie.c_str()), "CStartParameters::SetSGCookie");
    ADD_OR_RETURN(message.SetInvokedByCode(sp.invokedByStr), "CStartParameters::SetInvokedByCode");
    ADD_OR_RETURN(message.SetInitiatorPID(static_cast<int>(CProcessApi::GetCurrentProcessId())),
                  "CStartParameters::SetInitiatorPID");
    // The text client has no desktop of its own, so it never hands on one
    // it inherited; the agent reads the variable's name as "no display".
    std::string desktop;
    if (sp.invokedByStr != "tc") {
        // getenv returns null for an unset variable, and a std::string must not be built from
        // null.
        const char* display = getenv("DISPLAY");
        desktop = display != nullptr ? display : "";
    }
    // The text client, an unset variable and an empty one all arrive here with an empty string and
    // send the word DISPLAY. A variable holding ":0" is sent as ":0".
    if (desktop.empty()) {
        desktop = "DISPLAY";
    }
    ADD_OR_RETURN(message.SetGUIDesktop(desktop.c_str()), "CStartParameters::SetGUIDesktop");
    // A record without certificate data is normal, for example when the user signs in without one,
    // so NO_DATA passes here and for the second record below. It may stay behind in status, which
    // is why the function ends with a literal 0 instead of returning status.
    status = message.SetCertificateInfo(sp.certificateInfo);
    if (status != 0 && status != CERTIFICATEINFO_ERROR_NO_DATA) {
        CAPPLOG_ERROR_RC("CStartParameters::SetCertificateInfo", status);
        return status;
    }
    status = message.SetAggAuthCertificateInfo(sp.aggAuthCertificateInfo);
    if (status != 0 && status != CERTIFICATEINFO_ERROR_NO_DATA) {
        CAPPLOG_ERROR_RC("CStartParameters::SetAggAuthCertificateInfo", status);
        return status;
    }
    ADD_OR_RETURN(message.SetSGFriendlyHostName(sp.tstrSGFriendlyHostName), "CStartParameters::SetSGFriendlyHostName");

    bool queued = false;
    {
        // The lock is static, so it orders the sending of start parameters across all AgentIfc
        // objects in the process. The message is complete by now, and the lock covers nothing but
        // the hand-over.
        CAutoLock guard(sm_SendAgentConnectLock);
        queued = mp_ApiIpc->sendStartParams(message);
    }
    if (!queued) {
        CAPPLOG_DEBUG(DBG_Error, "Failed to send start parameters.");
        // The channel answers with a bare bool, so there is no more precise code to pass on.
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}

void AgentIfc::ClearStartParams(START_PARAMS& sp)
{
    // Has to run before the loop below: clear() only sets a string's length to zero and can leave
    // the cookie and passwords readable in its storage, where a later wipe by length would no
    // longer reach them.
    sp.WipeCredentials();
    for (std::string* text :
         {&sp.tstrProfile, &sp.tstrHostAddress, &sp.tstrPrimaryHostIPAddress, &sp.tstrSecondaryHostIPAddress,
          &sp.invokedByStr, &sp.tstrIKEIdentity, &sp.tstrSGCookie, &sp.tstrModules, &sp.tstrServerCertHash,
          &sp.tstrProxyString, &sp.tstrProxyHost, &sp.tstrProxyPort, &sp.tstrProxyRealm, &sp.tstrProxyMessage,
          &sp.tstrProxyUser, &sp.tstrProxyPswd, &sp.tstrProxyAuthority}) {
        text->clear();
    }
    sp.vpnType = PROTOCOL_TYPE_UNKNOWN;
    sp.userAuthMethod = USER_AUTH_UNKNOWN;
    sp.uiProxyType = 0;
    // The protected buffers are let go, not freed, since the record does not own them. Each size
    // returns to 0 with its pointer, because SendStartParams looks at the size alone.
    sp.pbProxyEnUser = nullptr;
    sp.uiProxyEnUserSize = 0;
    sp.pbProxyEnPswd = nullptr;
    sp.uiProxyEnPswdSize = 0;
    sp.pbProxyEnAuthority = nullptr;
    sp.uiProxyEnAuthoritySize = 0;
    const CCertificateInfoTlv empty{};
    sp.certificateInfo.Assign(empty);
    sp.aggAuthCertificateInfo.Assign(empty);
}

long AgentIfc::SendIpcMessageToAgent(CIpcMessage& rIpcMessage)
{
    return mp_ApiIpc->SendIpcMessageToAgent(rIpcMessage);
}

long AgentIfc::sendAgentConnectIfcRequest(AgentConnectRequestType)
{
    return -1;
}

// The common last step for connect-host notices, token requests and notices passed in from
// outside; the tunnel scope is added here so that no caller has to. It takes m_AgentIfcLock
// itself: notifyAgentOfConnectHost releases that lock first, and decodeSSOToken holds only
// m_StateLock, which keeps the lock order. A return of 0 means queued, not answered.
long AgentIfc::queuePreTunnelNotification(CNotifyAgentPreTunnelTlv& preTunnelTlv)
{
    CAutoLock guard(m_AgentIfcLock);
    long status = preTunnelTlv.SetVpnTunnelScope(mo_ClientIfc.getVpnTunnelScope());
    if (status != 0) {
        CAPPLOG_ERROR_RC("CNotifyAgentPreTunnelTlv::SetVpnTunnelScope", status);
        return status;
    }
    status = mp_ApiIpc->sendPreTunnelNotification(preTunnelTlv);
    if (status != 0) {
        CAPPLOG_ERROR_RC("ApiIpc::sendPreTunnelNotification", status);
    }
    return status;
}

long AgentIfc::sendPreTunnelNotification(CNotifyAgentPreTunnelTlv& preTunnelTlv)
{
    return queuePreTunnelNotification(preTunnelTlv);
}

// Registers the host as awaited, sends the notice and sleeps until
// activateAgentConnectNotifyResponseEvent or abandonConnectHostWaits signals the event, or time
// runs out. Only m_ConnectNotifyLock is held during the sleep, as both of those need
// m_AgentIfcLock. A return of 0 says that an answer came, not that it was good: the caller still
// has to look at bValidResponse and bConnectContinue in getAgentNotifyConnectResponse.
long AgentIfc::notifyAgentOfConnectHost(const std::string& hostAddress, const std::string& profileName,
                                        const std::string& hostProtocol, bool bDetermineProxy)
{
    // One notice at a time: the answer is matched to the host waited for.
    CAutoLock serial(m_ConnectNotifyLock);
    long status = 0;
    CCEvent* event = nullptr;
    {
        CAutoLock guard(m_AgentIfcLock);
        // Made on first use and kept for later notices. If the constructor fails, the object is
        // dropped again, so the next call makes a new one instead of waiting on a broken event.
        if (mo_AgentConnectNotifyResponseEvent == nullptr) {
            mo_AgentConnectNotifyResponseEvent = std::make_unique<CCEvent>(
                status, -1, CCEvent::EHT_UNDEFINED, "AgentIfc - Agent Connect Notify Response Event");
            if (status != 0) {
                CAPPLOG_ERROR_RC("CCEvent", status);
                mo_AgentConnectNotifyResponseEvent.reset();
                return status;
            }
        }
        if (mb_ConnectNotifyAbandoned) {
            return PROCESS_API_ERROR_WAIT_INTERRUPTED;
        }
        // The plain pointer allows the wait to run without m_AgentIfcLock, so the event must stay
        // alive until this call returns.
        event = mo_AgentConnectNotifyResponseEvent.get();
        // Before the request goes out, so an earlier answer cannot end this wait.
        status = event->ResetEvent();
        if (status != 0) {
            CAPPLOG_ERROR_RC("CCEvent::ResetEvent", status);
            return status;
        }
        // Registered before the notice is sent, because the answer may arrive before this thread
        // reaches WaitEvent. With no host registered it would be dropped and the caller would
        // sleep for the full limit.
        m_pendingConnectHost = hostAddress;
        mb_ConnectNotifyAwaited = true;
    }
    // Each exit from here on has to call this, or a late answer would still be accepted and
    // overwrite the stored one with no caller waiting. It takes m_AgentIfcLock, so it must be
    // called with that lock released.
    auto stopAwaiting = [this] {
        CAutoLock guard(m_AgentIfcLock);
        mb_ConnectNotifyAwaited = false;
        m_pendingConnectHost.clear();
    };

    CNotifyAgentPreTunnelTlv notice(status, MESSAGE_ID_NAPT_CONNECT_HOST, IpcResponseToReceiveCB());
    if (status != 0) {
        CAPPLOG_ERROR_RC("CNotifyAgentPreTunnelTlv::CNotifyAgentPreTunnelTlv", status);
        stopAwaiting();
        return status;
    }
    // A static member: the choice of the environment as source stays in force for other users of
    // the class after this call.
    CLinuxProxyUtility::sm_proxySource = CLinuxProxyUtility::PS_FROM_ENV;
    CLinuxProxyUtility proxyUtility;
    std::string settingType = "PST_NO_PROXY";
    std::string servers;
    std::string bypass;
    if (proxyUtility.IsLinuxProxySettingFixedLocal()) {
        status = proxyUtility.GetLinuxSystemProxyStrings(servers, bypass);
        if (status != 0) {
            CAPPLOG_ERROR_RC("CLinuxProxyUtility::GetLinuxSystemProxyStrings", status);
            CAPPLOG_DEBUG(DBG_Error, "CLinuxProxyUtility::GetLinuxSystemProxyStrings failed to extract proxy strings");
            stopAwaiting();
            return status;
        }
        settingType = "PST_FIXED_LOCAL";
    }
    // Keeps the first failure. The setter is an argument and so runs before this test: if
    // SetHostAddress fails with 5, SetProfileName is still called, but its result is ignored and
    // status stays 5. The notice is sent only if status is still 0 at the end.
    auto add = [&](long addStatus, const char* name) {
        if (status == 0 && addStatus != 0) {
            CAPPLOG_ERROR_RC(name, addStatus);
            status = addStatus;
        }
    };
    add(notice.SetProxySettingType(settingType), "CNotifyAgentPreTunnelTlv::SetProxySettingType");
    // With a fixed local setting but an empty server list, the notice still carries
    // PST_FIXED_LOCAL, without servers or bypass list.
    if (status == 0 && settingType != "PST_NO_PROXY" && !servers.empty()) {
        add(notice.SetProxyServersList(servers), "CNotifyAgentPreTunnelTlv::SetProxyServersList");
        add(notice.SetProxyBypass(bypass), "CNotifyAgentPreTunnelTlv::SetProxyBypass");
    }
    if (status == 0) {
        add(notice.SetHostAddress(hostAddress), "CNotifyAgentPreTunnelTlv::SetHostAddress");
        add(notice.SetProfileName(profileName), "CNotifyAgentPreTunnelTlv::SetProfileName");
        add(notice.SetHostProtocol(hostProtocol), "CNotifyAgentPreTunnelTlv::SetHostProtocol");
        add(notice.SetUIProcessPID(static_cast<int>(CProcessApi::GetCurrentProcessId())),
            "CNotifyAgentPreTunnelTlv::SetUIProcessPID");
        add(notice.SetDetermineProxy(bDetermineProxy), "CNotifyAgentPreTunnelTlv::SetDetermineProxy");
    }
    if (status == 0) {
        status = queuePreTunnelNotification(notice);
    }
    if (status != 0) {
        stopAwaiting();
        return status;
    }
    status = event->WaitEvent(static_cast<unsigned int>(TestSeams::ScaledMs(kConnectHostWaitMs)), false, false);
    bool abandoned = false;
    {
        // An abandoned wait is woken through the same event as an answered one, so the wait's
        // status cannot tell them apart and the flag has to. If an answer and a cancel both came,
        // the cancel wins.
        CAutoLock guard(m_AgentIfcLock);
        abandoned = mb_ConnectNotifyAbandoned;
    }
    // A late answer after this point belongs to no one and is dropped.
    stopAwaiting();
    return abandoned ? static_cast<long>(PROCESS_API_ERROR_WAIT_INTERRUPTED) : status;
}

// Works under the same lock in which notifyAgentOfConnectHost tests the flag, resets the event and
// registers its host. A cancel therefore falls either before that step, and the notice is refused,
// or after it, and the signal ends the wait; the reset cannot wipe the signal out.
void AgentIfc::abandonConnectHostWaits(bool abandon)
{
    CAutoLock guard(m_AgentIfcLock);
    mb_ConnectNotifyAbandoned = abandon;
    // Without a registered wait there is nobody to wake, and before the first notice the event
    // does not exist.
    if (abandon && mb_ConnectNotifyAwaited && mo_AgentConnectNotifyResponseEvent != nullptr) {
        const long status = mo_AgentConnectNotifyResponseEvent->SetEvent(false);
        if (status != 0) {
            CAPPLOG_ERROR_RC("CCEvent::SetEvent", status);
        }
    }
}

// Reads in three stages: the attributes an answer must have, the descriptive ones, then either the
// addresses to connect to or the reason to stop. The first failure ends the reading and leaves
// rAnswer partly filled, so the caller has to mark it invalid.
long AgentIfc::readConnectHostAnswer(CNotifyAgentPreTunnelTlv& rResponse, AGENT_NOTIFY_CONNECT_RESPONSE& rAnswer,
                                     bool& rbHostRead)
{
    long status = rResponse.GetHostAddress(rAnswer.tstrHostAddress);
    // The host is read first and its success noted apart from the status, so that an answer which
    // breaks off later can still be matched to its notice.
    rbHostRead = isSet(status);
    if (isSet(status)) status = rResponse.GetProxyString(rAnswer.tstrProxyString);
    if (isSet(status)) status = rResponse.GetHostRequiresProxyWithAlwaysOn(rAnswer.bHostRequiresProxyWithAlwaysOn);
    if (isSet(status)) status = rResponse.GetHostMightRequireProxyWithAlwaysOn(rAnswer.bHostMightRequireProxyWithAlwaysOn);
    if (isSet(status)) status = rResponse.GetConnectContinue(rAnswer.bConnectContinue);
    if (!isSet(status)) {
        CAPPLOG_ERROR_RC("CNotifyAgentPreTunnelTlv::Get", status);
        return status;
    }
    // Descriptive attributes: absence is only logged.
    auto optional = [&](long readStatus, const char* name) {
        // A missing attribute turns into 0 and reading goes on. Another failure is returned as it
        // is, stops the chain and makes the whole answer invalid.
        if (readStatus == TLV_ERROR_NO_ATTRIBUTE) {
            CAPPLOG_RC(DBG_Warning, name, readStatus, nullptr);
            return 0L;
        }
        if (readStatus != 0) {
            CAPPLOG_ERROR_RC(name, readStatus);
        }
        return readStatus;
    };
    status = optional(rResponse.GetPlatformVersion(rAnswer.tstrPlatformVersion), "GetPlatformVersion");
    if (isSet(status)) status = optional(rResponse.GetDeviceType(rAnswer.tstrDeviceType), "GetDeviceType");
    if (isSet(status)) status = optional(rResponse.GetDeviceUniqueID(rAnswer.tstrDeviceUniqueID), "GetDeviceUniqueID");
    if (isSet(status))
        status = optional(rResponse.GetDeviceGlobalUniqueID(rAnswer.tstrDeviceGlobalUniqueID), "GetDeviceGlobalUniqueID");
    if (isSet(status)) status = optional(rResponse.GetDeviceName(rAnswer.tstrDeviceName), "GetDeviceName");
    if (isSet(status)) status = optional(rResponse.GetMacAddresses(rAnswer.macAddressesMap), "GetMacAddresses");
    if (isSet(status)) {
        // The two keys may also be missing, but unlike the attributes above their absence is not
        // logged.
        status = rResponse.GetPlintPublicKey(rAnswer.tstrPlintPublicKey);
        status = status == TLV_ERROR_NO_ATTRIBUTE ? 0 : status;
    }
    if (isSet(status)) {
        status = rResponse.GetPlintDHPublicKey(rAnswer.tstrPlintDHPublicKey);
        status = status == TLV_ERROR_NO_ATTRIBUTE ? 0 : status;
    }
    if (!isSet(status)) {
        return status;
    }
    CAPPLOG_VERBOSE(CLC_VPN_PLINT, CUST_LOG_LEVEL_1, "Got new public key from VPN Agent: %s",
                    rAnswer.tstrPlintPublicKey.c_str());
    // An answer to go on is useless without a primary address, so a missing one fails the whole
    // answer, while the secondary may be absent. An answer to stop must give its reason instead.
    if (rAnswer.bConnectContinue) {
        status = rResponse.GetPrimaryHostIPAddress(rAnswer.tstrPrimaryHostIPAddr);
        if (status != 0) {
            CAPPLOG_RC(DBG_Error, "CNotifyAgentPreTunnelTlv::GetPrimaryHostIPAddress", status,
                       "primary address not available");
            return status;
        }
        status = rResponse.GetSecondaryHostIPAddress(rAnswer.tstrSecondaryHostIPAddr);
        if (status == TLV_ERROR_NO_ATTRIBUTE) {
            // rAnswer began as a copy of the previous answer, so a secondary address belonging to
            // an earlier host could otherwise remain and be used for this one.
            rAnswer.tstrSecondaryHostIPAddr.clear();
            status = 0;
        }
        return status;
    }
    return rResponse.GetConnectStopReason(rAnswer.connectStopReason);
}

// Reads the answer into a local copy without the lock, then matches, stores and signals in one
// locked step, so the waiting caller cannot withdraw its host halfway through.
void AgentIfc::activateAgentConnectNotifyResponseEvent(CNotifyAgentPreTunnelTlv& rResponse)
{
    AGENT_NOTIFY_CONNECT_RESPONSE answer;
    {
        CAutoLock guard(m_AgentIfcLock);
        answer = m_agentNotifyConnectResponse;
    }
    bool hostRead = false;
    const long status = readConnectHostAnswer(rResponse, answer, hostRead);
    // An unreadable answer is stored as well, with this flag false; that is how the woken caller
    // learns that its wait ended without a usable result.
    answer.bValidResponse = status == 0;
    CAutoLock guard(m_AgentIfcLock);
    // Only the answer for the host now waited for counts; one naming another
    // host is stale (a timed-out or earlier notice) and must not reach this
    // caller. An answer whose host cannot be read names no other host: it
    // ends the wait as an invalid answer, so the attempt fails at once
    // instead of waiting the full minute.
    if (!mb_ConnectNotifyAwaited || (hostRead && answer.tstrHostAddress != m_pendingConnectHost)) {
        CAPPLOG_DEBUG(DBG_Warning, "Dropping a connect-host answer for '%s': no notice for it is waiting",
                      URL::LoggableURL(answer.tstrHostAddress).c_str());
        return;
    }
    // Stored before the event is set, so the woken caller finds this answer and not the one before
    // it.
    m_agentNotifyConnectResponse = answer;
    // The first matching answer uses up the wait: a second one for the same host finds nobody
    // waiting and is dropped.
    mb_ConnectNotifyAwaited = false;
    if (mo_AgentConnectNotifyResponseEvent != nullptr) {
        mo_AgentConnectNotifyResponseEvent->SetEvent();
    }
}

// Returns a copy made under the lock, since a later answer may replace the member at any time.
// Call it only after notifyAgentOfConnectHost returned 0; after a timeout it still gives an
// earlier answer.
AgentIfc::AGENT_NOTIFY_CONNECT_RESPONSE AgentIfc::getAgentNotifyConnectResponse()
{
    CAutoLock guard(m_AgentIfcLock);
    return m_agentNotifyConnectResponse;
}

// Resets the event, clears the old token and queues the request under m_StateLock, then waits
// without it for onSSOTokenDecoded. decodedToken is written only once the wait has succeeded; on
// an earlier failure it keeps what the caller had in it.
long AgentIfc::decodeSSOToken(const std::string& encodedToken, std::string& decodedToken)
{
    long status = 0;
    {
        CAutoLock guard(m_StateLock);
        // The event is not made here. It has to exist before the first call, otherwise the request
        // is refused without being sent.
        if (m_pSSOTokenDecodeEvent == nullptr) {
            CAPPLOG_DEBUG(DBG_Error, "Unexpected null decode event");
            return GLOBAL_ERROR_NULL_POINTER;
        }
        // A late answer to an earlier request must not answer this one.
        status = m_pSSOTokenDecodeEvent->ResetEvent();
        if (status != 0) {
            CAPPLOG_ERROR_RC("CCEvent::ResetEvent", status);
            return status;
        }
        m_decodedSSOToken.clear();
        CNotifyAgentPreTunnelTlv request(status, MESSAGE_ID_NAPT_EXTERNAL_SSO_TOKEN, IpcResponseToReceiveCB());
        if (status != 0) {
            CAPPLOG_ERROR_RC("CNotifyAgentPreTunnelTlv::CNotifyAgentPreTunnelTlv", status);
            return status;
        }
        status = request.SetEncodedSSOToken(encodedToken);
        if (status != 0) {
            CAPPLOG_ERROR_RC("CNotifyAgentPreTunnelTlv::SetEncodedSSOToken", status);
            return status;
        }
        // m_StateLock is still held, so a quick answer has to wait in onSSOTokenDecoded until this
        // block is left and cannot get mixed up with the clearing above.
        status = queuePreTunnelNotification(request);
        if (status != 0) {
            return status;
        }
    }
    // Must run without m_StateLock: onSSOTokenDecoded needs it to store the token and signal, so
    // holding it would make each request time out.
    status = m_pSSOTokenDecodeEvent->WaitEvent(kSSODecodeWaitMs, false, false);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CCEvent::WaitEvent", status);
        return status;
    }
    {
        CAutoLock guard(m_StateLock);
        decodedToken = m_decodedSSOToken;
    }
    // The event can be signalled with an empty token. That is turned into an error here, so a
    // return of 0 guarantees the caller a token with content.
    if (decodedToken.empty()) {
        CAPPLOG_DEBUG(DBG_Error, "Unexpected empty token");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    CAPPLOG_VERBOSE(CLC_VPN_SAML, CUST_LOG_LEVEL_1, "token decoded");
    return 0;
}

// Stores the token and then signals, both under m_StateLock, so the waiting decodeSSOToken cannot
// wake to a half-written string. It does not check whether anyone waits: a token that comes after
// the timeout stays until the next request clears it.
void AgentIfc::onSSOTokenDecoded(std::string token)
{
    CAPPLOG_VERBOSE(CLC_VPN_SAML, CUST_LOG_LEVEL_1, "onSSOTokenDecoded entry");
    CAutoLock guard(m_StateLock);
    if (m_pSSOTokenDecodeEvent == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "Unexpected null decode event");
        return;
    }
    m_decodedSSOToken = token;
    const long status = m_pSSOTokenDecodeEvent->SetEvent();
    if (status != 0) {
        CAPPLOG_ERROR_RC("CCEvent::SetEvent", status);
    }
}

// The client interface gets the full address, while the log gets only what UrlForLog makes of it,
// as a logout address can carry session data.
void AgentIfc::setExternalSSOLogoutUrl(const std::string& url)
{
    CAPPLOG_VERBOSE(CLC_VPN_SAML, CUST_LOG_LEVEL_1, "setExternalSSOLogoutUrl %s", UrlForLog(url).c_str());
    mo_ClientIfc.setExternalSSOLogoutUrlFromAgent(url);
}

// True means that the request was passed to the agent, not that the preferences are saved. If it
// could not be passed on, the user is told at once through a translated error notice, so the
// caller need not report it again.
bool AgentIfc::saveGlobalPreferences()
{
    const bool requested = mp_ApiIpc->requestPreferenceUpdate();
    if (!requested) {
        CAPPLOG_DEBUG(DBG_Error, "Error requesting the agent to update global preferences.");
        UITranslator translator;
        mo_ClientIfc.notice(translator.translate(UITranslator::ErrorSavingPreferences), MsgType_Error, false, false,
                             false, false);
    }
    return requested;
}

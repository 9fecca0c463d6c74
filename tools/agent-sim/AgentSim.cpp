/*
 * Plays the VPN agent's end of the IPC channel towards client programs, with a scenario deciding
 * each answer. The depot calls in with registrations and messages; requests are dispatched by id
 * to a method that builds the answer, and outgoing messages go through send(), which writes to the
 * depot and logs the result. A registration starts a key exchange, and the first state request
 * releases a list of scripted pushes, which stops at a push that awaits an answer and goes on when
 * a suitable response arrives. The current session state is shared by state answers, state runs
 * and pushed states. Pauses sleep on the calling thread, so whatever follows waits for them.
 */
#include "AgentSim.h"

#include <csignal>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <openssl/crypto.h>
#include <thread>
#include <vector>

#include "Common/TLV/CAcknowledge.h"
#include "Common/TLV/CApiCommandTlv.h"
#include "Common/TLV/CConnectFailureTlv.h"
#include "Common/TLV/CLocalLAN.h"
#include "Common/TLV/CProxyAuthentication.h"
#include "Common/TLV/CTerminateTlv.h"
#include "Common/TLV/CUserMessageTlv.h"
#include "Common/TLV/CExtensibleStats.h"
#include "Common/TLV/CKeyExchangeTLV.h"
#include "Common/TLV/CMessageTypeBitmapTlv.h"
#include "Common/TLV/CNotifyAgentPreTunnelTlv.h"
#include "Common/TLV/CRedirectTlv.h"
#include "Common/TLV/SCEPTlv.h"
#include "Common/TLV/CSessionInfoTlv.h"
#include "Common/TLV/CStateTlv.h"
#include "Common/TLV/CStatisticsTlv.h"
#include "Common/TLV/UserAuthenticationTlv.h"
#include "CommonCrypt/CDataCrypt.h"
#include "Common/Utility/CIPAddr.h"
#include "Common/Base/CInstanceSmartPtr.h"
#include "CommonCrypt/CSingletonObfuscationMgr.h"
#include "ReceiveLog.h"

namespace agentsim {

// One bit per message type, at the position of the type's number: type 3 would give 1u << 3 = 8. A
// type numbered 32 or higher would not fit in the shift.
const IPC_MESSAGE_TYPE_BITMAP AgentSim::kServedTypes =
    (1u << MESSAGE_TYPE_ACK) | (1u << MESSAGE_TYPE_PRETUNNEL) | (1u << MESSAGE_TYPE_STATE) |
    (1u << MESSAGE_TYPE_IPC_NEGOTIATION) | (1u << MESSAGE_TYPE_AGENT_BOUND_DCO) | (1u << MESSAGE_TYPE_AGENT_BOUND) |
    (1u << MESSAGE_TYPE_STATUS) | (1u << MESSAGE_TYPE_DOWNLOADER_BOUND) | (1u << MESSAGE_TYPE_CONNECTING_APP_BOUND);

namespace {

typedef std::vector<std::pair<std::string, std::string>> Fields;

// Reads a value of the size-query kind (null buffer first) into a vector.
template <class Getter>
STATUSCODE readSized(Getter get, std::vector<unsigned char>& out)
{
    // The getter takes the pointer by reference, so it needs a variable of its own. The null
    // pointer asks for the size, which comes back in length together with the insufficient-buffer
    // status.
    unsigned char* pBuffer = nullptr;
    unsigned int length = 0;
    STATUSCODE status = get(pBuffer, length);
    if (status != TLV_ERROR_INSUFFICIENT_BUFFER) {
        // Success without a buffer means there was nothing to copy. It is turned into a missing
        // attribute, so a caller that sees 0 knows a value was read.
        return status == 0 ? TLV_ERROR_NO_ATTRIBUTE : status;
    }
    out.resize(length);
    pBuffer = out.data();
    status = get(pBuffer, length);
    // The second call may report a shorter length than the first; after a failure the vector is
    // left empty.
    out.resize(status == 0 ? length : 0);
    return status;
}

// Turns a scenario route into the binary form the session info takes. It returns false for an
// address that does not parse, and then leaves route and family as they were.
bool routeOf(const RouteSpec& spec, ROUTE& route, ADDR_FAMILY& family)
{
    STATUSCODE status = 0;
    CIPAddr address(status, spec.address.c_str());
    if (status != 0) {
        return false;
    }
    // Clears the whole structure first, so no field keeps stale bytes from the caller's
    // uninitialised variable.
    route = ROUTE{};
    address.getIPAddr(route.binaryAddr);
    route.isIPv6 = address.isIPv6Addr() ? 1 : 0;
    route.prefixLength = spec.prefixLength;
    family = address.getIPProtocol();
    return true;
}

}  // namespace

// The current state starts as the scenario's and then follows the states run or pushed, so a later
// state request is answered with the latest one.
AgentSim::AgentSim(const Scenario& rScenario, ReceiveLog& rLog, CIpcDepot& rDepot)
    : m_scenario(rScenario), m_log(rLog), m_depot(rDepot), m_uiCurrentState(rScenario.state.state)
{
}

// ---------------------------------------------------------------------------
// What clients send

void AgentSim::OnClientFrame(uint32_t uiClientIndex, const CIpcMessage& rIpcMessage)
{
    // Logging is kept apart from the dispatch below, which is why notices and responses can be
    // dropped there without a log call.
    m_log.frame(uiClientIndex, rIpcMessage);
}

void AgentSim::OnClientReadEnded(uint32_t uiClientIndex, STATUSCODE readStatus)
{
    m_log.readEnded(uiClientIndex, readStatus);
}

// Sorts out responses first and then dispatches requests by id. Both kinds can carry the same id,
// so the early return keeps a response from being answered as if it were a request.
void AgentSim::OnIpcMessageReceivedAtDepot(CIpcMessage& rIpcMessage, bool /*bFromMasterApp*/, bool /*bFromUIApp*/,
                                           bool /*bFromMgmtApp*/, bool& rbRespondIncapable)
{
    const unsigned int id = rIpcMessage.m_uiMessageID;
    if (rIpcMessage.IsResponse()) {
        // Answers to the stand-in's own requests; only the key matters.
        if (id == MESSAGE_ID_KEY_EXCHANGE) {
            acceptKeyExchangeAnswer(rIpcMessage);
        } else if ((id == MESSAGE_ID_USER_AUTHENTICATION || id == MESSAGE_ID_SCEP) && m_bPushed) {
            // A client's answer to a user-authentication or SCEP push lets the list go on. The
            // m_bPushed condition keeps such an answer from starting the list before the first
            // state request has.
            continuePushes();
        }
        return;
    }
    switch (id) {
    case MESSAGE_ID_STATE:
        answerState(rIpcMessage);
        break;
    case MESSAGE_ID_SESSION_INFO:
        answerSessionInfo(rIpcMessage);
        break;
    case MESSAGE_ID_NAPT_CONNECT_HOST:
        answerConnectHost(rIpcMessage);
        break;
    case MESSAGE_ID_STARTPARMS:
        answerStartParameters(rIpcMessage);
        break;
    case MESSAGE_ID_PREFERENCE_UPDATE:
        answerPreferenceUpdate(rIpcMessage);
        break;
    case MESSAGE_ID_NAPT_EXTERNAL_SSO_TOKEN:
        answerSsoToken(rIpcMessage);
        break;
    case MESSAGE_ID_CMD_DISCONNECT:
        if (!m_scenario.disconnect.ignore) {
            // The states are the whole reaction to a disconnect; no separate answer is sent. With
            // ignore set, the current state stays as it was.
            runStates(m_scenario.disconnect.states);
        }
        break;
    case MESSAGE_ID_CMD_RESETSTATS:
    case MESSAGE_ID_NAPT_CONNECT_FAILURE:
    case MESSAGE_ID_NAPT_CONNECT_CANCELED:
    case MESSAGE_ID_NAAT_SCEP_INITIATE:
        // Notices: the receive log is all the stand-in does with them.
        break;
    default:
        // Nothing is sent from here for an id without a case; the flag passes that on to the
        // depot.
        rbRespondIncapable = true;
        break;
    }
}

// ---------------------------------------------------------------------------
// Registration and keys

void AgentSim::PopulateInfoForIPCNegotiation(uint32_t& ruiActiveClientPolicy)
{
    ruiActiveClientPolicy = m_scenario.activeClientPolicy;
}

// The two kinds of client differ in scope and filter: the master app gets a user-scope exchange
// and the management app a machine-scope one, each addressed to the kind that has just registered.
void AgentSim::OnMasterAppRegistrationWithDepot(CMessageTypeBitmapTlv& /*rRequest*/)
{
    m_log.event("masterRegistered", {});
    sendKeyExchange(VPN_TUNNEL_SCOPE_USER, CIpcDepot::APP_FILTER_INCL_MASTER_APP);
}

void AgentSim::OnMgmtAppRegistrationWithDepot(CMessageTypeBitmapTlv& /*rRequest*/)
{
    m_log.event("mgmtRegistered", {});
    sendKeyExchange(VPN_TUNNEL_SCOPE_MACHINE, CIpcDepot::APP_FILTER_INCL_MGMT_APP);
}

void AgentSim::OnMasterAppDeregistrationWithDepot() { m_log.event("masterDeregistered", {}); }

void AgentSim::OnMgmtAppDeregistrationWithDepot() { m_log.event("mgmtDeregistered", {}); }

// Offers a public key to the client that registered; its answer comes back through
// acceptKeyExchangeAnswer(). The scenario can skip the exchange, change the scope, replace the key
// or leave it out, and a step that fails prevents the later ones.
void AgentSim::sendKeyExchange(VPN_TUNNEL_SCOPE scope, CIpcDepot::APP_FILTER filter)
{
    // A deliberate skip is logged with its reason, so the log tells it from a failure.
    if (m_scenario.keyExchange.skip) {
        m_log.event("keyExchange", {{"sent", "false"}, {"reason", "skipped by the scenario"}});
        return;
    }
    // A negative value keeps the caller's scope; 0 and above replaces it, so 0 is a scope in its
    // own right.
    if (m_scenario.keyExchange.scope >= 0) {
        scope = static_cast<VPN_TUNNEL_SCOPE>(m_scenario.keyExchange.scope);
    }
    CInstanceSmartPtr<CSingletonObfuscationMgr> ispKeys(CSingletonObfuscationMgr::acquireInstance());
    if (!ispKeys) {
        m_log.event("keyExchange", {{"sent", "false"}, {"reason", "no key store"}});
        return;
    }
    std::vector<unsigned char> publicKey;
    unsigned int length = 0;
    // The call without a buffer reports the key's size, and the second call fetches the key.
    STATUSCODE status = ispKeys->GetPublicKey(nullptr, length);
    if (status == OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER) {
        publicKey.resize(length);
        status = ispKeys->GetPublicKey(publicKey.data(), length);
    }
    // The key store's own key has to have been read successfully even when the scenario replaces
    // it.
    if (status == 0 && !m_scenario.keyExchange.publicKeyHex.empty()) {
        // A key of the scenario's own (short, degenerate or no key at all).
        const std::string& hex = m_scenario.keyExchange.publicKeyHex;
        publicKey.clear();
        // Two digits make one byte, so "0a1b" becomes 0x0a, 0x1b. A last odd digit is dropped:
        // "0a1" gives 0x0a alone. A pair that does not start with a number makes std::stoi throw.
        for (size_t i = 0; i + 1 < hex.size(); i += 2) {
            publicKey.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        }
    }
    CKeyExchangeTLV request(status, IpcResponseToReceiveCB());
    // omitKey leaves the attribute out altogether. An empty publicKeyHex does something else: it
    // keeps the key store's key.
    if (status == 0 && !m_scenario.keyExchange.omitKey) {
        status = request.SetPublicKey(publicKey.data(), static_cast<unsigned int>(publicKey.size()));
    }
    if (status == 0) {
        status = request.SetVpnTunnelScope(scope);
    }
    if (status == 0) {
        status = send(request, filter, "keyExchange");
    }
    if (status != 0) {
        // A failed write is logged by send() as well as here, while a client that was not found
        // leaves the status at 0 and appears in send()'s entry alone.
        m_log.event("keyExchange", {{"sent", "false"}, {"status", StatusText(status)}});
    }
}

// Takes the encrypted symmetric key out of the client's answer and gives it to the key store that
// supplied the public key. The outcome goes to the log; nothing is sent back to the client.
void AgentSim::acceptKeyExchangeAnswer(const CIpcMessage& rAnswer)
{
    STATUSCODE status = 0;
    CKeyExchangeTLV answer(status, rAnswer);
    std::vector<unsigned char> encrypted;
    if (status == 0) {
        status = readSized(
            [&answer](unsigned char*& p, unsigned int& n) { return answer.GetEncryptedKey(p, n); }, encrypted);
    }
    // Stays undefined in the log entry when the answer could not be read.
    VPN_TUNNEL_SCOPE scope = VPN_TUNNEL_SCOPE_UNDEFINED;
    if (status == 0) {
        // The result is not checked, so an answer without a scope can still deliver its key.
        answer.GetVpnTunnelScope(scope);
        CInstanceSmartPtr<CSingletonObfuscationMgr> ispKeys(CSingletonObfuscationMgr::acquireInstance());
        unsigned int ref = 0;
        status = ispKeys ? ispKeys->AddEncrSymmetricKey(encrypted.data(), static_cast<unsigned int>(encrypted.size()),
                                                        ref)
                         : OBFUSCATIONMGR_ERROR_NOT_INITIALIZED;
    }
    if (!encrypted.empty()) {
        // OPENSSL_cleanse is used because the compiler may drop an ordinary overwrite of memory
        // that is about to be freed.
        OPENSSL_cleanse(encrypted.data(), encrypted.size());
    }
    m_log.event("keyExchange", {{"accepted", status == 0 ? "true" : "false"},
                                {"status", StatusText(status)},
                                {"tunnelScope", std::to_string(static_cast<int>(scope))}});
}

// ---------------------------------------------------------------------------
// Answers

void AgentSim::answerState(const CIpcMessage& rRequest)
{
    if (m_scenario.state.dieOnRequest) {
        // SIGKILL cannot be caught and runs no cleanup, so the entry has to be logged before it is
        // raised.
        m_log.event("dying", {{"after", "stateRequest"}});
        ::raise(SIGKILL);
    }
    // The request goes unanswered, but the scripted pushes are still released, once, as they would
    // be after an answer.
    if (m_scenario.state.ignore) {
        if (!m_bPushed) {
            m_bPushed = true;
            continuePushes();
        }
        return;
    }
    const uint32_t client = static_cast<uint32_t>(rRequest.m_uiReturnIpcIndex);
    // insert() reports true the first time an index is seen, so the session info and statistics
    // come once per client, ahead of its first state answer. The index is the one the request came
    // in on.
    if (m_clientsAnswered.insert(client).second) {
        if (m_scenario.sessionInfo.present && m_scenario.sessionInfo.beforeFirstState) {
            sendSessionInfo(nullptr);
        }
        if (m_scenario.statistics.present && m_scenario.statistics.beforeFirstState) {
            sendStatistics();
        }
    }
    // Unlike the block above, this list is sent once for the whole run, for whichever client asks
    // first. The awaitAnswer mark has no effect here: the pushes go out one after another.
    if (!m_bPushedBefore) {
        m_bPushedBefore = true;
        for (const PushSpec& push : m_scenario.beforeFirstState) {
            if (push.pauseMs > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(push.pauseMs));
            }
            sendPush(push);
        }
    }
    STATUSCODE status = 0;
    // The routing taken from the request ties the answer to the client that asked.
    CIpcResponseInfo routing = rRequest.GetResponseInfo();
    CStateTlv answer(status, routing);
    if (status == 0) {
        // Uses the current state as it stands now, so a state push in the list just sent already
        // shows in this answer.
        status = fillState(answer, m_uiCurrentState);
    }
    if (status == 0) {
        send(answer, CIpcDepot::APP_FILTER_NONE, "stateAnswer");
    }
    // The first request releases the later list, and only after its answer has been written, so
    // the client knows the state before the pushes reach it.
    if (!m_bPushed) {
        m_bPushed = true;
        continuePushes();
    }
}

// Sends pushes from where the last call stopped, up to and including one that awaits an answer.
// With three pushes of which the second waits, the first call sends two and the client's response
// brings the third. Becoming malformed ends the call in the same way.
void AgentSim::continuePushes()
{
    while (m_nextPush < m_scenario.afterFirstState.size()) {
        // The position moves on before the push is sent, so a push that fails is not tried again.
        const PushSpec& push = m_scenario.afterFirstState[m_nextPush++];
        if (push.pauseMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(push.pauseMs));
        }
        sendPush(push);
        if (push.awaitAnswer || m_bBecameMalformed) {
            return;
        }
    }
}

void AgentSim::answerSessionInfo(const CIpcMessage& rRequest)
{
    // Without a session info in the scenario the request stays unanswered, rather than getting an
    // empty answer.
    if (!m_scenario.sessionInfo.present) {
        return;
    }
    if (m_scenario.sessionInfo.answerPauseMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(m_scenario.sessionInfo.answerPauseMs));
    }
    // Passing the request makes this a routed answer; the statistics that follow are an
    // unsolicited message.
    sendSessionInfo(&rRequest);
    if (m_scenario.statistics.present) {
        sendStatistics();
    }
}

// Answers a client's notice of the host it wants to connect to. The scenario decides whether the
// client may go on, with addresses to use, or has to stop, with a reason. The first error stops
// the filling, and the answer is then logged as not sent.
void AgentSim::answerConnectHost(const CIpcMessage& rRequest)
{
    const std::vector<ConnectHostSpec>& answers = m_scenario.connectHostAnswers;
    // Successive notices take successive answers and the last one repeats: with two answers,
    // notices 1, 2 and 3 get the first, the second and the second again. An empty list falls back
    // on the single connectHost.
    const ConnectHostSpec& spec =
        answers.empty() ? m_scenario.connectHost : answers[std::min(m_connectHostNotices, answers.size() - 1)];
    // Counted before the ignore check, so an ignored notice also uses up its entry in the list.
    ++m_connectHostNotices;
    if (spec.ignore) {
        return;
    }
    STATUSCODE status = 0;
    CNotifyAgentPreTunnelTlv request(status, rRequest, MESSAGE_ID_NAPT_CONNECT_HOST);
    std::string host;
    if (status == 0) {
        request.GetHostAddress(host);
    }
    CIpcResponseInfo routing = rRequest.GetResponseInfo();
    CNotifyAgentPreTunnelTlv answer(status, MESSAGE_ID_NAPT_CONNECT_HOST, routing);
    // The answer names the host it is for, so the client can tell it from an
    // answer to an earlier notice.
    auto addText = [&status](long (CNotifyAgentPreTunnelTlv::*setter)(const std::string&),
                             CNotifyAgentPreTunnelTlv& message, const std::string& value) {
        // An empty scenario value leaves the attribute out, and an earlier error is kept instead
        // of being overwritten by a later call.
        if (status == 0 && !value.empty()) {
            status = (message.*setter)(value);
        }
    };
    // answerHost replaces the echoed name, which lets a scenario answer for a different host than
    // the one asked about; omitHost leaves the name out.
    if (status == 0 && !spec.omitHost) {
        status = answer.SetHostAddress(spec.answerHost.empty() ? host : spec.answerHost);
    }
    if (status == 0) {
        // Set even when empty, unlike the texts that go through addText.
        status = answer.SetProxyString(spec.proxyString);
    }
    if (status == 0) {
        status = answer.SetHostRequiresProxyWithAlwaysOn(spec.hostRequiresProxy);
    }
    if (status == 0) {
        status = answer.SetHostMightRequireProxyWithAlwaysOn(spec.hostMightRequireProxy);
    }
    if (status == 0) {
        status = answer.SetConnectContinue(spec.connectContinue);
    }
    addText(&CNotifyAgentPreTunnelTlv::SetPlatformVersion, answer, spec.platformVersion);
    addText(&CNotifyAgentPreTunnelTlv::SetDeviceType, answer, spec.deviceType);
    addText(&CNotifyAgentPreTunnelTlv::SetDeviceUniqueID, answer, spec.deviceUniqueId);
    addText(&CNotifyAgentPreTunnelTlv::SetDeviceGlobalUniqueID, answer, spec.deviceGlobalUniqueId);
    addText(&CNotifyAgentPreTunnelTlv::SetDeviceName, answer, spec.deviceName);
    // Addresses accompany a permission to go on and a stop reason accompanies a refusal, so an
    // answer carries one or the other.
    if (spec.connectContinue) {
        // Without an address of its own the scenario sends the host back
        // when it is an address, else the loopback address; no name is
        // ever resolved.
        std::string primary = spec.primaryAddress;
        if (primary.empty()) {
            // The conditional binds more loosely than the ||, so the two address checks together
            // choose between the host and the loopback address.
            primary = CIPAddr::IsIPv4Address(host.c_str()) || CIPAddr::IsIPv6Address(host.c_str()) ? host
                                                                                                  : "127.0.0.1";
        }
        if (status == 0) {
            status = answer.SetPrimaryHostIPAddress(primary);
        }
        addText(&CNotifyAgentPreTunnelTlv::SetSecondaryHostIPAddress, answer, spec.secondaryAddress);
    } else if (status == 0) {
        status =
            answer.SetConnectStopReason(static_cast<CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON>(spec.stopReason));
    }
    if (status == 0) {
        send(answer, CIpcDepot::APP_FILTER_NONE, "connectHostAnswer");
        // These pushes follow the first notice that gets an answer; ignored notices return earlier
        // and do not use them up.
        if (!m_bPushedAfterConnectHost) {
            m_bPushedAfterConnectHost = true;
            for (const PushSpec& push : m_scenario.afterConnectHost) {
                if (push.pauseMs > 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(push.pauseMs));
                }
                sendPush(push);
            }
        }
        // Comes after the answer and its pushes, so the client has been written to before the
        // connection breaks.
        if (spec.dieAfterAnswer) {
            m_log.event("dying", {{"after", "connectHostAnswer"}});
            ::raise(SIGKILL);
        }
    } else {
        // Covers a failure while building the answer; a failed write is logged by send().
        m_log.event("connectHostAnswer", {{"sent", "false"}, {"status", StatusText(status)}});
    }
}

// Each call sends the next entry of onSignal, and calls beyond the end are logged as ignored. It
// sleeps, allocates and writes, so it has to run on an ordinary thread and not inside a signal
// handler.
void AgentSim::pushOnSignal()
{
    if (m_signalPushes >= m_scenario.onSignal.size()) {
        m_log.event("signalIgnored", {});
        return;
    }
    const PushSpec& push = m_scenario.onSignal[m_signalPushes++];
    if (push.pauseMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(push.pauseMs));
    }
    sendPush(push);
    // Marks the signal as dealt with, whether or not the push went out; a failure has an entry of
    // its own.
    m_log.event("signalPushed", {{"kind", push.kind}});
}

// An acknowledgement of 0 stands for acceptance, and the scenario's connection states follow it.
// Any other value ends the matter, leaving the current state unchanged.
void AgentSim::answerStartParameters(const CIpcMessage& rRequest)
{
    const StartParametersSpec& spec = m_scenario.startParameters;
    if (spec.ignore) {
        return;
    }
    answerAck(rRequest, MESSAGE_ID_ACK_AGENT_PRETUNNEL_RESULT, spec.ack);
    if (spec.ack == 0) {
        runStates(spec.states);
    }
}

void AgentSim::answerPreferenceUpdate(const CIpcMessage& rRequest)
{
    answerAck(rRequest, MESSAGE_ID_ACK_AGENT_PREFUPDT_RESULT, m_scenario.preferenceUpdate.ack);
}

// Shared by the answers that consist of a bare result. ackId tells the client which kind of
// request the value belongs to, and the value is passed on as the scenario gives it.
void AgentSim::answerAck(const CIpcMessage& rRequest, IPC_MESSAGE_ID ackId, int value)
{
    STATUSCODE status = 0;
    CIpcResponseInfo routing = rRequest.GetResponseInfo();
    CAcknowledge ack(status, ackId, routing);
    if (status == 0) {
        status = ack.setAckValue(value);
    }
    if (status == 0) {
        send(ack, CIpcDepot::APP_FILTER_NONE, "ack");
    }
}

void AgentSim::answerSsoToken(const CIpcMessage& rRequest)
{
    if (m_scenario.ssoToken.ignore) {
        return;
    }
    STATUSCODE status = 0;
    CNotifyAgentPreTunnelTlv request(status, rRequest, MESSAGE_ID_NAPT_EXTERNAL_SSO_TOKEN);
    std::string encoded;
    if (status == 0) {
        status = request.GetEncodedSSOToken(encoded);
    }
    CIpcResponseInfo routing = rRequest.GetResponseInfo();
    CNotifyAgentPreTunnelTlv answer(status, MESSAGE_ID_NAPT_EXTERNAL_SSO_TOKEN, routing);
    // A recognisable decoding: the test checks the answer belongs to its token.
    if (status == 0) {
        // A token "abc" comes back as "decoded:abc".
        status = answer.SetDecodedSSOToken("decoded:" + encoded);
    }
    if (status == 0) {
        send(answer, CIpcDepot::APP_FILTER_NONE, "ssoTokenAnswer");
    } else {
        m_log.event("ssoTokenAnswer", {{"sent", "false"}, {"status", StatusText(status)}});
    }
}

namespace {

// The push's arguments, padded with empty texts to n.
std::vector<std::string> withArgs(const std::vector<std::string>& args, size_t n)
{
    std::vector<std::string> out(args);
    // Never shortens the list: one argument with n = 3 becomes three, and three with n = 2 stay
    // three. The caller can then index anything below n.
    out.resize(std::max(n, out.size()));
    return out;
}

}  // namespace

// Builds and sends one scripted message, chosen by its kind. In each branch the calls run only
// while status is 0, so the first error is the one that reaches the log entry at the end. What the
// general fields of a push, such as server, args or reason, mean depends on the kind.
void AgentSim::sendPush(const PushSpec& push)
{
    if (push.kind == "becomeMalformed") {
        m_log.event("becomingMalformed", {});
        // Sends nothing itself; continuePushes() reads the flag and stops after this entry.
        m_bBecameMalformed = true;
        return;
    }
    if (push.kind == "sessionInfo") {
        sendSessionInfo(nullptr);
        return;
    }
    if (push.kind == "statistics") {
        sendStatistics();
        return;
    }
    STATUSCODE status = 0;
    if (push.kind == "userMessage") {
        CUserMessageTlv message(status, static_cast<USER_MESSAGE_TYPE>(push.userMessageType));
        if (status == 0 && !push.text.empty()) {
            status = message.addStringValue(CUserMessageTlv::TYPE_MESSAGE_TEXT, push.text);
        }
        if (status == 0 && !push.args.empty()) {
            // The count sent can differ from the number of arguments that follow: claimedArgs 5
            // with two arguments announces five and sends two. A negative value announces the true
            // number. The count is cut to 16 bits.
            status = message.AddAttribute(
                CUserMessageTlv::TYPE_MESSAGE_ARGUMENT_COUNT,
                static_cast<unsigned short>(push.claimedArgs >= 0 ? push.claimedArgs : push.args.size()));
            for (size_t i = 0; status == 0 && i < push.args.size(); ++i) {
                status = message.addStringValue(CUserMessageTlv::TYPE_MESSAGE_ARGUMENT, push.args[i]);
            }
        }
        if (status == 0 && !push.parts.empty()) {
            // Follows the same rule as the argument count: a claimedParts of 0 or more is
            // announced in place of the real number of parts.
            status = message.AddAttribute(
                CUserMessageTlv::TYPE_MESSAGE_MSG_COUNT,
                static_cast<unsigned short>(push.claimedParts >= 0 ? push.claimedParts : push.parts.size()));
            for (size_t i = 0; status == 0 && i < push.parts.size(); ++i) {
                status = message.AddMessage(push.parts[i].first, push.parts[i].second);
            }
        }
        if (status == 0) {
            status = send(message, CIpcDepot::APP_FILTER_NONE, "userMessage");
        }
    } else if (push.kind == "terminate") {
        CTerminateTlv message(status);
        if (status == 0) {
            status = message.SetReasonCode(static_cast<CTerminateTlv::REASON_CODE>(push.reason));
        }
        // A negative delay leaves the limit out, while 0 is sent as a limit of zero.
        if (status == 0 && push.delayMs >= 0) {
            status = message.SetDelayLimit(static_cast<unsigned long>(push.delayMs));
        }
        if (status == 0) {
            status = send(message, CIpcDepot::APP_FILTER_NONE, "terminate");
        }
    } else if (push.kind == "proxyAuth") {
        CProxyAuthentication message(status, IpcResponseToReceiveCB());
        auto text = [&](long (CProxyAuthentication::*setter)(const std::string&), const std::string& value) {
            // Empty texts are left out of the message, so a scenario can show the client a request
            // with fields missing.
            if (status == 0 && !value.empty()) {
                status = (message.*setter)(value);
            }
        };
        text(&CProxyAuthentication::SetServerName, push.server);
        text(&CProxyAuthentication::SetRealm, push.realm);
        text(&CProxyAuthentication::SetScheme, push.scheme);
        text(&CProxyAuthentication::SetErrorMessage, push.errorMessage);
        text(&CProxyAuthentication::SetSGDomainName, push.sgDomain);
        if (status == 0) {
            status = send(message, CIpcDepot::APP_FILTER_NONE, "proxyAuth");
        }
    } else if (push.kind == "localLan") {
        CLocalLAN message(status, IpcResponseToReceiveCB());
        if (status == 0) {
            status = send(message, CIpcDepot::APP_FILTER_NONE, "localLan");
        }
    } else if (push.kind == "hostSelection" || push.kind == "initiateConnect") {
        // The two commands differ in their id alone; the kind also serves as the name in the log.
        const IPC_MESSAGE_ID id =
            push.kind == "hostSelection" ? MESSAGE_ID_API_CMD_HOST_SELECTION : MESSAGE_ID_API_CMD_INITIATE_CONNECT;
        CApiCommandTlv message(status, id, IpcResponseToReceiveCB());
        if (status == 0) {
            status = send(message, CIpcDepot::APP_FILTER_NONE, push.kind.c_str());
        }
    } else if (push.kind == "redirect") {
        CRedirectTlv message(status);
        if (status == 0) {
            status = message.SetRedirectAddress(push.server);
        }
        // The arguments are positional: the first is the primary address and the second the
        // secondary. An empty first argument leaves out the primary and still lets the secondary
        // be sent.
        if (status == 0 && !push.args.empty() && !push.args[0].empty()) {
            status = message.SetPrimaryIPAddress(push.args[0]);
        }
        if (status == 0 && push.args.size() > 1 && !push.args[1].empty()) {
            status = message.SetSecondaryIPAddress(push.args[1]);
        }
        if (status == 0) {
            status = send(message, CIpcDepot::APP_FILTER_NONE, "redirect");
        }
    } else if (push.kind == "userAuth") {
        // A user-authentication request of the given type; the client's
        // answer comes back as a response and is logged like any frame.
        UserAuthenticationTlv message(status, IpcResponseToReceiveCB(), &CDataCrypt::CreateDataCrypt);
        if (status == 0) {
            // Each type has a request builder of its own, so the type decides which of the push's
            // fields are used.
            switch (push.userAuthType) {
            case UserAuthenticationTlv::TYPE_USERAUTH_EAP_AGGAUTH:
                status = message.SetAggAuthRequest(push.text);
                break;
            case UserAuthenticationTlv::TYPE_USERAUTH_CERT_THUMBPRINT:
                status = message.SetCertThumbprintRequest(USER_AUTH_UNKNOWN);
                break;
            case UserAuthenticationTlv::TYPE_USERAUTH_AGGAUTH_CERT_THUMBPRINT:
                status = message.SetAggAuthCertThumbprintRequest();
                break;
            case UserAuthenticationTlv::TYPE_USERAUTH_CERT_SIGNING:
                // The text is passed as raw bytes and the reason as a plain number.
                status = message.SetCertSigningRequest(push.server, 0,
                                                       std::vector<unsigned char>(push.text.begin(), push.text.end()),
                                                       push.reason);
                break;
            case UserAuthenticationTlv::TYPE_USERAUTH_EAP_CREDENTIALS: {
                // Padding to three makes a[2] valid even when the scenario gives fewer arguments.
                const std::vector<std::string> a = withArgs(push.args, 3);
                status = message.SetEapCredentialsRequest(push.text, a[0], a[1], a[2]);
                break;
            }
            case UserAuthenticationTlv::TYPE_USERAUTH_AUTH_COMPLETE:
                // Up to two arguments select the short form, which does not use the text. More
                // select the long one, filled up to seven: with three arguments a[2] is set and
                // a[3] to a[6] are empty.
                if (push.args.size() <= 2) {
                    const std::vector<std::string> a = withArgs(push.args, 2);
                    status = message.SetAuthCompleteRequest(a[0], a[1]);
                } else {
                    const std::vector<std::string> a = withArgs(push.args, 7);
                    status = message.SetAuthCompleteRequest(
                        a[0], a[1], std::vector<unsigned char>(push.text.begin(), push.text.end()), a[2], a[3], a[4],
                        a[5], a[6]);
                }
                break;
            case UserAuthenticationTlv::TYPE_USERAUTH_SERVER_CERT: {
                std::ifstream in(push.dataFile, std::ios::binary);
                // The extra parentheses keep this from being parsed as a function declaration. A
                // file that cannot be opened reads as an empty chain.
                const std::vector<unsigned char> chain((std::istreambuf_iterator<char>(in)),
                                                       std::istreambuf_iterator<char>());
                status = message.SetServerCertRequest(push.server, chain);
                break;
            }
            default:
                // Sends the bare type without any content, so a client can also be given types
                // that have no case here.
                status = message.AddAttribute(UserAuthenticationTlv::TLV_TYPE_USERAUTHTYPE,
                                              static_cast<unsigned short>(push.userAuthType));
                break;
            }
        }
        if (status == 0) {
            status = send(message, CIpcDepot::APP_FILTER_NONE, "userAuth");
        }
    } else if (push.kind == "certExpiry") {
        // The client answers this warning with nothing.
        CApiCommandTlv message(status, MESSAGE_ID_API_CMD_WARN_CERT_EXPIRY);
        if (status == 0) {
            status = message.SetStringParam(push.text);
        }
        if (status == 0) {
            status = send(message, CIpcDepot::APP_FILTER_NONE, "certExpiry");
        }
    } else if (push.kind == "dnldrArgs" || push.kind == "dnldrArgsMgmt") {
        // The downloader's request for the session's arguments, relayed as the
        // agent relays it; the client's answer (id 26) is logged like any frame.
        const IPC_MESSAGE_ID id =
            push.kind == "dnldrArgs" ? MESSAGE_ID_REQUEST_DNLDR_ARGS : MESSAGE_ID_REQUEST_DNLDR_ARGS_MGMT;
        CIPCTLV message(status, id, MESSAGE_TYPE_CONNECTING_APP_BOUND);
        if (status == 0) {
            status = send(message, CIpcDepot::APP_FILTER_NONE, push.kind.c_str());
        }
    } else if (push.kind == "scep") {
        // sendScep() logs its own failure, and the status it returns adds an entry under the
        // push's kind below.
        status = sendScep(push.scep);
    } else if (push.kind == "connectFailure") {
        CConnectFailureTlv message(status);
        if (status == 0) {
            status = message.SetFailureReason(static_cast<CONNECT_FAILURE_REASON>(push.reason));
        }
        if (status == 0) {
            status = send(message, CIpcDepot::APP_FILTER_NONE, "connectFailure");
        }
    } else if (push.kind == "unknownId") {
        // A retired id: no client handles it any more.
        CIPCTLV message(status, MESSAGE_ID_RETIRED_001, MESSAGE_TYPE_CONNECTING_APP_BOUND);
        if (status == 0) {
            status = send(message, CIpcDepot::APP_FILTER_NONE, "unknownId");
        }
    } else if (push.kind == "ack") {
        // This acknowledgement answers no request, so there is no routing to give; the typed null
        // picks the constructor that takes a callback pointer.
        CAcknowledge message(status, MESSAGE_ID_ACK_AGENT_PRETUNNEL_RESULT, static_cast<IIpcResponseCB*>(nullptr));
        if (status == 0) {
            status = message.setAckValue(0);
        }
        if (status == 0) {
            status = send(message, CIpcDepot::APP_FILTER_NONE, "ack");
        }
    } else if (push.kind == "state") {
        // Sub-state and network environment come from the push itself, network control and type
        // from the scenario's state. No tunnels are described, even for a connected state, unlike
        // in fillState().
        CStateTlv message(status);
        if (status == 0) {
            status = message.setSessionState(static_cast<STATE>(push.state));
        }
        if (status == 0) {
            status = message.setSessionSubState(static_cast<VPNCON_SUBSTATE>(push.subState));
        }
        if (status == 0) {
            status = message.setNetEnvState(static_cast<NETENV_STATE>(push.netEnv));
        }
        if (status == 0) {
            status = message.setNetCtrlState(static_cast<NETCTRL_STATE>(m_scenario.state.netCtrl));
        }
        if (status == 0) {
            status = message.setNetType(static_cast<NETWORK_TYPE>(m_scenario.state.netType));
        }
        if (status == 0) {
            // Set before the write, so a later state request is answered with this state even if
            // the push did not go out.
            m_uiCurrentState = push.state;
            status = send(message, CIpcDepot::APP_FILTER_NONE, "state");
        }
    }
    if (status != 0) {
        m_log.event("push", {{"kind", push.kind}, {"sent", "false"}, {"status", StatusText(status)}});
    }
}

// Sends the states in order and without pauses. Each becomes the current one before it is sent, so
// a state request that comes afterwards is answered with the last of the list.
void AgentSim::runStates(const std::vector<uint32_t>& states)
{
    for (uint32_t state : states) {
        m_uiCurrentState = state;
        sendState(state);
    }
}

// ---------------------------------------------------------------------------
// Messages

STATUSCODE AgentSim::fillState(CStateTlv& rState, uint32_t state) const
{
    // The scenario's state section supplies everything but the session state itself, which the
    // caller passes in because it changes during a run.
    const StateSpec& spec = m_scenario.state;
    // Tunnels are described while the session is up.
    const bool withTunnels = state == STATE_CONNECTED && !spec.tunnels.empty();
    // Outside a connected state the count is 0, which also keeps the active index and the loop
    // below from adding anything.
    const unsigned int tunnels = withTunnels ? static_cast<unsigned int>(spec.tunnels.size()) : 0;

    STATUSCODE status = rState.setSessionState(static_cast<STATE>(state));
    if (status == 0) {
        status = rState.setSessionSubState(static_cast<VPNCON_SUBSTATE>(spec.subState));
    }
    if (status == 0) {
        // The aggregate state and the state of each tunnel repeat the session state; the scenario
        // has no separate values for them.
        status = rState.setAggregateTunnelState(static_cast<STATE>(state));
    }
    if (status == 0) {
        status = rState.setTunnelCount(tunnels);
    }
    if (status == 0 && tunnels != 0) {
        status = rState.setActiveTunnelIndex(spec.activeTunnel);
    }
    // Each tunnel adds one entry of every kind, so entries line up by position: the second cipher
    // entry belongs to the second tunnel. An error ends the loop.
    for (unsigned int i = 0; status == 0 && i < tunnels; ++i) {
        const TunnelSpec& tunnel = spec.tunnels[i];
        status = rState.addTunnelState(static_cast<STATE>(state));
        if (status == 0) {
            status = rState.addTunnelProtocolVersion(static_cast<ProtocolVersion>(tunnel.protocol));
        }
        if (status == 0) {
            status = rState.addTunnelProtocolCipher(static_cast<ProtocolCipher>(tunnel.cipher));
        }
        if (status == 0) {
            status = rState.addTunnelComprAlgorithm(static_cast<COMPR_ALGORITHM>(tunnel.compression));
        }
    }
    if (status == 0) {
        status = rState.setNetEnvState(static_cast<NETENV_STATE>(spec.netEnv));
    }
    if (status == 0) {
        status = rState.setNetCtrlState(static_cast<NETCTRL_STATE>(spec.netCtrl));
    }
    if (status == 0) {
        status = rState.setNetType(static_cast<NETWORK_TYPE>(spec.netType));
    }
    if (status != 0) {
        // Logged here so that the callers only have to skip the sending.
        m_log.event("state", {{"built", "false"}, {"status", StatusText(status)}});
    }
    return status;
}

// The unsolicited counterpart of answerState(): without a request there is no routing to copy.
void AgentSim::sendState(uint32_t state)
{
    STATUSCODE status = 0;
    CStateTlv message(status);
    if (status == 0) {
        status = fillState(message, state);
    }
    if (status == 0) {
        send(message, CIpcDepot::APP_FILTER_NONE, "state");
    }
}

// Builds the session info from the scenario, as an answer when a request is given and as an
// unsolicited message when the pointer is null. Values the scenario leaves unset are not put in
// the message, and the first error prevents the sending.
void AgentSim::sendSessionInfo(const CIpcMessage* pRequest)
{
    const SessionInfoSpec& spec = m_scenario.sessionInfo;
    STATUSCODE status = 0;
    // Held by pointer because the constructor depends on the request, while the object has to
    // outlive the branch that creates it.
    std::unique_ptr<CSessionInfoTlv> pInfo;
    if (pRequest != nullptr) {
        CIpcResponseInfo routing = pRequest->GetResponseInfo();
        pInfo.reset(new CSessionInfoTlv(status, routing));
    } else {
        pInfo.reset(new CSessionInfoTlv(status));
    }
    CSessionInfoTlv& info = *pInfo;

    auto text = [&status](long (CSessionInfoTlv::*setter)(const std::string&), CSessionInfoTlv& m,
                          const std::string& value) {
        if (status == 0 && !value.empty()) {
            status = (m.*setter)(value);
        }
    };
    text(&CSessionInfoTlv::setClientIPv4Addr, info, spec.clientIPv4Addr);
    text(&CSessionInfoTlv::setClientIPv6Addr, info, spec.clientIPv6Addr);
    text(&CSessionInfoTlv::setSGAddr, info, spec.sgAddr);
    text(&CSessionInfoTlv::setSGHostName, info, spec.sgHostName);
    text(&CSessionInfoTlv::SetSGFriendlyHostName, info, spec.sgFriendlyName);
    text(&CSessionInfoTlv::setProxyIPAddr, info, spec.proxyIPAddr);
    text(&CSessionInfoTlv::setProxyHostName, info, spec.proxyHostName);
    text(&CSessionInfoTlv::SetInvokedByCode, info, spec.invokedByCode);
    text(&CSessionInfoTlv::SetKPXUserMessage, info, spec.userMessage);
    text(&CSessionInfoTlv::SetAdministrativeDomain, info, spec.administrativeDomain);
    text(&CSessionInfoTlv::SetProfileName, info, spec.profileName);
    text(&CSessionInfoTlv::SetOnConnectScriptName, info, spec.onConnectScript);
    text(&CSessionInfoTlv::SetOnDisconnectScriptName, info, spec.onDisconnectScript);
    text(&CSessionInfoTlv::SetExternalSSOLogoutUrl, info, spec.ssoLogoutUrl);
    // For the port 0 means unset, whereas the modes and states below use a negative value for
    // that, so their 0 is sent.
    if (status == 0 && spec.proxyPort != 0) {
        status = info.setProxyPort(spec.proxyPort);
    }
    if (status == 0 && spec.tunnelingModeIPv4 >= 0) {
        status = info.SetTunnelingMode(AF_IPV4, static_cast<TUNNELING_MODE>(spec.tunnelingModeIPv4));
    }
    if (status == 0 && spec.tunnelingModeIPv6 >= 0) {
        status = info.SetTunnelingMode(AF_IPV6, static_cast<TUNNELING_MODE>(spec.tunnelingModeIPv6));
    }
    for (const RouteSpec& entry : spec.secureRoutes) {
        ROUTE route;
        ADDR_FAMILY family = AF_IPV4;
        // An address that does not parse skips its own route only: routeOf() keeps its status to
        // itself, so the other routes still go out. A failed add, by contrast, stops the rest.
        if (status == 0 && routeOf(entry, route, family)) {
            status = info.AddSecureRoute(family, route, false);
        }
    }
    for (const RouteSpec& entry : spec.nonsecureRoutes) {
        ROUTE route;
        ADDR_FAMILY family = AF_IPV4;
        if (status == 0 && routeOf(entry, route, family)) {
            status = info.AddNonsecureRoute(family, route, false);
        }
    }
    if (status == 0 && spec.clientOperatingMode >= 0) {
        status = info.SetClientOperatingMode(static_cast<unsigned int>(spec.clientOperatingMode));
    }
    if (status == 0 && spec.quarantineState >= 0) {
        status = info.SetQuarantineState(static_cast<QUARANTINE_STATE>(spec.quarantineState));
    }
    if (status == 0 && spec.alwaysOnVpn >= 0) {
        status = info.SetAlwaysOnVPN(static_cast<ALWAYS_ON_VPN>(spec.alwaysOnVpn));
    }
    if (status == 0 && spec.vpnProtocol >= 0) {
        status = info.SetVpnProtocol(static_cast<ConnectProtocolType>(spec.vpnProtocol));
    }
    if (status == 0) {
        send(info, CIpcDepot::APP_FILTER_NONE, "sessionInfo");
    } else {
        // Reached when the building failed; send() logs the outcome of a write.
        m_log.event("sessionInfo", {{"sent", "false"}, {"status", StatusText(status)}});
    }
}

void AgentSim::sendStatistics()
{
    // The counters go through the collection's own serialised form: one
    // 16-byte record per counter.
    std::vector<CExtensibleStats::FlatStatEntry> records;
    for (const auto& counter : m_scenario.statistics.counters) {
        records.push_back(CExtensibleStats::FlatStatEntry{counter.first, 0, counter.second});
    }
    STATUSCODE status = 0;
    CExtensibleStats stats(status);
    // Without counters the collection stays empty and is sent like that, and DeSerialize is not
    // given a pointer into an empty vector.
    if (status == 0 && !records.empty()) {
        // The records are handed over as they lie in memory, so the layout of FlatStatEntry has to
        // equal the serialised form. The length is in bytes: three counters make 48.
        status = stats.DeSerialize(reinterpret_cast<const uint8_t*>(records.data()),
                                   static_cast<unsigned int>(records.size() * sizeof records[0]));
    }
    CStatisticsTlv message(status);
    if (status == 0) {
        status = message.SetStatisticsInfo(stats);
    }
    if (status == 0) {
        send(message, CIpcDepot::APP_FILTER_NONE, "statistics");
    } else {
        m_log.event("statistics", {{"sent", "false"}, {"status", StatusText(status)}});
    }
}

// Builds one SCEP message from the fields the scenario sets. Numbers below 0 and empty texts are
// left out. The returned status lets sendPush() note the failure too.
STATUSCODE AgentSim::sendScep(const ScepPushSpec& spec)
{
    STATUSCODE status = 0;
    SCEPTlv message(status, MESSAGE_ID_SCEP, IpcResponseToReceiveCB());
    std::vector<unsigned char> p12;
    // Read once before the loop, since each repetition uses the same bytes.
    if (!spec.p12File.empty()) {
        std::ifstream in(spec.p12File, std::ios::binary);
        p12.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The repetitions call the setters again on the same message; they do not send several. With 1
    // each field is set once, and with 0 the message goes out without any of them.
    for (int i = 0; status == 0 && i < spec.repeat; ++i) {
        if (spec.kind >= 0) {
            status = message.SetMessageType(static_cast<SCEP_TLV_TYPE>(spec.kind));
        }
        if (status == 0 && spec.infoRequest >= 0) {
            status = message.SetInfoRequestType(static_cast<SCEP_INFO_REQUEST_TYPE>(spec.infoRequest));
        }
        if (status == 0 && spec.notification >= 0) {
            status = message.SetNotificationID(static_cast<SCEP_NOTIFICATION_TYPE>(spec.notification));
        }
        if (status == 0 && !spec.sgHost.empty()) {
            status = message.SetSGHost(spec.sgHost);
        }
        if (status == 0 && !spec.profileName.empty()) {
            status = message.SetProfileName(spec.profileName);
        }
        if (status == 0 && !spec.thumbprint.empty()) {
            status = message.SetCertThumbprint(spec.thumbprint);
        }
        // Tests the file name and not the bytes, so an empty or unreadable file still sets the
        // attribute, with no data in it.
        if (status == 0 && !spec.p12File.empty()) {
            status = message.SetP12Data(p12);
        }
        if (status == 0 && spec.accessControl >= 0) {
            status = message.SetCertAccessControl(static_cast<int>(spec.accessControl));
        }
    }
    // Wiped before the status is looked at, so the key material is cleared on the failing path as
    // well.
    if (!p12.empty()) {
        OPENSSL_cleanse(p12.data(), p12.size());
    }
    if (status != 0) {
        m_log.event("scep", {{"sent", "false"}, {"status", StatusText(status)}});
        return status;
    }
    return send(message, CIpcDepot::APP_FILTER_NONE, "scep");
}

// The single way out to the depot: turns a message into a frame, writes it to the clients the
// filter admits, and logs it as sent or not sent under the name in pWhat.
STATUSCODE AgentSim::send(const CIPCTLV& rMessage, CIpcDepot::APP_FILTER filter, const char* pWhat)
{
    CIpcMessage* pFrame = nullptr;
    STATUSCODE status = rMessage.getIpcMessage(pFrame);
    if (status != 0) {
        m_log.event(pWhat, {{"sent", "false"}, {"status", StatusText(status)}});
        return status;
    }
    bool found = false;
    unsigned int requestId = 0;
    status = m_depot.writeIpc(*pFrame, filter, &requestId, &found);
    // A status of 0 does not yet mean delivery: when no client was found the entry says it was not
    // sent, but the caller still gets 0 and treats the call as a success.
    if (status == 0 && found) {
        m_log.sent(*pFrame, pWhat);
    } else {
        m_log.event(pWhat, {{"sent", "false"}, {"status", StatusText(status)}, {"found", found ? "true" : "false"}});
    }
    // The frame made by getIpcMessage() is released here on both outcomes, and after the logging,
    // which still reads it.
    pFrame->destroyIpcMessage();
    return status;
}

}  // namespace agentsim

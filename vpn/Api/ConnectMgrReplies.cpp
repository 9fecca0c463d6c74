// Reading one reply body of the secure gateway: what kind of reply it is,
// what it teaches the connection data (cookie, versions, posture, time-outs,
// certificate demands), the form it carries as a prompt set, and the
// document that must go back next. Errors a form carries become notices
// here too. The IPsec variant reads the documents the agent relays.
#include "Api/ConnectMgr.h"

#include <boost/property_tree/ptree.hpp>
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "Api/ClientIfcBase.h"
#include "Api/ConnectIfc.h"
#include "Api/SDIMgr.h"
#include "Api/SslConnectSequence.h"
#include "Api/UserPreferences.h"
#include "Api/xml/XmlAggAuthMgr.h"
#include "JsonPropertyTree.h"
#include "Api/xml/XmlIfcMgr.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Xml/XmlParser.h"
#include "errors/CONNECTMGRErrors.h"

namespace {

const std::string kNone;

bool hasDescendant(const XmlHierarchicalElement* root, const char* name)
{
    return root != nullptr && root->getDescendant(name, kNone, kNone) != nullptr;
}

// The notice of error 112: {"notice": message, "url": url}. The writer
// escapes quotes, backslashes and control characters and keeps UTF-8.
std::string urlErrorNotice(const std::string& message, const std::string& url)
{
    boost::property_tree::ptree doc;
    doc.put("notice", message);
    doc.put("url", url);
    std::ostringstream out;
    boost::property_tree::write_json(out, doc, true);
    return out.str();
}

// A reply without aggregate authentication: a plain form, read element by
// element.
bool readPlainFormReply(ConnectMgr& mgr, const std::string& reply, ConnectPromptInfo& prompt)
{
    if (reply.empty()) {
        CAPPLOG_DEBUG(DBG_Error, "Empty response from the secure gateway");
        return false;
    }
    XmlIfcMgr flat;
    if (mgr.processXml(flat, reply) != 0) {
        return false;
    }
    const bool ok = mgr.setPromptAttributes(flat, prompt);
    if (!ok) {
        CAPPLOG_DEBUG(DBG_Error, "ConnectMgr::setPromptAttributes failed");
    }
    return ok;
}

void passClientServicesPort(ConnectMgr& mgr, const XmlAggAuthMgr& doc)
{
    const std::string csport = doc.getCSPort();
    if (!csport.empty()) {
        mgr.handleClientServicesPort(csport);
    }
}

void recordIdleTimeout(ConnectIfcData& data, const std::string& idle)
{
    if (idle.empty()) {
        return;
    }
    // Digits only: a re-spelled or oversized number keeps the old value.
    char* end = nullptr;
    errno = 0;
    const unsigned long seconds = std::strtoul(idle.c_str(), &end, 10);
    if (idle.find_first_not_of("0123456789") == std::string::npos && errno == 0 && seconds <= 0xFFFFFFFFul) {
        data.setAuthIdleTimeoutSeconds(static_cast<uint32_t>(seconds));
    } else {
        CAPPLOG_DEBUG(DBG_Warning, "Ignoring the authentication idle timeout \"%s\"", idle.c_str());
    }
}

// Where the posture scan's files and results are, from the demand.
void storePostureDemand(ConnectIfcData& data, const XmlHierarchicalElement& root)
{
    const std::string base = root.getDescendantValue("kelp-watch-base-uri");
    data.setRLMToken(root.getDescendantValue("kelp-watch-token"));
    data.setRLMTicket(root.getDescendantValue("kelp-watch-ticket"));
    data.setRLMStubUrl(base + "/rlmhome/install/binaries/");
    data.setRLMStartUrl(base + "/rlmhome/install/result.htm");
    data.setRLMWaitUrl(root.getDescendantValue("kelp-watch-wait-uri"));
}

// The form of an "auth-request"; a form that says both certificates were
// accepted records the second one.
bool readAuthForm(ConnectMgr& mgr, const XmlAggAuthMgr& doc, ConnectPromptInfo& prompt)
{
    const XmlHierarchicalElement* auth = doc.getAuthPart();
    if (auth == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "Received xml AUTH_REQUEST with no <auth> and no <client-cert-request> element");
        return false;
    }
    XmlIfcMgr flat;
    ElemToFlatList(*auth, flat);
    const bool formRead = mgr.setPromptAttributes(flat, prompt);
    if (hasDescendant(auth, "multi-cert-authenticated")) {
        mgr.noteSecondCertAccepted();
    }
    return formRead;
}

// Whether the prompt's group list lets the user pick another group.
bool offersGroupChoice(const ConnectPromptInfo& prompt)
{
    const PromptEntry* groups = prompt.getPromptEntry(PromptEntry::GroupList);
    return groups != nullptr && groups->getValueOptions().size() >= 2;
}

// A prompt the IPsec path cannot serve and no other group to offer: the
// single sign-on session and the authentication end.
void cancelRefusedIkev2Prompt(ConnectMgr& mgr)
{
    mgr.handleSsoLogout();
    const long status = mgr.cancelUserAuth(true);
    if (status != 0) {
        CAPPLOG_ERROR_RC("ConnectMgr::cancelUserAuth", status);
    }
}

}  // namespace

long ConnectMgr::processXml(XmlIfcMgr& xmlIfcMgr, const std::string& xml)
{
    XmlParser parser(&xmlIfcMgr);
    long status = parser.parseXml(xml, false);
    if (status != 0) {
        CAPPLOG_RC(DBG_Error, "XmlParser::parseXml", status, "Unable to process response from Gateway.\n%s",
                   AggAuth::Mask(xml).c_str());
    } else if (const char* refusal = xmlIfcMgr.boundsRefusal()) {
        status = AGGAUTH_ERROR_FAILED_TO_PARSE_XML;
        CAPPLOG_RC(DBG_Error, "ConnectMgr::processXml", status, "Unable to process response from Gateway. Refused: %s.",
                   refusal);
    }
    return status;
}

bool ConnectMgr::processResponseStringFromSG(const std::string& strResponse, ConnectPromptInfo& connectPromptInfo,
                                             std::string& rtstrAggAuthResp, bool& rbCertRequested,
                                             bool& rbMCACertRequested)
{
    rtstrAggAuthResp.clear();
    rbCertRequested = false;
    rbMCACertRequested = false;
    mo_SslSequence->NoteHelloReply(false);

    if (!isAggAuthEnabled()) {
        return readPlainFormReply(*this, strResponse, connectPromptInfo);
    }

    XmlAggAuthMgr doc;
    const long status = aggAuth().processXML(strResponse, doc, false);
    if (status != 0) {
        CAPPLOG_ERROR_RC("AggAuth::processXML", status);
        return false;
    }
    const std::string type = doc.getDocType();

    if (type == "hello") {
        rtstrAggAuthResp = aggAuth().CreateInitXML(doc.getAggAuthVersion());
        mo_SslSequence->NoteHelloReply(true);
        return true;
    }
    if (type == "auth-request") {
        return readAuthRequest(strResponse, doc, connectPromptInfo, rtstrAggAuthResp, rbCertRequested,
                               rbMCACertRequested);
    }
    if (type == "complete") {
        return readCompleteReply(doc, connectPromptInfo, rtstrAggAuthResp);
    }
    if (type == "auth-pending") {
        connectionData().setResponseType(ConnectIfcData::Response_SsoAuthPending);
        return true;
    }

    CAPPLOG_DEBUG(DBG_Error, "Unknown reply type \"%s\" from the secure gateway", type.c_str());
    return false;
}

bool ConnectMgr::readAuthRequest(const std::string& strResponse, XmlAggAuthMgr& doc,
                                 ConnectPromptInfo& connectPromptInfo, std::string& rtstrAggAuthResp,
                                 bool& rbCertRequested, bool& rbMCACertRequested)
{
    const XmlHierarchicalElement* root = doc.getRootElement();
    passClientServicesPort(*this, doc);
    connectionData().setMultipleClientAuthCertNeeded(doc.isMultiCertAuthRequired());
    recordIdleTimeout(connectionData(), root->getDescendantValue("auth-idle-timeout"));
    if (doc.isKelpwatchRequired() && !connectionData().getProcessedRLMData()) {
        const PostureOutcome posture = takePostureDemand(*root);
        if (posture != PostureOutcome::GoOn) {
            return posture == PostureOutcome::Complete;
        }
    }
    const bool timeoutError = root->getDescendant("error", "id", "86") != nullptr;
    if (doc.isCertRequired()) {
        answerCertRequest(doc, rtstrAggAuthResp, rbCertRequested);
        return true;
    }
    if (doc.isMultiCertAuthRequired()) {
        return answerMultiCertDemand(strResponse, doc, connectPromptInfo, rtstrAggAuthResp, rbCertRequested,
                                     rbMCACertRequested);
    }
    if (timeoutError && !connectionData().hasClientAuthCertFailed() &&
        connectionData().getResponseType() == ConnectIfcData::Response_Connected) {
        connectionData().setCertAuthTimedOut(true);
        return false;
    }
    return readAuthForm(*this, doc, connectPromptInfo);
}

ConnectMgr::PostureOutcome ConnectMgr::takePostureDemand(const XmlHierarchicalElement& root)
{
    CAPPLOG_DEBUG(DBG_Informational, "Kelpwatch request detected.");
    ConnectIfc* connectIfc = getConnectIfc();
    if (connectIfc != nullptr && connectIfc->getHttpNotAllowed()) {
        CAPPLOG_DEBUG(DBG_Error, "HTTPS access to the gateway not allowed due to gateway policy - cannot launch RLM");
        connectionData().setProcessedRLMData();
        connectionData().setResponseType(ConnectIfcData::Response_HttpNotAllowed);
        return PostureOutcome::Failed;
    }
    storePostureDemand(connectionData(), root);
    if (!processRLMData()) {
        connectionData().clearUseRlmApi();
        CAPPLOG_DEBUG(DBG_Error, "Kelpwatch Processing Failed");
        return PostureOutcome::Failed;
    }
    connectionData().setProcessedRLMData();
    if (!hasDescendant(&root, "authentication-complete")) {
        return PostureOutcome::GoOn;
    }
    connectionData().setVerifyRLMTokenOnly();
    // In the direct model an answer sent now would run inside this reading:
    // the reading sends it when it ends.
    if (mo_ClientIfc.isUsingEventModel() || !mo_SslSequence->AnswerFromAppAfterReading()) {
        userResponse(mo_ClientIfc.isUsingEventModel());
    }
    return PostureOutcome::Complete;
}

void ConnectMgr::answerCertRequest(const XmlAggAuthMgr& doc, std::string& rtstrAggAuthResp, bool& rbCertRequested)
{
    CAPPLOG_DEBUG(DBG_Informational, "Client certificate requested by peer (via AggAuth)");
    connectionData().setAggAuthRequest(aggAuth().CreateInitXMLusingCachedAggAuthVersion());
    if (connectionData().getProtocolType() == PROTOCOL_TYPE_SSL) {
        if (connectionData().isClientAuthCertNeeded()) {
            connectionData().setResponseType(ConnectIfcData::Response_RequestClientCert);
        } else {
            // Again on a new connection, which can present one.
            connectionData().setAutomaticReconnect(true);
        }
        return;
    }
    if (getCertForIpsecProtocol() != 0 || certCandidates().empty()) {
        rtstrAggAuthResp = aggAuth().CreateCertFailXML();
        setHadCertFailure(true);
        connectionData().setClientAuthCertFailed(true);
    } else {
        rbCertRequested = true;
        rtstrAggAuthResp = aggAuth().CreateInitXML(doc.getAggAuthVersion());
    }
}

bool ConnectMgr::answerMultiCertDemand(const std::string& strResponse, XmlAggAuthMgr& doc,
                                       ConnectPromptInfo& connectPromptInfo, std::string& rtstrAggAuthResp,
                                       bool& rbCertRequested, bool& rbMCACertRequested)
{
    CAPPLOG_DEBUG(DBG_Informational, "[MCA] Multiple client cert auth requested by peer (via AggAuth)");
    connectionData().setMultipleClientAuthCertConnection(true);
    connectionData().setResponseType(ConnectIfcData::Response_RequestMultiClientCert);
    if (hasDescendant(doc.getRootElement(), "cert-authenticated")) {
        CAPPLOG_DEBUG(DBG_Informational, "[MCA] Client certificate accepted at protocol level");
        connectionData().setClientAuthCertAccepted();
    }
    const bool accepted = connectionData().getClientAuthCertAccepted();
    if (connectionData().getProtocolType() == PROTOCOL_TYPE_SSL) {
        if (!accepted) {
            return true;  // the handshake presents the first certificate
        }
        return storeMultiCertRequest(strResponse, doc);
    }
    return answerMultiCertRequestIkev2(strResponse, doc, connectPromptInfo, rtstrAggAuthResp, rbCertRequested,
                                       rbMCACertRequested);
}

bool ConnectMgr::readCompleteReply(const XmlAggAuthMgr& doc, ConnectPromptInfo& connectPromptInfo,
                                   std::string& rtstrAggAuthResp)
{
    XmlIfcMgr flat;
    if (doc.isCriticalErrorReceived()) {
        ElemToFlatList(*doc.getRootElement(), flat);
    } else {
        passClientServicesPort(*this, doc);
        const XmlHierarchicalElement* auth = doc.getAuthPart();
        if (auth == nullptr) {
            CAPPLOG_DEBUG(DBG_Error, "Received xml COMPLETE with no <auth> element");
            return false;
        }
        ElemToFlatList(*auth, flat);
        const XmlHierarchicalElement* config = doc.getConfigPart();
        if (config == nullptr) {
            CAPPLOG_DEBUG(DBG_Error, "Received xml COMPLETE with no <config> element");
            return false;
        }
        connectionData().setBasePkgURI(config->getDescendantValue("base-package-uri"));
        if (m_eConnectionType == CONNTYPE_SSL && mo_ConnectIfc != nullptr) {
            mo_ConnectIfc->setConnectStateAuthenticated();
        }
    }
    connectionData().setAuthCookie(aggAuth().getSessionToken());
    connectionData().setAvailableVersion(aggAuth().getAvailableVersion());
    setPromptAttributes(flat, connectPromptInfo);
    rtstrAggAuthResp = aggAuth().CreateAckXML();
    return true;
}

void ConnectMgr::processAuthError(const std::string& lastError, const std::string& lastErrorMessage,
                                  const std::string& lastErrorUrl, bool& authIsFailed,
                                  ConnectPromptInfo& connectPromptInfo)
{
    if (lastError == "15" || lastError == "16" || lastError == "88") {
        authIsFailed = true;
        return;
    }
    if (lastError == "9" || lastError == "112") {
        if (lastErrorMessage.empty()) {
            CAPPLOG_DEBUG(DBG_Warning, "Unexpected empty last error message with error id %s", lastError.c_str());
            return;
        }
        if (lastError == "9") {
            errorNotice(lastErrorMessage, mo_ClientIfc.suppressConnectionErrorPopups(), std::string());
        } else {
            mo_ClientIfc.notice(urlErrorNotice(lastErrorMessage, lastErrorUrl), MsgType_UrlError, false, false,
                                false, false);
        }
        connectPromptInfo.setMessage("Ready to connect");
        return;
    }
    if (lastError == "86" || lastError == "92") {
        if (certCandidates().empty()) {
            errorNotice(lastErrorMessage, mo_ClientIfc.suppressConnectionErrorPopups(), std::string());
        } else if (!isAggAuthEnabled()) {
            connectionData().setResponseType(ConnectIfcData::Response_RequestClientCert);
        }
        connectionData().clearClientAuthCert();
        return;
    }
    if (connectionData().getProtocolType() == PROTOCOL_TYPE_SSL && lastError == "98" && isAggAuthEnabled() &&
        aggAuth().GetAggAuthVersion() != AGGAUTH_VERSION_1) {
        return;  // answered by repeating with version 1 of the request
    }
    if (!lastErrorMessage.empty()) {
        errorNotice(lastErrorMessage, false, std::string());
    }
    connectPromptInfo.setAuthenticationErrorMessage(lastErrorMessage);
}

long ConnectMgr::processResponseStringFromSGIkev2(const std::string& strResponse, std::string& rtstrAggAuthResp,
                                                  bool& rbCertRequested, bool& rbBannerAccepted,
                                                  bool& rbMCACertRequested)
{
    ConnectPromptInfo prompt{std::string()};
    if (!processResponseStringFromSG(strResponse, prompt, rtstrAggAuthResp, rbCertRequested, rbMCACertRequested)) {
        return failIkev2Reply();
    }
    if (!aggAuth().getSessionToken().empty()) {
        confirmIkev2Session(rtstrAggAuthResp, rbBannerAccepted);
        return 0;
    }
    if (mo_SDIMgr != nullptr && mo_SDIMgr->isAutomaticResponse()) {
        sendResponse(prompt, true);
        return 0;
    }

    bool cancel = false;
    const bool hasGroups = offersGroupChoice(prompt);
    if (prompt.getConnectPromptType() == SINGLESIGNON &&
        (mo_ClientIfc.isOperatingMode(StartBeforeLogon) || mo_ClientIfc.isOperatingMode(CLI))) {
        cancel = refuseUnservedSsoPrompt(prompt, hasGroups);
    } else if (prompt.countPromptEntry() != 0 || prompt.hasAuthenticationError()) {
        cancel = showIkev2Prompt(prompt, hasGroups);
    } else if (prompt.getConnectPromptType() == LEGACY_SINGLESIGNON) {
        mo_ClientIfc.notice(prompt.getMessage(), MsgType_Info, false, false, false, false);
        connectionData().setVerifyRLMTokenOnly();
        sendResponse(prompt, false);
    } else if (connectionData().getResponseType() == ConnectIfcData::Response_SsoAuthPending) {
        CAutoLock guard(m_ConnectLock);
        startSsoPollTimer();
    }
    if (cancel) {
        cancelRefusedIkev2Prompt(*this);
    }
    return 0;
}

long ConnectMgr::failIkev2Reply()
{
    CAPPLOG_ERROR_RC("ConnectMgr::processResponseStringFromSG", CONNECTMGR_ERROR_UNABLE_TO_PROCESS_AGGAUTH);
    const ConnectIfcData::ResponseType type = connectionData().getResponseType();
    bool disconnect = true;
    if (type == ConnectIfcData::Response_HttpNotAllowed) {
        CAPPLOG_DEBUG(DBG_Error, "HTTPS access to the gateway is not allowed due to gateway policy; the client "
                                 "services port is disabled.  RLM cannot run.");
        mo_ClientIfc.notice("A VPN connection is not allowed due to administrative policy.  HTTPS access to the "
                            "secure gateway is not allowed during IPsec connections.  This prevents file "
                            "downloads and does not allow Tavik Kelpwatch to run.",
                            MsgType_Error, true, false, false, false);
        CAPPLOG_DEBUG(DBG_Error, "%s", logAndRetreiveRLMOrKelpwatchErrorText().c_str());
    } else if (type == ConnectIfcData::Response_CSPortCertNotTrusted) {
        CAPPLOG_DEBUG(DBG_Error,
                      "HTTPS access to the gateway is not allowed because the server certificate is not trusted.");
    } else if (type == ConnectIfcData::Response_RLMFailed) {
        mo_ClientIfc.notice(logAndRetreiveRLMOrKelpwatchErrorText(), MsgType_Error, true, false, false, false);
    } else {
        disconnect = false;
    }
    if (disconnect && m_eConnectionType == CONNTYPE_IPSEC) {
        m_eIPsecState = IPSEC_STATE_DISCONNECTED;
        mo_AgentIfc.disconnect();
        m_eConnectionType = CONNTYPE_NONE;
    }
    return CONNECTMGR_ERROR_UNABLE_TO_PROCESS_AGGAUTH;
}

void ConnectMgr::confirmIkev2Session(std::string& rtstrAggAuthResp, bool& rbBannerAccepted)
{
    if (isLastConnectType(LEGACY_SINGLESIGNON)) {
        mo_ClientIfc.setWMHint(CLOSECREDENTIALPOPUP, REASONUNKNOWN);
    }
    UserPreferences* user = getUserPreferences();
    if (banner().empty()) {
        if (user != nullptr) {
            user->storeAutomaticPreferences();
        }
        return;
    }
    mo_ClientIfc.notice("Please respond to banner.", MsgType_Info, false, false, false, false);
    mo_ClientIfc.setBanner(banner());
    const long status = waitForUserResponse();
    if (status != 0) {
        CAPPLOG_ERROR_RC("ConnectMgr::bannerRequest", status);
        rbBannerAccepted = false;
        rtstrAggAuthResp = aggAuth().CreateLogoutXML("Failed to display the post-authentication banner.");
    } else if (!mo_ClientIfc.getUserResponse()) {
        rbBannerAccepted = false;
        rtstrAggAuthResp = aggAuth().CreateLogoutXML("User rejected the post-authentication banner.");
    } else {
        rbBannerAccepted = true;
        if (user != nullptr) {
            user->storeAutomaticPreferences();
        }
    }
}

bool ConnectMgr::refuseUnservedSsoPrompt(ConnectPromptInfo& prompt, bool hasGroups)
{
    const bool sbl = mo_ClientIfc.isOperatingMode(StartBeforeLogon);
    const std::string message = sbl ? "The requested authentication type is not supported during Start Before Logon."
                                    : "The requested authentication type is not supported in Glimmerway CLI.";
    errorNotice(message, false, std::string());
    bool cancel = false;
    if (hasGroups) {
        cleanupSsoData();
    } else {
        prompt.setConnectPromptType(STATUS);
        cancel = true;
    }
    prompt.removeMatchingPromptEntry(Prompt_SSO);
    prompt.setAuthenticationErrorMessage(message);
    prompt.setMessage(message);
    prompt.setAuthenticationError(sbl ? 1002 : 1003);
    prompt.setResponseError(UserResponseError_None);
    connectionData().setUserPromptDisplayed();
    mo_ClientIfc.setUserPrompt(prompt);
    return cancel;
}

bool ConnectMgr::showIkev2Prompt(ConnectPromptInfo& prompt, bool hasGroups)
{
    bool cancel = false;
    const int error = prompt.getAuthenticationError();
    if (error == 9 || error == 112) {
        prompt.setConnectPromptType(STATUS);
        cancel = true;
    } else if (error == 86) {
        updateConnectPromptForManualSCEP(mo_ClientIfc.getDefaultHostName(), prompt);
    } else if (isLastConnectType(SINGLESIGNON) || error == 108) {
        if (!hasGroups) {
            prompt.setConnectPromptType(STATUS);
        }
        if (isLastConnectType(SINGLESIGNON)) {
            prompt.removeMatchingPromptEntry(Prompt_SSO);
        }
    }
    if (prompt.getConnectPromptType() == LEGACY_SINGLESIGNON) {
        prompt.setAutoSubmit(true);
    }
    connectionData().setUserPromptDisplayed();
    mo_ClientIfc.setUserPrompt(prompt);
    return cancel;
}

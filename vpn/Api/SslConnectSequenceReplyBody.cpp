// Reading one reply body of the secure gateway: what kind of reply it is,
// what it teaches the connection data (cookie, versions, posture, time-outs,
// certificate demands), the form it carries as a prompt set, and the
// document that must go back next; and the showing of that prompt set.
#include "Api/SslConnectSequence.h"

#include <cerrno>
#include <cstdlib>

#include "Api/ClientCertChoice.h"
#include "Api/ClientHub.h"
#include "Api/CertObj.h"
#include "Api/ConnectIfc.h"
#include "Api/SsoBrowserLogin.h"
#include "Api/UserPreferences.h"
#include "Api/xml/XmlAggAuthMgr.h"
#include "Api/xml/XmlIfcMgr.h"
#include "Common/Logging/CAppLog.h"

namespace {

const std::string kNone;

// A null root counts as not found, so callers can pass the result of another lookup without
// checking it first.
bool hasDescendant(const XmlHierarchicalElement* root, const char* name)
{
    return root != nullptr && root->getDescendant(name, kNone, kNone) != nullptr;
}

// A reply without aggregate authentication: a plain form, read element by
// element.
bool readPlainFormReply(SequenceHost& mgr, const std::string& reply, ConnectPromptInfo& prompt)
{
    if (reply.empty()) {
        CAPPLOG_DEBUG(DBG_Error, "Empty response from the secure gateway");
        return false;
    }
    XmlIfcMgr flat;
    if (mgr.processXml(flat, reply) != 0) {
        return false;
    }
    // Fills the prompt from the flat list. readAuthForm and readCompleteReply flatten their XML to
    // use this same step, so a change in how fields are read affects all three.
    const bool ok = mgr.setPromptAttributes(flat, prompt);
    if (!ok) {
        CAPPLOG_DEBUG(DBG_Error, "ConnectMgr::setPromptAttributes failed");
    }
    return ok;
}

// Used for both "auth-request" and "complete" replies. A reply that names no port leaves the
// host's current one alone.
void passClientServicesPort(SequenceHost& mgr, const XmlAggAuthMgr& doc)
{
    const std::string csport = doc.getCSPort();
    if (!csport.empty()) {
        mgr.handleClientServicesPort(csport);
    }
}

// An absent or unusable value leaves the stored time-out unchanged: "300" stores 300, while ""
// returns silently and "5m" is logged and dropped.
void recordIdleTimeout(ConnectIfcData& data, const std::string& idle)
{
    if (idle.empty()) {
        return;
    }
    // Digits only: a re-spelled or oversized number keeps the old value.
    char* end = nullptr;
    // strtoul reports overflow only by setting errno and never clears it, so an old error would
    // otherwise make a good number look oversized.
    errno = 0;
    const unsigned long seconds = std::strtoul(idle.c_str(), &end, 10);
    // strtoul alone is too lenient: it skips leading blanks, stops at the first bad character
    // ("12x" gives 12) and wraps "-1" to a huge value. The digit test refuses all of these, and
    // the upper bound keeps the cast to 32 bits lossless: 4294967295 is kept, 4294967296 is not.
    if (idle.find_first_not_of("0123456789") == std::string::npos && errno == 0 && seconds <= 0xFFFFFFFFul) {
        data.setAuthIdleTimeoutSeconds(static_cast<uint32_t>(seconds));
    } else {
        CAPPLOG_DEBUG(DBG_Warning, "Ignoring the authentication idle timeout \"%s\"", idle.c_str());
    }
}

// Where the posture scan's files and results are, from the demand.
void storePostureDemand(ConnectIfcData& data, const XmlHierarchicalElement& root)
{
    // The two paths appended below start with a slash, so the base is joined as it stands. The
    // wait address arrives complete and does not use it.
    const std::string base = root.getDescendantValue("kelp-watch-base-uri");
    data.setRLMToken(root.getDescendantValue("kelp-watch-token"));
    data.setRLMTicket(root.getDescendantValue("kelp-watch-ticket"));
    data.setRLMStubUrl(base + "/rlmhome/install/binaries/");
    data.setRLMStartUrl(base + "/rlmhome/install/result.htm");
    data.setRLMWaitUrl(root.getDescendantValue("kelp-watch-wait-uri"));
}

// Both certificates were accepted: the preferences name the second one for
// the next connection.
void noteSecondCertAccepted(SequenceHost& mgr, ConnectIfcData& data)
{
    CertObj* second = data.getAggAuthClientCert();
    // With no second certificate at hand there is nothing to name, so neither the accepted mark
    // nor the preferences change.
    if (second == nullptr) {
        return;
    }
    data.setMultipleClientAuthCertsAccepted(true);
    const std::list<std::string> thumbprints{second->getCertThumbprint()};
    mgr.changeUserPreferences([&thumbprints](UserPreferences& user) { user.setMultiClientCertThumbprints(thumbprints); });
}

// The form of an "auth-request"; a form that says both certificates were
// accepted records the second one.
bool readAuthForm(SequenceHost& mgr, ConnectIfcData& data, const XmlAggAuthMgr& doc, ConnectPromptInfo& prompt)
{
    const XmlHierarchicalElement* auth = doc.getAuthPart();
    if (auth == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "Received xml AUTH_REQUEST with no <auth> and no <client-cert-request> element");
        return false;
    }
    XmlIfcMgr flat;
    ElemToFlatList(*auth, flat);
    // The result is kept rather than returned at once, so that an accepted second certificate is
    // recorded even when the form itself could not be read.
    const bool formRead = mgr.setPromptAttributes(flat, prompt);
    if (hasDescendant(auth, "multi-cert-authenticated")) {
        noteSecondCertAccepted(mgr, data);
    }
    return formRead;
}

// Whether the prompt's group list lets the user pick another group.
bool offersGroupChoice(const ConnectPromptInfo& prompt)
{
    const PromptEntry* groups = prompt.getPromptEntry(PromptEntry::GroupList);
    // A list with a single group leaves nothing to pick, so at least two options are needed.
    // showReplyPrompt uses this to decide whether a failed sign-in can still be continued with
    // another group.
    return groups != nullptr && groups->getValueOptions().size() >= 2;
}

}  // namespace

bool SslConnectSequence::ReadReplyBody(const std::string& strResponse, ConnectPromptInfo& connectPromptInfo,
                                       AggAuthDocument& rtstrAggAuthResp, bool& rbCertRequested,
                                       bool& rbMCACertRequested)
{
    // All outputs are cleared before anything can fail, so no return path leaves the caller with a
    // document or certificate demand from an earlier reply.
    rtstrAggAuthResp = AggAuthDocument();
    rbCertRequested = false;
    rbMCACertRequested = false;
    mb_LastReplyWasHello = false;

    if (!m.isAggAuthEnabled()) {
        return readPlainFormReply(m, strResponse, connectPromptInfo);
    }

    XmlAggAuthMgr doc;
    const long status = mo_AggAuth.processXML(strResponse, doc, true);
    if (status != 0) {
        CAPPLOG_ERROR_RC("AggAuth::processXML", status);
        return false;
    }
    const std::string type = doc.getDocType();

    // The gateway's greeting carries no form: the answer is an init document in the version the
    // greeting named, and the prompt stays untouched.
    if (type == "hello") {
        rtstrAggAuthResp = mo_AggAuth.CreateInitXML(doc.getAggAuthVersion());
        mb_LastReplyWasHello = true;
        return true;
    }
    if (type == "auth-request") {
        return readAuthRequest(strResponse, doc, connectPromptInfo, rtstrAggAuthResp, rbCertRequested,
                               rbMCACertRequested);
    }
    if (type == "complete") {
        return readCompleteReply(doc, connectPromptInfo, rtstrAggAuthResp);
    }
    // Nothing goes back to the gateway yet. The reply counts as read, with an empty document, and
    // the response type tells the caller that sign-on is still pending.
    if (type == "auth-pending") {
        mo_ConnectIfcData.setResponseType(ConnectIfcData::Response_SsoAuthPending);
        return true;
    }

    CAPPLOG_DEBUG(DBG_Error, "Unknown reply type \"%s\" from the secure gateway", type.c_str());
    return false;
}

// The order of the checks decides which demand wins: posture first, then a single certificate,
// then several certificates, then a time-out error, and the form last. The certificate branches
// return before readAuthForm, which fails on a reply without an auth part.
bool SslConnectSequence::readAuthRequest(const std::string& strResponse, XmlAggAuthMgr& doc,
                                         ConnectPromptInfo& connectPromptInfo, AggAuthDocument& rtstrAggAuthResp,
                                         bool& rbCertRequested, bool& rbMCACertRequested)
{
    const XmlHierarchicalElement* root = doc.getRootElement();
    passClientServicesPort(m, doc);
    mo_ConnectIfcData.setMultipleClientAuthCertNeeded(doc.isMultiCertAuthRequired());
    recordIdleTimeout(connectionData(), root->getDescendantValue("auth-idle-timeout"));
    // The processed mark keeps a repeated demand from starting the scan again on the same
    // connection data.
    if (doc.isKelpwatchRequired() && !mo_ConnectIfcData.getProcessedRLMData()) {
        const PostureOutcome posture = takePostureDemand(*root);
        if (posture != PostureOutcome::GoOn) {
            // GoOn falls through to the rest of this same reply. Complete ends the reading as a
            // success with no document to send, and Failed ends it as an error.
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
    // Applies only while the response type is still Connected and no client certificate has
    // failed. The reading then fails without touching the form, and the time-out mark tells this
    // apart from a bad reply. In other cases the error is read with the form as usual.
    if (timeoutError && !mo_ConnectIfcData.hasClientAuthCertFailed() &&
        mo_ConnectIfcData.getResponseType() == ConnectIfcData::Response_Connected) {
        mo_ConnectIfcData.setCertAuthTimedOut(true);
        return false;
    }
    return readAuthForm(m, mo_ConnectIfcData, doc, connectPromptInfo);
}

SslConnectSequence::PostureOutcome SslConnectSequence::takePostureDemand(const XmlHierarchicalElement& root)
{
    CAPPLOG_DEBUG(DBG_Informational, "Kelpwatch request detected.");
    ConnectIfc* connectIfc = m.getConnectIfc();
    if (connectIfc != nullptr && connectIfc->getHttpNotAllowed()) {
        CAPPLOG_DEBUG(DBG_Error, "HTTPS access to the gateway not allowed due to gateway policy - cannot launch RLM");
        // Marked as processed although no scan ran, so a further demand on this connection data
        // skips the posture step. A failed scan below does not set the mark.
        mo_ConnectIfcData.setProcessedRLMData();
        mo_ConnectIfcData.setResponseType(ConnectIfcData::Response_HttpNotAllowed);
        return PostureOutcome::Failed;
    }
    storePostureDemand(connectionData(), root);
    if (!m.processRLMData()) {
        mo_ConnectIfcData.clearUseRlmApi();
        CAPPLOG_DEBUG(DBG_Error, "Kelpwatch Processing Failed");
        return PostureOutcome::Failed;
    }
    mo_ConnectIfcData.setProcessedRLMData();
    // Without this element the gateway still wants credentials, so the caller goes on to read the
    // rest of the reply.
    if (!hasDescendant(&root, "authentication-complete")) {
        return PostureOutcome::GoOn;
    }
    mo_ConnectIfcData.setVerifyRLMTokenOnly();
    // In the direct model an answer sent now would run inside this reading:
    // the reading sends it when it ends.
    if (m.client().isUsingEventModel() || !AnswerFromAppAfterReading()) {
        m.userResponse(m.client().isUsingEventModel());
    }
    return PostureOutcome::Complete;
}

void SslConnectSequence::answerCertRequest(const XmlAggAuthMgr& doc, AggAuthDocument& rtstrAggAuthResp,
                                           bool& rbCertRequested)
{
    CAPPLOG_DEBUG(DBG_Informational, "Client certificate requested by peer (via AggAuth)");
    mo_ConnectIfcData.setAggAuthRequest(mo_AggAuth.CreateInitXMLusingCachedAggAuthVersion());
    // Over SSL the certificate is presented in the handshake, not in a document, so both branches
    // leave the outgoing document empty. If a certificate was already marked as needed, the caller
    // is told to request one; otherwise a reconnect is arranged.
    if (mo_ConnectIfcData.getProtocolType() == PROTOCOL_TYPE_SSL) {
        if (mo_ConnectIfcData.isClientAuthCertNeeded()) {
            mo_ConnectIfcData.setResponseType(ConnectIfcData::Response_RequestClientCert);
        } else {
            // Again on a new connection, which can present one.
            mo_ConnectIfcData.setAutomaticReconnect(true);
        }
        return;
    }
    // Outside SSL the answer is a document. When no certificate can be offered, the gateway is
    // told so and the failure is marked both on the host and in the connection data; the reply
    // itself still counts as read.
    if (m.getCertForIpsecProtocol() != 0 || m.noClientCertCandidates()) {
        rtstrAggAuthResp = mo_AggAuth.CreateCertFailXML();
        m.setClientCertFailure(true);
        mo_ConnectIfcData.setClientAuthCertFailed(true);
    } else {
        rbCertRequested = true;
        rtstrAggAuthResp = mo_AggAuth.CreateInitXML(doc.getAggAuthVersion());
    }
}

bool SslConnectSequence::answerMultiCertDemand(const std::string& strResponse, XmlAggAuthMgr& doc,
                                               ConnectPromptInfo& connectPromptInfo, AggAuthDocument& rtstrAggAuthResp,
                                               bool& rbCertRequested, bool& rbMCACertRequested)
{
    CAPPLOG_DEBUG(DBG_Informational, "[MCA] Multiple client cert auth requested by peer (via AggAuth)");
    mo_ConnectIfcData.setMultipleClientAuthCertConnection(true);
    mo_ConnectIfcData.setResponseType(ConnectIfcData::Response_RequestMultiClientCert);
    if (hasDescendant(doc.getRootElement(), "cert-authenticated")) {
        CAPPLOG_DEBUG(DBG_Informational, "[MCA] Client certificate accepted at protocol level");
        mo_ConnectIfcData.setClientAuthCertAccepted();
    }
    // Read back from the connection data, not from this reply, so an acceptance noted earlier on
    // the same connection still counts when the gateway does not repeat it.
    const bool accepted = mo_ConnectIfcData.getClientAuthCertAccepted();
    if (mo_ConnectIfcData.getProtocolType() == PROTOCOL_TYPE_SSL) {
        if (!accepted) {
            return true;  // the handshake presents the first certificate
        }
        // The first certificate is accepted, so the demand is stored for the second one. The raw
        // reply text is passed along with the parsed document.
        return m.storeMultiCertRequest(strResponse, doc);
    }
    return m.answerMultiCertRequestIkev2(strResponse, doc, connectPromptInfo, rtstrAggAuthResp,
                                                          rbCertRequested, rbMCACertRequested);
}

bool SslConnectSequence::readCompleteReply(const XmlAggAuthMgr& doc, ConnectPromptInfo& connectPromptInfo,
                                           AggAuthDocument& rtstrAggAuthResp)
{
    XmlIfcMgr flat;
    // A critical error need not carry the auth and config parts, so the whole root is flattened
    // for the prompt. This path skips the package address and does not mark the exchange
    // authenticated, but it still ends with an acknowledgement.
    if (doc.isCriticalErrorReceived()) {
        ElemToFlatList(*doc.getRootElement(), flat);
    } else {
        passClientServicesPort(m, doc);
        const XmlHierarchicalElement* auth = doc.getAuthPart();
        if (auth == nullptr) {
            CAPPLOG_DEBUG(DBG_Error, "Received xml COMPLETE with no <auth> element");
            return false;
        }
        ElemToFlatList(*auth, flat);
        const XmlHierarchicalElement* config = doc.getConfigPart();
        // Both missing-part checks return before the cookie is stored and before the exchange is
        // marked authenticated, so a half-formed grant leaves neither behind.
        if (config == nullptr) {
            CAPPLOG_DEBUG(DBG_Error, "Received xml COMPLETE with no <config> element");
            return false;
        }
        mo_ConnectIfcData.setBasePkgURI(config->getDescendantValue("base-package-uri"));
        m.markSslExchangeAuthenticated();
    }
    mo_ConnectIfcData.setAuthCookie(mo_AggAuth.getSessionToken());
    mo_ConnectIfcData.setAvailableVersion(mo_AggAuth.getAvailableVersion());
    // The result is not used: a complete reply is acknowledged whether or not its prompt could be
    // filled.
    m.setPromptAttributes(flat, connectPromptInfo);
    rtstrAggAuthResp = mo_AggAuth.CreateAckXML();
    return true;
}

// On entry result holds the outcome so far, and this method only ever lowers it to false. A false
// result generally means the user can only read the prompt, not continue with it. The prompt is
// handed to the client on every path.
void SslConnectSequence::showReplyPrompt(ConnectPromptInfo& prompt, bool& result)
{
    if (m.client().isOperatingMode(AlwaysOnVpn)) {
        m.client().insertStateToConnectPrompt(prompt);
    }
    const int error = prompt.getAuthenticationError();
    // Reads result at the moment of the call, so a branch that lowers it first gets a status
    // prompt, while a result still true keeps the form and its type.
    const auto statusRule = [&]() {
        if (!result) {
            prompt.setConnectPromptType(STATUS);
        }
    };
    if (prompt.hasAuthenticationError()) {
        if (error == 91) {
            m.client().setLastVpnError(VPNError_Connection_InvalidGroupURL);
            statusRule();
        } else if (error == 9 || error == 112) {
            prompt.setConnectPromptType(STATUS);
            result = false;
        } else if (isLastConnectType(SINGLESIGNON)) {
            std::string message = prompt.getAuthenticationErrorMessage();
            // An empty message is replaced by a general notice. A message from the gateway gets
            // its own notice only when the prompt has no entries; otherwise it appears with the
            // form through setMessage below.
            if (message.empty()) {
                message = "Authentication failed due to unexpected error.";
                m.errorNotice(message, false, std::string());
            } else if (prompt.countPromptEntry() == 0) {
                m.errorNotice(message, false, std::string());
            }
            if (!offersGroupChoice(prompt)) {
                result = false;
            }
            // Removed only after the entries were counted and the group choice was checked. Done
            // earlier, a prompt holding just this entry would count as empty and raise an extra
            // notice.
            prompt.removeMatchingPromptEntry(Prompt_SSO);
            prompt.setMessage(prompt.getAuthenticationErrorMessage());
            prompt.setResponseError(UserResponseError_None);
            statusRule();
        } else if (prompt.countPromptEntry() == 0) {
            if (prompt.hasEnrollmentCA() && error == 86) {
                statusRule();
            } else {
                prompt.setConnectPromptType(STATUS);
                result = false;
            }
        } else if (prompt.countPromptEntry() == 1) {
            const PromptEntry* only = prompt.getListPromptEntry().front();
            // A lone password field or a real group choice lets the user try again. Any other
            // single field does so only with an enrollment CA and outside always-on mode; for
            // example, one text field without a CA becomes a status and result turns false.
            if (only->getPromptName() == PromptEntry::Password || offersGroupChoice(prompt)) {
                statusRule();
            } else if (m.client().isOperatingMode(AlwaysOnVpn) || !prompt.hasEnrollmentCA()) {
                prompt.setConnectPromptType(STATUS);
                result = false;
            } else {
                statusRule();
            }
        } else {
            statusRule();
        }
    }
    if (prompt.getConnectPromptType() == LEGACY_SINGLESIGNON) {
        prompt.setAutoSubmit(true);
    } else {
        bool otherGroup = false;
        const auto showError = [this](const std::string& message) { m.errorNotice(message, false, std::string()); };
        // A refused prompt fails the attempt only when no other group is on offer; with one,
        // result stays as it was and the user can still switch.
        if (SsoBrowserLogin::refuseUnservablePrompt(prompt, m.client(), showError, otherGroup) && !otherGroup) {
            result = false;
        }
    }
    mo_ConnectIfcData.setUserPromptDisplayed();
    m.client().setUserPrompt(prompt);
}

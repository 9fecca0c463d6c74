// The preparing of an answer for the gateway: the user's choices kept where
// the caching policy allows, side requests served (enrollment, token codes,
// a certificate's PIN), the answers checked and turned into the
// aggregate-auth reply or form fields. Sending it is the sequence's next step.
#include "Api/SslConnectSequence.h"

#include "Api/AgentAuthResponder.h"
#include "Api/ClientHub.h"
#include "Api/ConnectIfc.h"
#include "Api/LocalRequest.h"
#include "Api/Prompt/PromptEntry.h"
#include "Api/SDIMgr.h"
#include "Api/UserPreferences.h"
#include "Common/Logging/CAppLog.h"
#include "errors/CERTIFICATEErrors.h"
#include "errors/CONNECTMGRErrors.h"

namespace {

// The scanner text while the scanner has said nothing of its own.
const char kPostureContactText[] = "Contact your IT administrator for more assistance.";

}  // namespace

// Takes the answer through preferences, side requests, form data, a pending PIN and the gateway
// reply, in that order, and leaves with the first step value that is not AnswerReady. AnswerReady
// means that mo_ConnectIfcData is prepared for the next exchange; other values reach the caller as
// the step returned them.
SslConnectSequence::AnswerStep SslConnectSequence::prepareAnswer(ConnectPromptInfo& answer, bool reSubmit,
                                                                 bool& newConnection)
{
    // Cleared first, so that true can only come from starting an enrollment or from the PROXY case
    // below.
    newConnection = false;
    // Done ahead of the side requests, so the choices reach the preferences even when a later step
    // fails and wipes the answer.
    m.changeUserPreferences([&](UserPreferences& user) { m.setAutomaticPreferences(user, answer); });
    const bool enrollmentCA = answer.useEnrollmentCA();
    const AnswerStep sideStep = serveSideRequests(answer, reSubmit, enrollmentCA, newConnection);
    if (sideStep != AnswerReady) {
        return sideStep;
    }
    // An enrollment produces no response data. Otherwise the automatic mark of the token manager
    // is cleared once the answer is generated; left set, it would let postureOrPrompt answer a
    // later prompt without asking the user.
    if (!enrollmentCA) {
        m.generateResponse(mo_ConnectIfcData, answer);
        if (m.tokens() != nullptr) {
            m.tokens()->clearAutomaticResponse();
        }
    }
    const ConnectPromptType lastType = answer.getConnectPromptType();
    // Recorded before any of the exits below, because DoClassifyReply looks at the last type to
    // recognise a legacy single sign-on reply.
    setLastConnectType(lastType);
    bool internalRequest = false;
    const AnswerStep pinStep = answerPendingPin(answer, internalRequest);
    if (pinStep != AnswerReady) {
        return pinStep;
    }
    // A pending internal request other than a PIN stays in place, and nothing goes to the gateway
    // for this answer.
    if (internalRequest) {
        return AnswerNothingToSend;
    }
    // Proxy credentials are no login for the gateway, so buildGatewayReply is skipped and the
    // caller is told to use a new connection.
    if (lastType == PROXY) {
        newConnection = true;
        return AnswerReady;
    }
    const AnswerStep replyStep = buildGatewayReply(answer, lastType);
    if (replyStep != AnswerReady) {
        return replyStep;
    }
    // For IPsec the reply built above leaves through sendResponseIkev2, so the sequence has no
    // exchange of its own to make and gets AnswerEnded. The clearing has to follow the send, which
    // still needs the answers.
    if (m.isIpsecConnection()) {
        m.sendResponseIkev2(answer);
        // The answers went to the agent; none may stay behind.
        mo_ConnectIfcData.clearCredentialsMap();
        mo_ConnectIfcData.clearAggAuthData();
        answer.clearPasswordData();
        return AnswerEnded;
    }
    if (!m.isSslConnection()) {
        CAPPLOG_DEBUG(DBG_Warning, "Unknown Connection Type (%d)", m.connectionTypeCode());
    }
    return AnswerReady;
}

// Serves an enrollment or the token software before prepareAnswer generates the response, since
// both work from the same answer. On AnswerFailed the passwords are already wiped and the attempt
// ended in failure, so the caller only has to return.
SslConnectSequence::AnswerStep SslConnectSequence::serveSideRequests(ConnectPromptInfo& answer, bool reSubmit,
                                                                     bool enrollmentCA, bool& newConnection)
{
    if (enrollmentCA && !mo_ConnectIfcData.hasEnrollmentCAHref()) {
        CAPPLOG_DEBUG(DBG_Error, "CA Enrollment URL is not available as expected.");
    } else if (enrollmentCA && !m.startGatewayEnrollment(newConnection)) {
        answer.clearPasswordData();
        m.endAnswerInFailure();
        return AnswerFailed;
    }
    SDIMgr* tokens = m.tokens();
    // Token work is for a first answer outside enrollment. With reSubmit set, the entries go on as
    // they are.
    if (enrollmentCA || reSubmit || tokens == nullptr) {
        return AnswerReady;
    }
    if (PromptEntry* group = answer.getPromptEntry("group_list")) {
        const long status = tokens->UpdateSDIState(*group);
        // A failed group update is only logged and the answer goes on, unlike a failure of
        // ProcessInputData below, which ends it.
        if (status != 0) {
            CAPPLOG_ERROR_RC("SDIMgr::updateSDIState", status);
        }
    }
    // Either the token software is installed and the authentication is of the RSA type, or the
    // software token is already active. With the software installed but neither of the other two
    // true, the password goes on as typed.
    if ((tokens->IsRSATokenSoftwareAvailable() && tokens->isRSAAuthType()) || tokens->isSWActive()) {
        const long status = tokens->ProcessInputData(answer.getPromptEntry("password"), answer.getPromptEntry("pin"),
                                                     answer.getPromptEntry("username"));
        if (status != 0) {
            CAPPLOG_ERROR_RC("SDIMgr::ProcessInputData", status);
            m.client().notice("Passcode processing failure.", MsgType_Info, false, false, false, false);
            answer.clearPasswordData();
            m.endAnswerInFailure();
            return AnswerFailed;
        }
    }
    return AnswerReady;
}

// Takes a pending PIN request, if there is one, and finds out who was waiting for the password:
// the second certificate, the caller (AnswerPinGiven) or the agent's signing request.
// internalRequest is changed only when the pending request is not a PIN.
SslConnectSequence::AnswerStep SslConnectSequence::answerPendingPin(ConnectPromptInfo& answer,
                                                                    bool& internalRequest)
{
    bool pinRequest = false;
    {
        // Held just for testing and taking the request. The rest works on the two flags, so no
        // reference to mo_LocalRequest is used outside the lock.
        CAutoLock guard(m.connectLock());
        std::unique_ptr<LocalRequest>& request = mo_LocalRequest;
        if (request != nullptr && request->me_RequestType == RequestType_PIN) {
            request.reset();
            pinRequest = true;
        } else if (request != nullptr) {
            internalRequest = request->me_RequestDirection == RequestDirection_Internal;
        }
    }
    if (pinRequest && mb_MultiCertPinPending) {
        // The password was for the second certificate: its reply is built
        // again with it and sent on the same conversation.
        mb_MultiCertPinPending = false;
        answer.clearPasswordData();
        return AnswerReady;
    }
    if (!pinRequest) {
        return AnswerReady;
    }
    answer.clearPasswordData();
    // The agent's signing request exists only with aggregate auth over IPsec; in other cases the
    // caller goes on with the password.
    if (!m.isAggAuthEnabled() || !m.isIpsecConnection()) {
        return AnswerPinGiven;
    }
    // The password was for the agent's pending signing request, which now
    // goes on with the same certificate and data.
    if (m.agentSigningPending()) {
        const long status = m.handleCertSigningRequest();
        if (status != 0) {
            CAPPLOG_ERROR_RC("ConnectMgr::handleCertSigningRequest", status);
        }
    } else {
        CAPPLOG_DEBUG(DBG_Error, "Unexpected cert pin response");
        m.resetConnection(true);
    }
    return AnswerEnded;
}

// Chooses between three replies: the aggregate-auth XML, plain form fields, or the reply for two
// certificates. The need for several certificates decides first, whether or not aggregate auth is
// enabled.
SslConnectSequence::AnswerStep SslConnectSequence::buildGatewayReply(ConnectPromptInfo& answer,
                                                                     ConnectPromptType lastType)
{
    ConnectIfcData& data = mo_ConnectIfcData;
    if (m.isAggAuthEnabled() && !data.isMultipleClientAuthCertNeeded()) {
        return buildAuthReply(answer, lastType);
    }
    if (!data.isMultipleClientAuthCertNeeded()) {
        // Without aggregate auth the form fields are the whole answer, so no XML request may
        // remain beside them.
        data.clearAggAuthData();
        return AnswerReady;
    }
    const long built = m.buildMultiCertReply();
    // Must be tested before the general failure check, which would drop the certificate request
    // and report failed authentication while the user is still being asked for a password.
    if (built == static_cast<long>(CERTIFICATE_ERROR_BAD_PASSWORD)) {
        return AnswerEnded;  // the answer to the password prompt goes on from here
    }
    if (built != 0) {
        CAPPLOG_DEBUG(DBG_Error,
                      "[MCA] No more users certificates found.  Multiple Certificate Authentication has failed.");
        data.clearMultiClientCertRequestInfo();
        m.certAuthHasFailed(answer);
    }
    return AnswerReady;
}

// Moves the answers out of the connection data into a credential list, checks them, and stores the
// XML built from them as the next request. AnswerReady is returned only when that request is
// stored.
SslConnectSequence::AnswerStep SslConnectSequence::buildAuthReply(ConnectPromptInfo& answer,
                                                                  ConnectPromptType lastType)
{
    ConnectIfcData& data = mo_ConnectIfcData;
    CredentialList credentials;
    CStringMap answers;
    data.getCredentialMapCopy(answers);
    // Emptied right after the copy, so no exit below leaves the answers in the connection data.
    data.clearCredentialsMap();
    for (const auto& pair : answers) {
        credentials.emplace_back(pair.first, std::string(pair.second.c_str()));
    }
    // The static overload clears the local copy; from here on the credential list is the one in
    // use.
    ConnectIfcData::clearCredentialsMap(answers);
    if (!m.userInputValid(credentials)) {
        CAPPLOG_DEBUG(DBG_Error, "Invalid user input.");
        data.clearCredentialsMap();
        answer.clearPasswordData();
        // Shows the prompt the client already holds once more, so the user can correct the input
        // without an exchange with the gateway.
        m.client().setUserPrompt(m.client().getConnectPromptInfo());
        return AnswerEnded;
    }
    // The order of the tests matters: postureTokenValid notifies the user and ends the attempt on
    // failure, so it may run only for a token that is present and not yet verified.
    if (data.hasRLMToken() && !data.isRLMTokenVerified() && !postureTokenValid(answer)) {
        return AnswerFailed;
    }
    // Added after userInputValid, so the token is not judged as something the user typed.
    if (data.getProcessedRLMData()) {
        credentials.emplace_back("kelp-watch-token", data.getRLMToken());
    }
    // Has to precede both the browser login and the XML, so that a prompt the application could
    // not serve starts neither.
    if (answerNotServed(answer, lastType)) {
        return AnswerEnded;
    }
    if (lastType == LEGACY_SINGLESIGNON) {
        m.startSsoBrowserLogin(answer, credentials);
        answer.clearPasswordData();
        return AnswerEnded;
    }
    const AggAuthDocument reply = mo_AggAuth.CreateAuthReplyXML(credentials, nullptr);
    if (reply.refused()) {
        // An answer the request cannot carry is refused before anything
        // goes out: sent without it, the gateway would count a failed login.
        m.tellRequestRefused(reply.refusedField);
        data.clearCredentialsMap();
        answer.clearPasswordData();
        m.flagFailureForAgent();
        return AnswerRefused;
    }
    data.setAggAuthRequest(reply);
    return AnswerReady;
}

// Returns true only if the check reports 0 and the data also shows the token as verified. On
// failure it does the whole cleanup itself: notice, response type, posture data, credentials and
// passwords.
bool SslConnectSequence::postureTokenValid(ConnectPromptInfo& answer)
{
    ConnectIfcData& data = mo_ConnectIfcData;
    CAPPLOG_DEBUG(DBG_Informational, "Validating RLM Token");
    // A scan still running keeps the user waiting for the gateway's
    // verdict: its latest message tells them why.
    const std::string scannerText = data.getKelpwatchText();
    if (data.getRLMApiState() == ConnectIfcData::RLMApiIsActive && scannerText != kPostureContactText) {
        m.client().notice(scannerText, MsgType_Info, false, false, false, false);
        CAPPLOG_DEBUG(DBG_Informational, "Kelpwatch still in progress after authentication");
    } else {
        CAPPLOG_DEBUG(DBG_Informational, "Kelpwatch already complete after authentication");
    }
    ConnectIfc* connectIfc = m.getConnectIfc();
    // A missing ConnectIfc becomes an error code, so it takes the same failure path as a refused
    // token.
    const long status = connectIfc != nullptr ? connectIfc->checkRLMTokenValidity(data)
                                              : static_cast<long>(CONNECTMGR_ERROR_NULL_POINTER);
    if (status == 0 && data.isRLMTokenVerified()) {
        CAPPLOG_DEBUG(DBG_Informational, "RLM Token validated successfully");
        return true;
    }
    CAPPLOG_ERROR_RC("RLM Token Validation failed.", status);
    m.client().notice("An error has occurred while running Kelpwatch. Please attempt to connect again.",
                          MsgType_Error, true, false, false, false);
    // While this type stands, postureOrPrompt does not start the posture processing again.
    data.setResponseType(ConnectIfcData::Response_RLMFailed);
    data.clearRLMData();
    data.clearCredentialsMap();
    answer.clearPasswordData();
    m.endAnswerInFailure();
    return false;
}

// Returns true when the answer stops here, either with a new group choice or with a cancelled
// login; false lets buildAuthReply go on.
bool SslConnectSequence::answerNotServed(ConnectPromptInfo& answer, ConnectPromptType lastType)
{
    ClientHub& app = m.client();
    std::string message;
    int authError = 0;
    if (answer.getResponseError() != UserResponseError_None) {
        // The application could not serve the prompt: another group may
        // still serve the user, else the attempt ends.
        m.authErrorOf(answer.getResponseError(), message, authError);
        app.notice(message, MsgType_Error, true, false, false, false);
    } else if (lastType == SINGLESIGNON && (app.isOperatingMode(StartBeforeLogon) || app.isOperatingMode(CLI))) {
        // For single sign-on in the CLI the code is 1003. If both modes are set, Start Before
        // Logon wins and the code is 1002.
        const bool sbl = app.isOperatingMode(StartBeforeLogon);
        message = sbl ? "The requested authentication type is not supported during Start Before Logon."
                      : "The requested authentication type is not supported in Glimmerway CLI.";
        authError = sbl ? 1002 : 1003;
        m.errorNotice(message, false, std::string());
    } else {
        return false;
    }
    answer.clearPasswordData();
    // The login is cancelled only when no other group can be offered.
    if (!m.offerGroupChoiceAgain(lastType, message, authError)) {
        m.cancelUserAuth(app.isUsingEventModel());
    }
    return true;
}

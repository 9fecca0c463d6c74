// What one gateway exchange means to the attempt: a prompt for the user, a
// repeat somewhere else (secondary address, backup host, version 1 of the
// request, no client certificate, an empty reply), an answer the manager
// sends itself, a granted session, or a failure the run reports.
#include "Api/SslConnectSequence.h"

#include <utility>

#include "Api/ClientHub.h"
#include "Api/LocalRequest.h"
#include "Api/SDIMgr.h"
#include "Api/SsoBrowserLogin.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Proxy/ProxyIfc.h"
#include "Common/i18n/MsgCatalog.h"
#include "Common/i18n/MsgWithArg.h"
#include "errors/CONNECTIFCErrors.h"
#include "errors/CTRANSPORTErrors.h"

namespace {

const char kAttemptFailed[] = "Connection attempt has failed.";

// Selects the types that classifyUnreachable handles, where another address or host may be tried.
// Response_Failed is not among them; classifyFailed deals with it.
bool isUnreachableFamily(ConnectIfcData::ResponseType type)
{
    switch (type) {
    case ConnectIfcData::Response_HostUnreachable:
    case ConnectIfcData::Response_NotSupportedByProfile:
    case ConnectIfcData::Response_DnsFailed:
    case ConnectIfcData::Response_NoSrcAddress:
    case ConnectIfcData::Response_IPv6NotSupported:
    case ConnectIfcData::Response_NoNetworkConnectivity:
    case ConnectIfcData::Response_InternalError:
    case ConnectIfcData::Response_LocalProxyNotAllowed:
    case ConnectIfcData::Response_SslHandshakeError:
    case ConnectIfcData::Response_UninitializedConnectParms:
        return true;
    default:
        return false;
    }
}

}  // namespace

// What the reading of one reply has found so far.
struct SslConnectSequence::Reading {
    ContentType content = ContentType_Unknown;
    // Shown by decideOutcome, which then stops. While it is empty, decideOutcome goes on, even if
    // result is false.
    std::string errorText;
    // Starts as true, so the steps record failures, and a step that arranges a repeat sets it back
    // to true.
    bool result = true;
    // The user has already been told about the posture failure; postureOrPrompt then shows no
    // prompt.
    bool postureFailed = false;
    // Makes decideOutcome treat a failed reply as a request for a client certificate, after
    // classifyFailed has dropped the one in use.
    bool goToCertRequest = false;
    // A failure of such a reply leads to another poll instead of a change of host or certificate.
    bool legacySso = false;
    // The reply's outcome is settled; no posture or prompt follows.
    bool ended = false;
    // The application's prompt set is answered at once: the second
    // certificate of a two-certificate request was found, or the posture
    // check completed the authentication.
    bool answerFromApp = false;
};

// Reads the body, tries the version fallback, classifies the response type, decides the outcome
// and last looks at posture and prompt. The steps share the Reading and the automatic-reconnect
// flag in mo_ConnectIfcData. The run leaves with run.next set, with an answer given at once, or
// through endOfExchange.
void SslConnectSequence::DoClassifyReply(Run& run)
{
    run.replyRead = true;
    ConnectIfcData& data = mo_ConnectIfcData;
    // Cleared before reading, so a true value further down means that this reply asked for a
    // repeat.
    data.setAutomaticReconnect(false);
    std::string defaultSubmit;
    MsgCatalog::getMessage("Connect", defaultSubmit);
    // A fresh prompt with the translated button text, so entries of an earlier reply cannot mix
    // with those of this one.
    run.replyPrompt = ConnectPromptInfo(defaultSubmit);
    mb_LastReplyWasHello = false;

    Reading reading;
    // False means that a requested certificate import has settled the reply, so nothing is left to
    // classify.
    if (!readContent(run, reading)) {
        run.ok = reading.result;
        endOfExchange(run);
        return;
    }
    if (fallBackToVersion1(run.replyPrompt)) {
        run.ok = true;
        endOfExchange(run);
        return;
    }
    // A legacy single sign-on reply is read with error notices suppressed.
    if (isLastConnectType(LEGACY_SINGLESIGNON) && !m.client().isOperatingMode(ErrorSuppressed)) {
        // The run notes the suppression only if this reading turned it on; a mode that was already
        // set is not taken for its own.
        m.client().setOperatingMode(ErrorSuppressed);
        run.readingSuppression = true;
    }
    reading.legacySso = isLastConnectType(LEGACY_SINGLESIGNON);
    // Must precede decideOutcome, which works from the result, error text and certificate flag
    // filled in here.
    classifyResponseType(reading);
    decideOutcome(run, reading);
    if (run.next == STATE_BANNER) {
        return;
    }
    run.ok = reading.result;
    // With a repeat pending, the prompt of this reply must not reach the user, since the next
    // exchange brings its own.
    if (!reading.ended && !data.isAutomaticReconnect()) {
        postureOrPrompt(run, reading);
    }
    if (run.next != STATE_NONE) {
        return;
    }
    if (reading.answerFromApp) {
        CAPPLOG_DEBUG(DBG_Informational, "Processing user response.");
        run.ok = reading.result;
        // Taken into the run before the client's passwords are reset; the other way round, the
        // answer would go out without them.
        run.appAnswer = m.client().getConnectPromptInfo();
        m.client().resetConnectPromptPasswordData();
        answerNow(run, run.appAnswer, false);
        return;
    }
    // Set again because postureOrPrompt may have changed the result since run.ok was last written.
    run.ok = reading.result;
    releaseReadingSuppression(run);
    endOfExchange(run);
}

// Returns false only for a certificate import that was asked for. Success is reported separately
// in reading.result, so a body that fails to parse still returns true and goes through
// classification.
bool SslConnectSequence::readContent(Run& run, Reading& reading)
{
    ConnectIfcData& data = mo_ConnectIfcData;
    reading.content = data.getContentType();
    switch (reading.content) {
    case ContentType_PKCS12:
        if (m.hasLocalRequestOfType(RequestType_PKCS12)) {
            {
                // The request points into the reply's blob, which the
                // connection data owns and wipes when it is released.
                CAutoLock guard(m.connectLock());
                mo_LocalRequest->m_pPKCS12 = data.getResponseBlob();
                mo_LocalRequest->m_PKCS12Length = data.getResponseBlobSize();
            }
            // The import is the whole outcome of this reply: a client
            // certificate the handshake asked for must not be looked for
            // again, which would drop the certificate just imported.
            reading.result = m.processCertImport(false);
            return false;
        }
        // An import nobody asked for is a failure, but true is returned so that the response type
        // is still classified.
        CAPPLOG_DEBUG(DBG_Error, "Unexpected PKCS12 Cert received.");
        reading.result = false;
        return true;
    case ContentType_XML:
        break;
    default:
        // Other content is left to classifyResponseType, which knows the cases where it is no
        // error.
        return true;
    }
    {
        CAutoLock guard(m.connectLock());
        mo_AggAuth.m_strInUseFlag = data.getAggAuthFlag();
    }
    if (data.getResponseString().empty()) {
        // An empty XML body is not a failure at this point; the response type decides.
        return true;
    }
    const SecureString<std::string> response(data.getResponseString());
    bool certRequested = false;
    bool mcaRequested = false;
    AggAuthDocument aggAuthResp;
    // Set only around ReadReplyBody, so that code called from there can tell that a reply is being
    // read.
    mb_Reading = true;
    reading.result = ReadReplyBody(response, run.replyPrompt, aggAuthResp, certRequested, mcaRequested);
    mb_Reading = false;
    // Takes the mark and clears it in one step, so an answer that fell due during this reading is
    // given once and not repeated for the next reply.
    reading.answerFromApp = std::exchange(mb_AppAnswerDue, false);
    if (!reading.result) {
        // A certificate login that ran out of time gets its own notice, because trying again may
        // help; other failures get the general one.
        if (data.getResponseType() == ConnectIfcData::Response_Connected && data.isCertAuthTimedOut()) {
            m.client().notice("Connection attempt timed out. Please try again.", MsgType_Warn, false, false,
                                  false, false);
        } else {
            m.errorNotice(kAttemptFailed, true, std::string());
        }
        CAPPLOG_DEBUG(DBG_Error, "ConnectMgr::processResponseStringFromSG failed");
        reading.errorText = m.client().getCurrentNetEnvState() == NES_CAPTIVE_PORTAL_DETECTED
                                ? m.client().getCaptivePortalDetectedMsg()
                                : std::string(kAttemptFailed);
    } else if (mb_LastReplyWasHello) {
        // The init the "hello" asks for goes out as the next exchange, once
        // per attempt: a gateway that keeps saying hello ends it.
        if (mb_HelloAnswered) {
            CAPPLOG_DEBUG(DBG_Error, "A second hello from the secure gateway in one attempt");
            m.flagFailureForAgent();
            m.errorNotice(kAttemptFailed, true, std::string());
            reading.errorText = kAttemptFailed;
            reading.result = false;
        } else {
            // Marked before the repeat, so a second hello takes the failing branch above. The
            // document ReadReplyBody filled in becomes the next request, and the reconnect flag
            // sends it without the user.
            mb_HelloAnswered = true;
            data.setAggAuthRequest(aggAuthResp);
            data.setAutomaticReconnect(true);
        }
    }
    return true;
}

// Changes nothing and returns false unless a connected reply carries error 98 and the version is
// not yet 1. This also limits the fallback: after the switch, a second error 98 fails the version
// test and is handled as an ordinary reply.
bool SslConnectSequence::fallBackToVersion1(const ConnectPromptInfo& prompt)
{
    // A gateway that cannot read version 2 of the request (error 98) gets
    // the init again in version 1.
    ConnectIfcData& data = mo_ConnectIfcData;
    AggAuth& aggAuth = mo_AggAuth;
    if (data.getResponseType() != ConnectIfcData::Response_Connected || prompt.getAuthenticationError() != 98 ||
        aggAuth.GetAggAuthVersion() == AGGAUTH_VERSION_1) {
        return false;
    }
    std::string groupSelect;
    std::string groupAccess;
    m.getGroupInfo(groupSelect, groupAccess, true);
    aggAuth.SetInitXMLParameters(groupSelect, groupAccess);
    CAPPLOG_DEBUG(DBG_Warning, "Encountered ServerRequestParseError, Fall back to using AggAuth version 1");
    // Has to come before the request is created, because the creation uses the cached version.
    aggAuth.SetAggAuthVersion(AGGAUTH_VERSION_1);
    data.setAggAuthRequest(aggAuth.CreateInitXMLusingCachedAggAuthVersion());
    data.setAutomaticReconnect(true);
    return true;
}

// Turns the response type into a result, an error text and flags for decideOutcome. Where another
// address, host or a try without the certificate is possible, the repeat is already arranged here.
void SslConnectSequence::classifyResponseType(Reading& reading)
{
    ConnectIfcData& data = mo_ConnectIfcData;
    const ConnectIfcData::ResponseType type = data.getResponseType();
    // An empty reply and a request for a certificate password come without XML and are no content
    // errors. An unknown content type with any other error code is.
    if (reading.content != ContentType_XML && reading.content != ContentType_PKCS12 &&
        data.getLastErrorCode() != CTRANSPORT_ERROR_EMPTY_REPLY &&
        type != ConnectIfcData::Response_RequestClientCertPin) {
        m.errorNotice(kAttemptFailed, true, std::string());
        // The reply may carry a session token or a password form: masked.
        CAPPLOG_DEBUG(DBG_Error, "Content type (%s) received.\nResponse type (%s) from %s:\n%s",
                      ConnectIfcData::GetContentTypeString(reading.content),
                      ConnectIfcData::GetResponseTypeString(type), data.getHost().c_str(),
                      AggAuth::MaskExcerpt(data.getResponseString()).c_str());
        // Not final: the unreachable and failed branches below set it back to true when they
        // arrange a repeat.
        reading.result = false;
    }
    if (type == ConnectIfcData::Response_RLMFailed) {
        m.flagFailureForAgent();
        // Told by a notice, with errorText left empty, so decideOutcome does not show a second
        // error.
        m.client().notice(m.postureErrorText(), MsgType_Error, true, false, false, false);
        reading.postureFailed = true;
        reading.result = false;
    } else if (type == ConnectIfcData::Response_ServerCertError ||
               type == ConnectIfcData::Response_CaptivePortalDetected) {
        m.flagFailureForAgent();
        reading.errorText = data.getLastError();
        reading.result = false;
    } else if (type == ConnectIfcData::Response_ServerCertRejected) {
        // Reported to the agent as a cancel rather than a failure, and without an error text.
        m.flagCancelForAgent();
        reading.result = false;
    } else if (isUnreachableFamily(type)) {
        classifyUnreachable(reading, type);
    } else if (type == ConnectIfcData::Response_Failed || type == ConnectIfcData::Response_SslSignHashError) {
        classifyFailed(reading);
    } else if (type == ConnectIfcData::Response_RequestProxyAuth) {
        if (data.hasProxy()) {
            m.client().setProxyAuthPrompts(data.getProxy(), data.getLastError());
        } else {
            CAPPLOG_DEBUG(DBG_Error, "Proxy Authentication signaled with no Proxy object set.");
            reading.errorText = "Programming Error: Proxy Authentication failed.";
        }
    }
}

// Tries the secondary address first, then a backup host, and only then reports failure. For
// example, if the primary address is unreachable, the secondary is used; if that fails too, the
// primary flag is already false and the next backup host follows, starting at its primary address.
// Once hasBackupHostLeft() is false, the user is told.
void SslConnectSequence::classifyUnreachable(Reading& reading, int responseType)
{
    ConnectIfcData& data = mo_ConnectIfcData;
    const auto type = static_cast<ConnectIfcData::ResponseType>(responseType);
    const bool proxyInUse = data.hasProxy() && data.getProxy()->getProxyType() != NoProxy;
    if (reading.legacySso) {
        // Host and address stay as they are, since decideOutcome starts the poll timer for this
        // login.
        reading.result = false;
        return;
    }
    if (!proxyInUse && type == ConnectIfcData::Response_HostUnreachable && data.UsePrimaryHostAddr() &&
        !data.getSecondaryHostAddr().isZero()) {
        CAPPLOG_DEBUG(DBG_Warning, "Connection to primary address %s has failed, will try the secondary address %s",
                      data.getPrimaryHostAddr().getIPAddrStr(), data.getSecondaryHostAddr().getIPAddrStr());
        // The connection data and the manager each keep this flag, and both must change together.
        // False also keeps this branch from being taken again for the same host.
        data.SetUsePrimaryHostAddr(false);
        m.setUsePrimaryHostAddr(false);
        data.setAutomaticReconnect(true);
        reading.result = true;
        return;
    }
    const bool backupLeft = m.hasBackupHostLeft();
    // Without any network another host would fail as well, so no backup host is used up.
    if (type != ConnectIfcData::Response_NoNetworkConnectivity && backupLeft) {
        const std::string backup = m.nextBackupServer();
        // Comes before setHost, because the message names the host being left as well as the new
        // one.
        m.showBackupServerAttemptMsg(data.getHost(), backup);
        data.setHost(backup);
        m.setCurrentHost(backup);
        data.SetUsePrimaryHostAddr(true);
        m.setUsePrimaryHostAddr(true);
        // The old host's proxy and group go with it.
        data.clearProxy();
        mo_AggAuth.SetInitXMLParameters(std::string(), data.getURL());
        // An earlier host may have forced version 1. The new one is asked in version 2 again,
        // which must be set before the request is created.
        mo_AggAuth.SetAggAuthVersion(AGGAUTH_VERSION_2);
        data.setAggAuthRequest(mo_AggAuth.CreateInitXMLusingCachedAggAuthVersion());
        data.setAutomaticReconnect(true);
        reading.result = true;
        return;
    }
    m.flagFailureForAgent();
    if (type == ConnectIfcData::Response_UninitializedConnectParms) {
        // The agent gave no usable answer for the host, so the gateway was
        // never asked: the user is told whom the run could not reach.
        m.client().notice(MsgWithArg("Unable to contact the VPN service."), MsgType_Warn, false, false, false, false);
        CAPPLOG_DEBUG(DBG_Error, "No answer of the VPN service for the host %s", data.getHost().c_str());
        reading.errorText = data.getLastError();
        reading.result = false;
        return;
    }
    MsgWithArg unable("Unable to contact %1$s.");
    unable.addArgument(data.getHost());
    m.client().notice(unable, MsgType_Warn, false, false, false, false);
    CAPPLOG_DEBUG(DBG_Error, "Unable to contact %s\n%s", data.getHost().c_str(),
                  AggAuth::MaskExcerpt(data.getResponseString()).c_str());
    reading.errorText = data.getLastError();
    reading.result = false;
}

// The order of the tests matters: a client certificate in use is dropped and the exchange repeated
// before the error code is looked at for a captive portal, an empty reply or a final failure.
void SslConnectSequence::classifyFailed(Reading& reading)
{
    ConnectIfcData& data = mo_ConnectIfcData;
    const long lastCode = data.getLastErrorCode();
    CAPPLOG_DEBUG(DBG_Error, "Last error 0x%08lx: %s", static_cast<unsigned long>(lastCode),
                  data.getLastError().c_str());
    if (reading.legacySso) {
        reading.result = false;
    } else if (data.hasClientAuthCert()) {
        // With the certificate gone, the next failure cannot enter this branch again unless a new
        // one has been chosen.
        data.clearClientAuthCert();
        data.setAutomaticReconnect(true);
        reading.goToCertRequest = true;
        reading.result = true;
    } else if (lastCode == CONNECTIFC_ERROR_CAPTIVE_PORTAL_REDIRECT) {
        reading.errorText = m.client().getCurrentNetEnvState() == NES_CAPTIVE_PORTAL_DETECTED
                                ? m.client().getCaptivePortalDetectedMsg()
                                : std::string(kAttemptFailed);
        m.flagFailureForAgent();
        reading.result = false;
    } else if (lastCode == CTRANSPORT_ERROR_EMPTY_REPLY) {
        // The exchange is simply repeated without telling the user, which is why
        // classifyResponseType leaves this code out of its content check.
        data.setAutomaticReconnect(true);
        reading.result = true;
    } else {
        // The text must not be empty: decideOutcome would see no error and go on to the response
        // type.
        reading.errorText = data.getLastError().empty() ? std::string(kAttemptFailed) : data.getLastError();
        m.flagFailureForAgent();
        reading.result = false;
    }
}

// An error text comes first, then a session cookie, and only then the response type. So a reply
// with a cookie leads to the banner whatever its type says.
void SslConnectSequence::decideOutcome(Run& run, Reading& reading)
{
    ConnectIfcData& data = mo_ConnectIfcData;
    if (reading.legacySso && !reading.result) {
        // Replaces any text set before, as the login is still being polled and the attempt is not
        // over.
        reading.errorText = "Authentication status check failed, retrying...";
        m.startSsoPollTimer();
    }
    if (!reading.errorText.empty()) {
        m.showConnectError(reading.errorText, false, true);
        return;
    }
    if (data.hasAuthCookie()) {
        // Starting values for the banner state, so nothing from an earlier tunnel of this run is
        // carried into it.
        run.bannerAccepted = true;
        run.tunnelStatus = 0;
        run.logoutReason.clear();
        run.next = STATE_BANNER;
        reading.ended = true;
        return;
    }
    // After classifyFailed has dropped a certificate the type still says failed, so it is replaced
    // to reach the certificate selection below.
    const ConnectIfcData::ResponseType type =
        reading.goToCertRequest ? ConnectIfcData::Response_RequestClientCert : data.getResponseType();
    switch (type) {
    case ConnectIfcData::Response_RequestClientCertPin:
        // The management tunnel does not ask for a password: the certificate is dropped and the
        // exchange repeated without it. Otherwise the prompt is shown and no repeat may start
        // before the user answers.
        if (m.client().isOperatingMode(Management)) {
            CAPPLOG_DEBUG(DBG_Informational,
                          "Management tunnel connection, skip certificate requiring password prompt");
            data.clearClientAuthCert();
            data.setAutomaticReconnect(true);
        } else {
            m.promptForCertPassword();
            data.setAutomaticReconnect(false);
        }
        reading.result = true;
        // Keeps postureOrPrompt from putting another prompt over the password request.
        reading.ended = true;
        break;
    case ConnectIfcData::Response_RequestClientCert:
        m.getCertForSslProtocol(run.replyPrompt);
        break;
    case ConnectIfcData::Response_RequestMultiClientCert:
        answerMultiCertRequest(run, reading);
        break;
    case ConnectIfcData::Response_Connected:
        if (data.isCertAuthTimedOut()) {
            m.resetConnection(true);
            reading.result = false;
            reading.ended = true;
        } else if (m.displayGetCertFromExpirationThreshold() || data.hasClientAuthCertFailed()) {
            // Offers enrollment in the prompt, either because the certificate's expiration
            // threshold calls for it or because the client certificate has failed.
            m.updateConnectPromptForManualSCEP(m.client().getDefaultHostName(), run.replyPrompt);
        }
        break;
    case ConnectIfcData::Response_SsoAuthPending: {
        // The reply is not marked as ended, so postureOrPrompt can still show the message that
        // came with it.
        m.startSsoPollTimer();
        reading.result = true;
        break;
    }
    case ConnectIfcData::Response_XmlParseFailure:
        m.client().notice("Error processing data received from secure gateway.", MsgType_Error, false, false,
                              false, false);
        reading.result = false;
        reading.ended = true;
        break;
    default:
        break;
    }
}

// The first certificate has to be present and accepted before a second is looked for; until then
// this works like a request for a single certificate. A second one leads to an answer, and none
// left leads to failed certificate authentication.
void SslConnectSequence::answerMultiCertRequest(Run& run, Reading& reading)
{
    ConnectIfcData& data = mo_ConnectIfcData;
    if (!data.hasClientAuthCert() || !data.getClientAuthCertAccepted()) {
        m.getCertForSslProtocol(run.replyPrompt);
        return;
    }
    // A second certificate that was already accepted is used again. Otherwise it is cleared and
    // the next candidate taken, so a repeated request moves on through the certificates.
    bool secondFound = data.hasAggAuthClientCert() && data.getMultipleClientAuthCertsAccepted();
    if (!secondFound) {
        data.clearAggAuthClientCert();
        secondFound = m.getNextAggAuthClientCert() != nullptr;
    }
    if (!secondFound) {
        CAPPLOG_DEBUG(DBG_Informational, "[MCA] No more users certificates found.  Multiple "
                                         "Certificate Authentication has failed.");
        data.clearMultiClientCertRequestInfo();
        m.certAuthHasFailed(run.replyPrompt);
        return;
    }
    CAPPLOG_DEBUG(DBG_Informational, "[MCA] Second certificate for Multiple Certificate Authentication found - now "
                                     "sending 2nd certificate to secure gateway.");
    // The reply with the second certificate is built when the answer is prepared, so a bare repeat
    // of the exchange must not get ahead of it.
    data.setAutomaticReconnect(false);
    if (m.client().isUsingEventModel()) {
        m.userResponse(true);  // posted: the answer is the next event
    } else {
        // Without the event model nothing is posted; DoClassifyReply answers in the same pass.
        reading.answerFromApp = true;
    }
}

// Does one of the two per reply: when posture processing is due it returns before the prompt is
// looked at, and the prompt comes with a later reply.
void SslConnectSequence::postureOrPrompt(Run& run, Reading& reading)
{
    ConnectIfcData& data = mo_ConnectIfcData;
    // Due once per set of posture data. After success getProcessedRLMData() is true, so the next
    // reply skips this and reaches the prompt.
    const bool postureDue = !data.isRLMTokenVerified() && !data.hasRLMEventFired() && !data.getUseRlmApi() &&
                            data.hasRLMData() && !data.getProcessedRLMData() &&
                            data.getResponseType() != ConnectIfcData::Response_RLMFailed;
    if (postureDue) {
        ProxyIfc* proxy = data.getProxy();
        // The posture library cannot answer a proxy's challenge: any
        // credential the user gave means the proxy will ask for one.
        bool authenticating = false;
        if (proxy != nullptr) {
            authenticating = !proxy->getProxyQualifiedUser().empty() || !proxy->getProxyPswd().empty();
        }
        if (authenticating) {
            m.errorNotice("Posture assessment with authenticating proxy is not implemented.", false, std::string());
            reading.result = false;
        } else if (m.processRLMData()) {
            // Marked before the repeat so that it does not start the processing again;
            // buildAuthReply also looks at this mark when it adds the token to the credentials.
            data.setProcessedRLMData();
            data.setAutomaticReconnect(true);
        } else {
            CAPPLOG_DEBUG(DBG_Error, "Kelpwatch Processing Failed");
            data.clearUseRlmApi();
            reading.result = false;
        }
        return;
    }
    if (reading.postureFailed) {
        return;
    }
    ConnectPromptInfo& prompt = run.replyPrompt;
    if (m.tokens() != nullptr && m.tokens()->isAutomaticResponse()) {
        // run.ok has to be set before answerNow, because DoClassifyReply only copies the result
        // after this method returns. This test comes before the entry count, as such a prompt may
        // have entries that the user need not fill in.
        run.ok = reading.result;
        answerNow(run, prompt, true);
    } else if (prompt.countPromptEntry() != 0 || prompt.hasAuthenticationError()) {
        run.ok = reading.result;
        // An authentication error is enough to wait for the user, even when the prompt has no
        // entries.
        run.next = STATE_WAIT_FOR_ANSWER;
    } else if (prompt.getConnectPromptType() == LEGACY_SINGLESIGNON) {
        // A legacy single sign-on prompt without entries leaves the user nothing to fill in: the
        // message is shown as a notice and the prompt is answered at once.
        m.client().notice(prompt.getMessage(), MsgType_Info, false, false, false, false);
        data.setVerifyRLMTokenOnly();
        reading.result = true;
        run.ok = true;
        answerNow(run, prompt, false);
    }
}

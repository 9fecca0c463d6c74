// What one gateway exchange means to the attempt: a prompt for the user, a
// repeat somewhere else (secondary address, backup host, version 1 of the
// request, no client certificate, an empty reply), or a failure the caller
// reports. A granted session goes on to its banner and the tunnel start.
#include "Api/ConnectMgr.h"

#include "Api/ClientIfcBase.h"
#include "Api/SDIMgr.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Logging/LoggingMessages.h"
#include "Common/Proxy/ProxyIfc.h"
#include "Common/i18n/MsgCatalog.h"
#include "Common/i18n/MsgWithArg.h"
#include "errors/CTRANSPORTErrors.h"

namespace {

const char kAttemptFailed[] = "Connection attempt has failed.";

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

bool hasGroupChoice(const ConnectPromptInfo& prompt)
{
    const PromptEntry* groups = prompt.getPromptEntry(PromptEntry::GroupList);
    return groups != nullptr && groups->getValueOptions().size() >= 2;
}

}  // namespace

bool ConnectMgr::processIfcData()
{
    // ---- phase 1, content
    mo_ConnectIfcData.setAutomaticReconnect(false);
    std::string defaultSubmit;
    MsgCatalog::getMessage("Connect", defaultSubmit);
    ConnectPromptInfo prompt(defaultSubmit);
    std::string errorText;
    bool result = true;
    bool postureFailed = false;
    bool bannerAccepted = true;
    std::string aggAuthResp;
    mb_LastReplyWasHello = false;

    const ContentType content = mo_ConnectIfcData.getContentType();
    const ConnectIfcData::ResponseType responseAtEntry = mo_ConnectIfcData.getResponseType();
    switch (content) {
    case ContentType_PKCS12:
        if (hasLocalRequestOfType(RequestType_PKCS12)) {
            {
                // The request points into the reply's blob, which the
                // connection data owns and wipes when it is released.
                CAutoLock guard(m_ConnectLock);
                mo_LocalRequest->m_pPKCS12 = mo_ConnectIfcData.getResponseBlob();
                mo_LocalRequest->m_PKCS12Length = mo_ConnectIfcData.getResponseBlobSize();
            }
            // The import is the whole outcome of this reply: a client
            // certificate the handshake asked for must not be looked for
            // again, which would drop the certificate just imported.
            return processCertImport(false);
        } else {
            CAPPLOG_DEBUG(DBG_Error, "Unexpected PKCS12 Cert received.");
            result = false;
        }
        break;
    case ContentType_XML: {
        {
            CAutoLock guard(m_ConnectLock);
            mo_AggAuth.m_strInUseFlag = mo_ConnectIfcData.getAggAuthFlag();
        }
        if (mo_ConnectIfcData.getResponseString().empty()) {
            result = true;
            break;
        }
        const SecureString<std::string> response(mo_ConnectIfcData.getResponseString());
        bool certRequested = false;
        bool mcaRequested = false;
        result = processResponseStringFromSG(response, prompt, aggAuthResp, certRequested, mcaRequested);
        if (!result) {
            if (mo_ConnectIfcData.getResponseType() == ConnectIfcData::Response_Connected &&
                mo_ConnectIfcData.isCertAuthTimedOut()) {
                mo_ClientIfc.notice("Connection attempt timed out. Please try again.", MsgType_Warn, false, false,
                                    false, false);
            } else {
                errorNotice(kAttemptFailed, true, std::string());
            }
            CAPPLOG_DEBUG(DBG_Error, "ConnectMgr::processResponseStringFromSG failed");
            errorText = mo_ClientIfc.getCurrentNetEnvState() == NES_CAPTIVE_PORTAL_DETECTED
                            ? mo_ClientIfc.getCaptivePortalDetectedMsg()
                            : std::string(kAttemptFailed);
        } else if (mb_LastReplyWasHello) {
            // The init the "hello" asks for goes out as the next exchange,
            // once per attempt: a gateway that keeps saying hello ends it.
            if (mb_HelloAnswered) {
                CAPPLOG_DEBUG(DBG_Error, "A second hello from the secure gateway in one attempt");
                me_NotifyAgentOfConnectFailure = NOTIFY_AGENT_FAILED;
                errorNotice(kAttemptFailed, true, std::string());
                errorText = kAttemptFailed;
                result = false;
            } else {
                mb_HelloAnswered = true;
                mo_ConnectIfcData.setAggAuthRequest(aggAuthResp);
                mo_ConnectIfcData.setAutomaticReconnect(true);
            }
        }
        SecureString<std::string>::Reset(aggAuthResp);
        break;
    }
    default:
        result = true;
        break;
    }
    (void)responseAtEntry;

    // ---- phase 2, fall-back to version 1 of the request
    if (mo_ConnectIfcData.getResponseType() == ConnectIfcData::Response_Connected &&
        prompt.getAuthenticationError() == 98 && mo_AggAuth.GetAggAuthVersion() != AGGAUTH_VERSION_1) {
        std::string groupSelect;
        std::string groupAccess;
        getGroupInfo(groupSelect, groupAccess, true);
        mo_AggAuth.SetInitXMLParameters(groupSelect, groupAccess);
        CAPPLOG_DEBUG(DBG_Warning, "Encountered ServerRequestParseError, Fall back to using AggAuth version 1");
        mo_AggAuth.SetAggAuthVersion(AGGAUTH_VERSION_1);
        mo_ConnectIfcData.setAggAuthRequest(mo_AggAuth.CreateInitXMLusingCachedAggAuthVersion());
        mo_ConnectIfcData.setAutomaticReconnect(true);
        return true;
    }

    // ---- phase 3, single sign-on error suppression
    bool suppressionSetHere = false;
    if (isLastConnectType(LEGACY_SINGLESIGNON) && !mo_ClientIfc.isOperatingMode(ErrorSuppressed)) {
        mo_ClientIfc.setOperatingMode(ErrorSuppressed);
        suppressionSetHere = true;
    }
    const bool legacySso = isLastConnectType(LEGACY_SINGLESIGNON);

    // ---- phase 4, classification by response type
    const ConnectIfcData::ResponseType type = mo_ConnectIfcData.getResponseType();
    if (content != ContentType_XML && content != ContentType_PKCS12 &&
        mo_ConnectIfcData.getLastErrorCode() != CTRANSPORT_ERROR_EMPTY_REPLY &&
        type != ConnectIfcData::Response_RequestClientCertPin) {
        errorNotice(kAttemptFailed, true, std::string());
        // The reply may carry a session token or a password form: masked.
        CAPPLOG_DEBUG(DBG_Error, "Content type (%s) received.\nResponse type (%s) from %s:\n%s",
                      ConnectIfcData::GetContentTypeString(content), ConnectIfcData::GetResponseTypeString(type),
                      mo_ConnectIfcData.getHost().c_str(),
                      AggAuth::Mask(mo_ConnectIfcData.getResponseString()).c_str());
        result = false;
    }
    bool goToCertRequest = false;
    if (type == ConnectIfcData::Response_RLMFailed) {
        me_NotifyAgentOfConnectFailure = NOTIFY_AGENT_FAILED;
        mo_ClientIfc.notice(logAndRetreiveRLMOrKelpwatchErrorText(), MsgType_Error, true, false, false, false);
        postureFailed = true;
        result = false;
    } else if (type == ConnectIfcData::Response_ServerCertError ||
               type == ConnectIfcData::Response_CaptivePortalDetected) {
        me_NotifyAgentOfConnectFailure = NOTIFY_AGENT_FAILED;
        errorText = mo_ConnectIfcData.getLastError();
        result = false;
    } else if (type == ConnectIfcData::Response_ServerCertRejected) {
        me_NotifyAgentOfConnectFailure = NOTIFY_AGENT_CANCELED;
        result = false;
    } else if (isUnreachableFamily(type)) {
        const bool proxyInUse =
            mo_ConnectIfcData.hasProxy() && mo_ConnectIfcData.getProxy()->getProxyType() != NoProxy;
        if (legacySso) {
            result = false;
        } else if (!proxyInUse && type == ConnectIfcData::Response_HostUnreachable &&
                   mo_ConnectIfcData.UsePrimaryHostAddr() && !mo_ConnectIfcData.getSecondaryHostAddr().isZero()) {
            CAPPLOG_DEBUG(DBG_Warning, "Connection to primary address %s has failed, will try the secondary address %s",
                          mo_ConnectIfcData.getPrimaryHostAddr().getIPAddrStr(),
                          mo_ConnectIfcData.getSecondaryHostAddr().getIPAddrStr());
            mo_ConnectIfcData.SetUsePrimaryHostAddr(false);
            m_bUsePrimaryHostAddr = false;
            mo_ConnectIfcData.setAutomaticReconnect(true);
            result = true;
        } else {
            bool backupLeft = false;
            {
                CAutoLock guard(m_ConnectLock);
                backupLeft = !msl_BackupHostList.empty();
            }
            if (type != ConnectIfcData::Response_NoNetworkConnectivity && backupLeft) {
                const std::string backup = getNextBackupServer();
                showBackupServerAttemptMsg(mo_ConnectIfcData.getHost(), backup);
                mo_ConnectIfcData.setHost(backup);
                setConnectHostCurrent(backup);
                mo_ConnectIfcData.SetUsePrimaryHostAddr(true);
                m_bUsePrimaryHostAddr = true;
                mo_ConnectIfcData.clearProxy();
                mo_AggAuth.SetInitXMLParameters(std::string(), mo_ConnectIfcData.getURL());
                mo_AggAuth.SetAggAuthVersion(AGGAUTH_VERSION_2);
                mo_ConnectIfcData.setAggAuthRequest(mo_AggAuth.CreateInitXMLusingCachedAggAuthVersion());
                mo_ConnectIfcData.setAutomaticReconnect(true);
                result = true;
            } else {
                me_NotifyAgentOfConnectFailure = NOTIFY_AGENT_FAILED;
                MsgWithArg unable("Unable to contact %1$s.");
                unable.addArgument(mo_ConnectIfcData.getHost());
                mo_ClientIfc.notice(unable, MsgType_Warn, false, false, false, false);
                CAPPLOG_DEBUG(DBG_Error, "Unable to contact %s\n%s", mo_ConnectIfcData.getHost().c_str(),
                              AggAuth::Mask(mo_ConnectIfcData.getResponseString()).c_str());
                errorText = mo_ConnectIfcData.getLastError();
                result = false;
            }
        }
    } else if (type == ConnectIfcData::Response_Failed || type == ConnectIfcData::Response_SslSignHashError) {
        const long lastCode = mo_ConnectIfcData.getLastErrorCode();
        CAPPLOG_DEBUG(DBG_Error, "Last error 0x%08lx: %s", static_cast<unsigned long>(lastCode),
                      mo_ConnectIfcData.getLastError().c_str());
        if (legacySso) {
            result = false;
        } else if (mo_ConnectIfcData.hasClientAuthCert()) {
            mo_ConnectIfcData.clearClientAuthCert();
            mo_ConnectIfcData.setAutomaticReconnect(true);
            goToCertRequest = true;
            result = true;
        } else if (lastCode == CONNECTIFC_ERROR_CAPTIVE_PORTAL_REDIRECT) {
            errorText = mo_ClientIfc.getCurrentNetEnvState() == NES_CAPTIVE_PORTAL_DETECTED
                            ? mo_ClientIfc.getCaptivePortalDetectedMsg()
                            : std::string(kAttemptFailed);
            me_NotifyAgentOfConnectFailure = NOTIFY_AGENT_FAILED;
            result = false;
        } else if (lastCode == CTRANSPORT_ERROR_EMPTY_REPLY) {
            mo_ConnectIfcData.setAutomaticReconnect(true);
            result = true;
        } else {
            errorText = mo_ConnectIfcData.getLastError().empty() ? std::string(kAttemptFailed)
                                                                 : mo_ConnectIfcData.getLastError();
            me_NotifyAgentOfConnectFailure = NOTIFY_AGENT_FAILED;
            result = false;
        }
    } else if (type == ConnectIfcData::Response_RequestProxyAuth) {
        if (mo_ConnectIfcData.hasProxy()) {
            mo_ClientIfc.setProxyAuthPrompts(mo_ConnectIfcData.getProxy(), mo_ConnectIfcData.getLastError());
        } else {
            CAPPLOG_DEBUG(DBG_Error, "Proxy Authentication signaled with no Proxy object set.");
            errorText = "Programming Error: Proxy Authentication failed.";
        }
    }

    // ---- phase 5, outcome
    bool ended = false;
    if (legacySso && !result) {
        errorText = "Authentication status check failed, retrying...";
        CAutoLock guard(m_ConnectLock);
        startSsoPollTimer();
    }
    if (!errorText.empty()) {
        showConnectError(errorText, false, true);
        bannerAccepted = true;
    } else if (mo_ConnectIfcData.hasAuthCookie()) {
        result = startGrantedSession(suppressionSetHere);
        ended = true;
    } else {
        const ConnectIfcData::ResponseType outcomeType =
            goToCertRequest ? ConnectIfcData::Response_RequestClientCert : mo_ConnectIfcData.getResponseType();
        switch (outcomeType) {
        case ConnectIfcData::Response_RequestClientCertPin:
            if (mo_ClientIfc.isOperatingMode(Management)) {
                CAPPLOG_DEBUG(DBG_Informational,
                              "Management tunnel connection, skip certificate requiring password prompt");
                mo_ConnectIfcData.clearClientAuthCert();
                mo_ConnectIfcData.setAutomaticReconnect(true);
            } else {
                promptForCertPassword();
                mo_ConnectIfcData.setAutomaticReconnect(false);
            }
            result = true;
            ended = true;
            break;
        case ConnectIfcData::Response_RequestClientCert:
            getCertForSslProtocol(prompt);
            break;
        case ConnectIfcData::Response_RequestMultiClientCert:
            if (mo_ConnectIfcData.hasClientAuthCert() && mo_ConnectIfcData.getClientAuthCertAccepted()) {
                bool secondFound = mo_ConnectIfcData.hasAggAuthClientCert() &&
                                   mo_ConnectIfcData.getMultipleClientAuthCertsAccepted();
                if (!secondFound) {
                    mo_ConnectIfcData.clearAggAuthClientCert();
                    secondFound = getNextAggAuthClientCert() != nullptr;
                }
                if (secondFound) {
                    CAPPLOG_DEBUG(DBG_Informational, "[MCA] Second certificate for Multiple Certificate "
                                                     "Authentication found - now sending 2nd certificate to secure "
                                                     "gateway.");
                    mo_ConnectIfcData.setAutomaticReconnect(false);
                    userResponse(mo_ClientIfc.isUsingEventModel());
                } else {
                    CAPPLOG_DEBUG(DBG_Informational, "[MCA] No more users certificates found.  Multiple "
                                                     "Certificate Authentication has failed.");
                    mo_ConnectIfcData.clearMultiClientCertRequestInfo();
                    certAuthHasFailed(prompt);
                }
            } else {
                getCertForSslProtocol(prompt);
            }
            break;
        case ConnectIfcData::Response_Connected:
            if (mo_ConnectIfcData.isCertAuthTimedOut()) {
                resetConnection(true);
                result = false;
                ended = true;
            } else if (displayGetCertFromExpirationThreshold() || mo_ConnectIfcData.hasClientAuthCertFailed()) {
                updateConnectPromptForManualSCEP(mo_ClientIfc.getDefaultHostName(), prompt);
            }
            break;
        case ConnectIfcData::Response_SsoAuthPending: {
            CAutoLock guard(m_ConnectLock);
            startSsoPollTimer();
            result = true;
            break;
        }
        case ConnectIfcData::Response_XmlParseFailure:
            mo_ClientIfc.notice("Error processing data received from secure gateway.", MsgType_Error, false, false,
                                false, false);
            result = false;
            ended = true;
            break;
        default:
            break;
        }
    }

    // ---- phase 6, posture and prompts; nothing while a repeat is prepared
    if (!ended && !mo_ConnectIfcData.isAutomaticReconnect()) {
        const bool postureDue = !mo_ConnectIfcData.isRLMTokenVerified() && !mo_ConnectIfcData.hasRLMEventFired() &&
                                !mo_ConnectIfcData.getUseRlmApi() && mo_ConnectIfcData.hasRLMData() &&
                                !mo_ConnectIfcData.getProcessedRLMData() &&
                                mo_ConnectIfcData.getResponseType() != ConnectIfcData::Response_RLMFailed;
        if (postureDue) {
            ProxyIfc* proxy = mo_ConnectIfcData.getProxy();
            if (proxy != nullptr && !proxy->getProxyUser().empty()) {
                errorNotice("Posture assessment with authenticating proxy is not implemented.", false,
                            std::string());
                result = false;
            } else if (processRLMData()) {
                mo_ConnectIfcData.setProcessedRLMData();
                mo_ConnectIfcData.setAutomaticReconnect(true);
            } else {
                CAPPLOG_DEBUG(DBG_Error, "Kelpwatch Processing Failed");
                mo_ConnectIfcData.clearUseRlmApi();
                result = false;
            }
        } else if (!postureFailed) {
            if (mo_SDIMgr != nullptr && mo_SDIMgr->isAutomaticResponse()) {
                sendResponse(prompt, true);
            } else if (prompt.countPromptEntry() != 0 || prompt.hasAuthenticationError()) {
                promptToUser(prompt, result);
            } else {
                result = result && bannerAccepted;
                if (prompt.getConnectPromptType() == LEGACY_SINGLESIGNON) {
                    mo_ClientIfc.notice(prompt.getMessage(), MsgType_Info, false, false, false, false);
                    mo_ConnectIfcData.setVerifyRLMTokenOnly();
                    sendResponse(prompt, false);
                    result = true;
                }
            }
        }
    }

    // ---- phase 7
    if (suppressionSetHere) {
        mo_ClientIfc.unsetOperatingMode(ErrorSuppressed);
    }
    return result;
}

void ConnectMgr::promptToUser(ConnectPromptInfo& prompt, bool& result)
{
    if (mo_ClientIfc.isOperatingMode(AlwaysOnVpn)) {
        mo_ClientIfc.insertStateToConnectPrompt(prompt);
    }
    const int error = prompt.getAuthenticationError();
    const auto statusRule = [&]() {
        if (!result) {
            prompt.setConnectPromptType(STATUS);
        }
    };
    if (prompt.hasAuthenticationError()) {
        if (error == 91) {
            mo_ClientIfc.setLastVpnError(VPNError_Connection_InvalidGroupURL);
            statusRule();
        } else if (error == 9 || error == 112) {
            prompt.setConnectPromptType(STATUS);
            result = false;
        } else if (isLastConnectType(SINGLESIGNON)) {
            std::string message = prompt.getAuthenticationErrorMessage();
            if (message.empty()) {
                message = "Authentication failed due to unexpected error.";
                errorNotice(message, false, std::string());
            } else if (prompt.countPromptEntry() == 0) {
                errorNotice(message, false, std::string());
            }
            if (!hasGroupChoice(prompt)) {
                result = false;
            }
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
            if (only->getPromptName() == PromptEntry::Password || hasGroupChoice(prompt)) {
                statusRule();
            } else if (mo_ClientIfc.isOperatingMode(AlwaysOnVpn) || !prompt.hasEnrollmentCA()) {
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
    } else if (prompt.getConnectPromptType() == SINGLESIGNON &&
               (mo_ClientIfc.isOperatingMode(StartBeforeLogon) || mo_ClientIfc.isOperatingMode(CLI))) {
        const bool sbl = mo_ClientIfc.isOperatingMode(StartBeforeLogon);
        const std::string message = sbl
                                        ? "The requested authentication type is not supported during Start Before Logon."
                                        : "The requested authentication type is not supported in Glimmerway CLI.";
        errorNotice(message, false, std::string());
        if (!hasGroupChoice(prompt)) {
            prompt.setConnectPromptType(STATUS);
            result = false;
        }
        prompt.removeMatchingPromptEntry(Prompt_SSO);
        prompt.setMessage(message);
        prompt.setAuthenticationErrorMessage(message);
        prompt.setAuthenticationError(sbl ? 1002 : 1003);
        prompt.setResponseError(UserResponseError_None);
    }
    mo_ConnectIfcData.setUserPromptDisplayed();
    mo_ClientIfc.setUserPrompt(prompt);
}

// The gateway's replies as the manager reads them: the XML parse, the
// errors a form carries become notices, and the IPsec variant, which reads
// the documents the agent relays and answers them through the agent. The
// SSL reading itself is the connect sequence's.
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrData.h"

#include <boost/property_tree/ptree.hpp>
#include <sstream>

#include "Api/ClientCertChoice.h"
#include "Api/ClientHub.h"
#include "Api/ConnectIfc.h"
#include "Api/SDIMgr.h"
#include "Api/SslConnectSequence.h"
#include "Api/SsoBrowserLogin.h"
#include "Api/UserPreferences.h"
#include "JsonPropertyTree.h"
#include "Api/xml/ReplyBounds.h"
#include "Api/xml/XmlIfcMgr.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Xml/XmlParser.h"
#include "errors/CONNECTMGRErrors.h"

namespace {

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

// A relayed reply that could not be read: what the user is told. True when
// the reason ends the IPsec connection (the posture scan cannot run).
bool reportUnreadIkev2Reply(ConnectMgr& mgr, ClientHub& ui, ConnectIfcData::ResponseType type)
{
    CAPPLOG_ERROR_RC("ConnectMgr::processResponseStringFromSG", CONNECTMGR_ERROR_UNABLE_TO_PROCESS_AGGAUTH);
    if (type == ConnectIfcData::Response_HttpNotAllowed) {
        CAPPLOG_DEBUG(DBG_Error, "HTTPS access to the gateway is not allowed due to gateway policy; the client "
                                 "services port is disabled.  RLM cannot run.");
        ui.notice("A VPN connection is not allowed due to administrative policy.  HTTPS access to the "
                  "secure gateway is not allowed during IPsec connections.  This prevents file "
                  "downloads and does not allow Tavik Kelpwatch to run.",
                  MsgType_Error, true, false, false, false);
        CAPPLOG_DEBUG(DBG_Error, "%s", mgr.logAndRetreiveRLMOrKelpwatchErrorText().c_str());
        return true;
    }
    if (type == ConnectIfcData::Response_CSPortCertNotTrusted) {
        CAPPLOG_DEBUG(DBG_Error,
                      "HTTPS access to the gateway is not allowed because the server certificate is not trusted.");
        return true;
    }
    if (type == ConnectIfcData::Response_RLMFailed) {
        ui.notice(mgr.logAndRetreiveRLMOrKelpwatchErrorText(), MsgType_Error, true, false, false, false);
        return true;
    }
    return false;
}

// The granted session's banner: a banner refused, or one that could not be
// shown, makes the answer a logout. The automatic preferences are kept
// unless the banner was refused.
void confirmIkev2Session(ConnectMgr& mgr, ClientHub& ui, AggAuth& aggAuth, const std::string& banner,
                         AggAuthDocument& rtstrAggAuthResp, bool& rbBannerAccepted)
{
    if (mgr.isLastConnectType(LEGACY_SINGLESIGNON)) {
        ui.setWMHint(CLOSECREDENTIALPOPUP, REASONUNKNOWN);
    }
    // Written from the file in force when the answer is known: the banner's
    // wait may span a reload.
    const auto keepAutomaticPreferences = [&mgr] {
        mgr.changeUserPreferences([](UserPreferences& user) { user.storeAutomaticPreferences(); });
    };
    if (banner.empty()) {
        keepAutomaticPreferences();
        return;
    }
    ui.notice("Please respond to banner.", MsgType_Info, false, false, false, false);
    ui.setBanner(banner);
    const long status = mgr.waitForUserResponse();
    if (status != 0) {
        CAPPLOG_ERROR_RC("ConnectMgr::bannerRequest", status);
        rbBannerAccepted = false;
        rtstrAggAuthResp = aggAuth.CreateLogoutXML("Failed to display the post-authentication banner.");
    } else if (!ui.getUserResponse()) {
        rbBannerAccepted = false;
        rtstrAggAuthResp = aggAuth.CreateLogoutXML("User rejected the post-authentication banner.");
    } else {
        rbBannerAccepted = true;
        keepAutomaticPreferences();
    }
}

// The prompt of a relayed reply made ready to show; true when the
// authentication is to be cancelled once it is shown.
bool prepareIkev2Prompt(ConnectMgr& mgr, ClientHub& ui, ConnectPromptInfo& prompt)
{
    bool cancel = false;
    const int error = prompt.getAuthenticationError();
    if (error == 9 || error == 112) {
        prompt.setConnectPromptType(STATUS);
        cancel = true;
    } else if (error == 86) {
        mgr.updateConnectPromptForManualSCEP(ui.getDefaultHostName(), prompt);
    } else if (mgr.isLastConnectType(SINGLESIGNON) || error == 108) {
        if (!offersGroupChoice(prompt)) {
            prompt.setConnectPromptType(STATUS);
        }
        if (mgr.isLastConnectType(SINGLESIGNON)) {
            prompt.removeMatchingPromptEntry(Prompt_SSO);
        }
    }
    if (prompt.getConnectPromptType() == LEGACY_SINGLESIGNON) {
        prompt.setAutoSubmit(true);
    }
    return cancel;
}

}  // namespace

long ConnectMgr::processXml(XmlIfcMgr& xmlIfcMgr, const std::string& xml)
{
    // A plain form is held to the bounds of an aggregate-auth reply: its
    // size here; its attributes, with the markup scan, inside the parser
    // (one scan, whose refusal comes back through the receiver); the rest
    // as the flat list is built.
    if (xml.size() > ReplyBounds::kMaxReplyBytes) {
        CAPPLOG_RC(DBG_Error, "ConnectMgr::processXml", AGGAUTH_ERROR_FAILED_TO_PARSE_XML,
                   "Unable to process response from Gateway. Refused: %s.", "the reply is too large");
        return AGGAUTH_ERROR_FAILED_TO_PARSE_XML;
    }
    XmlParser parser(&xmlIfcMgr);
    long status = parser.parseXml(xml, false);
    if (status != 0 && xmlIfcMgr.boundsRefusal() == nullptr) {
        CAPPLOG_RC(DBG_Error, "XmlParser::parseXml", status, "Unable to process response from Gateway.\n%s",
                   AggAuth::MaskExcerpt(xml).c_str());
    } else if (const char* refusal = xmlIfcMgr.boundsRefusal()) {
        status = AGGAUTH_ERROR_FAILED_TO_PARSE_XML;
        CAPPLOG_RC(DBG_Error, "ConnectMgr::processXml", status, "Unable to process response from Gateway. Refused: %s.",
                   refusal);
    }
    return status;
}

bool ConnectMgr::processResponseStringFromSG(const std::string& strResponse, ConnectPromptInfo& connectPromptInfo,
                                             AggAuthDocument& rtstrAggAuthResp, bool& rbCertRequested,
                                             bool& rbMCACertRequested)
{
    return d->mo_SslSequence->ReadReplyBody(strResponse, connectPromptInfo, rtstrAggAuthResp, rbCertRequested,
                                         rbMCACertRequested);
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
        if (d->mo_CertChoice->candidates().empty()) {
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

long ConnectMgr::processResponseStringFromSGIkev2(const std::string& strResponse, AggAuthDocument& rtstrAggAuthResp,
                                                  bool& rbCertRequested, bool& rbBannerAccepted,
                                                  bool& rbMCACertRequested)
{
    ConnectPromptInfo prompt{std::string()};
    if (!processResponseStringFromSG(strResponse, prompt, rtstrAggAuthResp, rbCertRequested, rbMCACertRequested)) {
        if (reportUnreadIkev2Reply(*this, mo_ClientIfc, connectionData().getResponseType()) &&
            d->m_eConnectionType == CONNTYPE_IPSEC) {
            d->m_eIPsecState = IPSEC_STATE_DISCONNECTED;
            mo_AgentIfc.disconnect();
            d->m_eConnectionType = CONNTYPE_NONE;
        }
        return CONNECTMGR_ERROR_UNABLE_TO_PROCESS_AGGAUTH;
    }
    if (!aggAuth().getSessionToken().empty()) {
        confirmIkev2Session(*this, mo_ClientIfc, aggAuth(), banner(), rtstrAggAuthResp, rbBannerAccepted);
        return 0;
    }
    if (d->mo_SDIMgr != nullptr && d->mo_SDIMgr->isAutomaticResponse()) {
        sendResponse(prompt, true);
        return 0;
    }

    bool cancel = false;
    bool otherGroup = false;
    bool show = true;
    const auto showError = [this](const std::string& message) { errorNotice(message, false, std::string()); };
    if (SsoBrowserLogin::refuseUnservablePrompt(prompt, mo_ClientIfc, showError, otherGroup)) {
        if (otherGroup) {
            cleanupSsoData();
        } else {
            cancel = true;
        }
    } else if (prompt.countPromptEntry() != 0 || prompt.hasAuthenticationError()) {
        cancel = prepareIkev2Prompt(*this, mo_ClientIfc, prompt);
    } else {
        show = false;
        if (prompt.getConnectPromptType() == LEGACY_SINGLESIGNON) {
            mo_ClientIfc.notice(prompt.getMessage(), MsgType_Info, false, false, false, false);
            connectionData().setVerifyRLMTokenOnly();
            sendResponse(prompt, false);
        } else if (connectionData().getResponseType() == ConnectIfcData::Response_SsoAuthPending) {
            CAutoLock guard(d->m_ConnectLock);
            d->mo_Sso->startPollTimer();
        }
    }
    if (show) {
        connectionData().setUserPromptDisplayed();
        mo_ClientIfc.setUserPrompt(prompt);
    }
    if (cancel) {
        cancelRefusedIkev2Prompt(*this);
    }
    return 0;
}

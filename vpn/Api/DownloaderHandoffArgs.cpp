// The answer to the downloader's request for the session's arguments
// (messages 25 and 38, relayed by the agent): one downloader-arguments
// message with the session, the gateway's addresses, the tunnel state, the
// proxy and the client certificates, in that order. The values travel in
// clear, as the downloader reads them. They were read on the manager's
// thread into a Session (DownloaderHandoff.cpp); this side never sees the
// manager itself.
#include "Api/DownloaderHandoff.h"

#include <initializer_list>

#include "Api/AgentIfc.h"
#include "Api/UrlForLog.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Proxy/ProxyIfc.h"
#include "Common/TLV/CCertificateInfoTlv.h"
#include "Common/TLV/CDnldrArgsTlv.h"
#include "Common/TLV/CIpcMessage.h"
#include "Common/Utility/CConfigCookie.h"
#include "errors/CONNECTMGRErrors.h"
#include "errors/TLVErrors.h"

namespace {

// One text attribute; a failure is logged against the setter's name.
long setText(CDnldrArgsTlv& args, long (CDnldrArgsTlv::*setter)(const std::string&), const std::string& value,
             const char* pszSetter)
{
    const long status = (args.*setter)(value);
    if (status != 0) {
        CAPPLOG_ERROR_RC(pszSetter, status);
    }
    return status;
}

// The value is the caller's, which outlives the call: no copy of a token.
struct TextAttribute {
    long (CDnldrArgsTlv::*setter)(const std::string&);
    const std::string& value;
    const char* pszSetter;
};

// The attributes in their order, up to the first that fails.
long setTexts(CDnldrArgsTlv& args, std::initializer_list<TextAttribute> attributes)
{
    for (const TextAttribute& attribute : attributes) {
        const long status = setText(args, attribute.setter, attribute.value, attribute.pszSetter);
        if (status != 0) {
            return status;
        }
    }
    return 0;
}

// Each of the three session branches sets one mode: OPERATING_MODE_AGGAUTH for AggAuth,
// OPERATING_MODE_NO_AGGAUTH for both SSL and IPsec. An attribute that failed earlier in the branch
// keeps this from being called.
long setMode(CDnldrArgsTlv& args, DnldrOperatingMode mode)
{
    const long status = args.SetOperatingMode(mode);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CDnldrArgsTlv::SetOperatingMode", status);
    }
    return status;
}

// The description, or the status it could not be had with; then the
// attribute.
long setCertificate(CDnldrArgsTlv& args, long (CDnldrArgsTlv::*setter)(const CCertificateInfoTlv&),
                    const std::unique_ptr<CCertificateInfoTlv>& info, long describeStatus, const char* pszSetter)
{
    // Tested before info is touched, so a failed description is reported with its own status and
    // the setter never runs. The caller must pass a non-null info, as addCertificates does by
    // testing the pointer first.
    if (describeStatus != 0) {
        CAPPLOG_ERROR_RC("CertObj::GetCertificateInfo", describeStatus);
        return describeStatus;
    }
    const long status = (args.*setter)(*info);
    if (status != 0) {
        CAPPLOG_ERROR_RC(pszSetter, status);
    }
    return status;
}

}  // namespace

// Nothing is sent until every part has been filled in: a failure in the constructor, in fillArgs
// or in the conversion returns first, so the agent never gets a half-built answer. The request
// itself only supplies the id for the log.
long DownloaderHandoff::answerArgsRequest(CIpcMessage& message)
{
    CAPPLOG_DEBUG(DBG_Informational, "Answering the downloader's arguments request (id %u)",
                  static_cast<unsigned>(message.GetMessageId()));
    long status = 0;
    // The constructor reports failure through status, so it has to be checked before args is used.
    CDnldrArgsTlv args(status);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CDnldrArgsTlv::CDnldrArgsTlv", status);
        return status;
    }
    status = fillArgs(args);
    if (status != 0) {
        return status;
    }
    CIpcMessage* answer = nullptr;
    status = args.getIpcMessage(answer);
    // A null answer counts as a failure even with status 0: it becomes
    // CONNECTMGR_ERROR_NULL_POINTER, since returning the 0 would tell the caller that an answer
    // went out. A status other than 0 is kept as it is.
    if (status != 0 || answer == nullptr) {
        status = status != 0 ? status : CONNECTMGR_ERROR_NULL_POINTER;
        CAPPLOG_ERROR_RC("CIPCTLV::getIpcMessage", status);
        return status;
    }
    status = m_AgentIfc.SendIpcMessageToAgent(*answer);
    // The answer is a raw pointer that has to be given back by this call. Doing so before the send
    // status is looked at covers both outcomes with one line.
    answer->destroyIpcMessage();
    if (status != 0) {
        CAPPLOG_ERROR_RC("AgentIfc::sendIpcMessageToAgent", status);
    }
    return status;
}

// Runs the parts one after another, each only while status is still 0, so the first failure is the
// one returned and later parts are not tried. The friendly host name closes the message, after the
// certificates.
long DownloaderHandoff::fillArgs(CDnldrArgsTlv& args)
{
    // Held while the message is built: the copy goes only when the
    // downloader's wait is over.
    std::lock_guard<std::mutex> guard(m_Lock);
    // Declared out here, not inside the if, because session below may refer to it until the
    // function returns. A session read now is not kept in m_Session, so it is gone after this
    // answer. readSession runs with m_Lock held and must not take it again, as a std::mutex is not
    // recursive.
    std::unique_ptr<Session> readNow;
    if (m_Session == nullptr) {
        readNow = readSession();
    }
    const Session& session = m_Session != nullptr ? *m_Session : *readNow;
    long status = addSessionPart(args, session);
    if (status == 0) {
        status = addGatewayAndState(args, session);
    }
    if (status == 0) {
        status = addProxy(args, session);
    }
    if (status == 0) {
        status = addCertificates(args, session);
    }
    if (status == 0) {
        status = setText(args, &CDnldrArgsTlv::SetSGFriendlyHostName, session.connectHost,
                         "CDnldrArgsTlv::SetSGFriendlyHostName");
    }
    return status;
}

// Chooses the attributes by the kind of session. None, or a value outside the enum, leaves the
// switch and ends in CONNECTMGR_ERROR_UNEXPECTED, which stops fillArgs before anything else is
// added.
long DownloaderHandoff::addSessionPart(CDnldrArgsTlv& args, const Session& session)
{
    switch (session.kind) {
    case Session::AggAuth:
        return addAggAuthSession(args, session);
    case Session::Ssl:
        return addSslSession(args, session);
    case Session::Ipsec:
        return addIpsecSession(args, session);
    case Session::None:
        break;
    }
    CAPPLOG_DEBUG(DBG_Error, "No downloader arguments for connection type %d", session.connectionType);
    return CONNECTMGR_ERROR_UNEXPECTED;
}

long DownloaderHandoff::addAggAuthSession(CDnldrArgsTlv& args, const Session& session)
{
    long status = setTexts(args, {
        {&CDnldrArgsTlv::SetConfigXml, session.configXml, "CDnldrArgsTlv::SetConfigXml"},
        {&CDnldrArgsTlv::SetSessionToken, session.aggSessionToken, "CDnldrArgsTlv::SetSessionToken"},
        {&CDnldrArgsTlv::SetSessionID, session.aggSessionId, "CDnldrArgsTlv::SetSessionID"},
    });
    if (status == 0) {
        // This status was stored along with the session when the URL was read. If it is not 0, it
        // becomes the result of the whole request and the URL is not set.
        if (session.aggGatewayUrlStatus != 0) {
            status = session.aggGatewayUrlStatus;
            CAPPLOG_ERROR_RC("ConnectMgr::getConnectIfc", status);
        } else {
            status = setText(args, &CDnldrArgsTlv::SetGatewayURL, session.aggGatewayUrl,
                             "CDnldrArgsTlv::SetGatewayURL");
        }
    }
    if (status == 0) {
        status = setMode(args, OPERATING_MODE_AGGAUTH);
    }
    // The logout URL is optional: it is added only when it is not empty and the browser mode is
    // exactly "external", compared with case. Otherwise status stays 0 and the profile name still
    // follows. The log gets the form made by UrlForLog, the attribute the full value.
    if (status == 0 && !session.ssoLogoutUrl.empty() && session.ssoBrowserMode == "external") {
        CAPPLOG_VERBOSE(CLC_VPN_SAML, CUST_LOG_LEVEL_1, "set external logout url into dnldrArgsTlv %s",
                        UrlForLog(session.ssoLogoutUrl).c_str());
        status = setText(args, &CDnldrArgsTlv::SetExternalSSOLogoutUrl, session.ssoLogoutUrl,
                         "CDnldrArgsTlv::SetExternalSSOLogoutUrl");
    }
    if (status == 0) {
        status = setText(args, &CDnldrArgsTlv::SetAlternativeProfileName, session.defaultProfileName,
                         "CDnldrArgsTlv::SetDefaulProfileName");
    }
    return status;
}

// Only the token and the gateway URL come straight from the session. The remaining texts are taken
// out of the config cookie, which must parse first; the mode is set once all of them are in.
long DownloaderHandoff::addSslSession(CDnldrArgsTlv& args, const Session& session)
{
    long status = setTexts(args, {
        {&CDnldrArgsTlv::SetSessionToken, session.authCookie, "CDnldrArgsTlv::SetSessionToken"},
        {&CDnldrArgsTlv::SetGatewayURL, session.url, "CDnldrArgsTlv::SetGatewayURL"},
    });
    if (status != 0) {
        return status;
    }
    CConfigCookie cookie;
    status = cookie.ParseConfigCookie(session.configCookie);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CConfigCookie::ParseConfigCookie", status);
        return status;
    }
    // Pairs each setter with the name of its cookie value, not with the value itself, so the loop
    // looks values up one at a time and stops at the first setter that fails. The row order is the
    // order of the attributes.
    const struct {
        long (CDnldrArgsTlv::*setter)(const std::string&);
        PXN_CFG_COOKIE_NAME name;
        const char* pszSetter;
    } cookieValues[] = {
        {&CDnldrArgsTlv::SetBaseURI, E_CFG_COOKIE_BASE_URI, "CDnldrArgsTlv::SetBaseURI"},
        {&CDnldrArgsTlv::SetServerCertHash, E_CFG_COOKIE_SERVER_CERT_HASH, "CDnldrArgsTlv::SetServerCertHash"},
        {&CDnldrArgsTlv::SetOptionalModules, E_CFG_COOKIE_MODULES, "CDnldrArgsTlv::SetOptionalModules"},
        {&CDnldrArgsTlv::SetProfileURI, E_CFG_COOKIE_PROFILES_URI, "CDnldrArgsTlv::SetProfileURI"},
        {&CDnldrArgsTlv::SetProfileHash, E_CFG_COOKIE_PROFILE_HASH, "CDnldrArgsTlv::SetProfileHash"},
        {&CDnldrArgsTlv::SetL10nURI, E_CFG_COOKIE_LOCALIZATION_URI, "CDnldrArgsTlv::SetL10nURI"},
    };
    for (const auto& value : cookieValues) {
        status = setText(args, value.setter, cookie.GetCfgCookieValue(value.name), value.pszSetter);
        if (status != 0) {
            return status;
        }
    }
    return setMode(args, OPERATING_MODE_NO_AGGAUTH);
}

// Here the profile's URI and hash come from the session's IKE fields, so no cookie is parsed. The
// base URI, server certificate hash, optional modules and localization URI that an SSL session
// sends are not set.
long DownloaderHandoff::addIpsecSession(CDnldrArgsTlv& args, const Session& session)
{
    const long status = setTexts(args, {
        {&CDnldrArgsTlv::SetSessionToken, session.ikeSessionToken, "CDnldrArgsTlv::SetSessionToken"},
        {&CDnldrArgsTlv::SetProfileURI, session.ikeProfileUri, "CDnldrArgsTlv::SetProfileURI"},
        {&CDnldrArgsTlv::SetProfileHash, session.ikeProfileHash, "CDnldrArgsTlv::SetProfileHash"},
        {&CDnldrArgsTlv::SetGatewayURL, session.url, "CDnldrArgsTlv::SetGatewayURL"},
    });
    return status != 0 ? status : setMode(args, OPERATING_MODE_NO_AGGAUTH);
}

// The addresses, then the agent's state as it is now: the downloader runs
// only while no tunnel is up.
long DownloaderHandoff::addGatewayAndState(CDnldrArgsTlv& args, const Session& session)
{
    long status = setText(args, &CDnldrArgsTlv::SetGatewayPrimaryIPAddress, session.primaryAddress,
                          "CDnldrArgsTlv::SetGatewayPrimaryIPAddress");
    if (status == 0) {
        status = setText(args, &CDnldrArgsTlv::SetGatewaySecondaryIPAddress, session.secondaryAddress,
                         "CDnldrArgsTlv::SetGatewaySecondaryIPAddress");
    }
    if (status != 0) {
        return status;
    }
    // Read once into a local, so the state that passes the check is the same one that is sent even
    // if the agent's state changes in between. Any state but the three listed ends the request.
    const STATE tunnelState = m_AgentIfc.getCurrentState();
    if (tunnelState != STATE_CONNECTING && tunnelState != STATE_DISCONNECTED && tunnelState != STATE_AUTHENTICATING) {
        CAPPLOG_DEBUG(DBG_Error, "Unexpected tunnel state");
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    status = args.SetTunnelState(tunnelState);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CDnldrArgsTlv::SetTunnelState", status);
        return status;
    }
    // Every status but 0 is a failure here, TLV_ERROR_NO_ATTRIBUTE included, unlike for the two
    // proxy setters in addProxy.
    status = args.SetConnectionType(static_cast<ConnectProtocolType>(session.protocolType));
    if (status != 0) {
        CAPPLOG_ERROR_RC("CDnldrArgsTlv::SetConnectionType", status);
    }
    return status;
}

long DownloaderHandoff::addProxy(CDnldrArgsTlv& args, const Session& session)
{
    CAPPLOG_DEBUG(DBG_Warning, "Determine proxy: %s", session.determineProxy ? "true" : "false");
    long status = args.SetDetermineProxy(session.determineProxy);
    // TLV_ERROR_NO_ATTRIBUTE is let through for this setter and for the proxy string, so the
    // answer goes on. Any other failure ends it.
    if (status != 0 && status != TLV_ERROR_NO_ATTRIBUTE) {
        CAPPLOG_ERROR_RC("CDnldrArgsTlv::SetDetermineProxy", status);
        return status;
    }
    status = args.SetProxyString(session.cachedProxyString);
    if (status != 0 && status != TLV_ERROR_NO_ATTRIBUTE) {
        CAPPLOG_ERROR_RC("CDnldrArgsTlv::SetStringProxy", status);
        return status;
    }
    // Without a proxy object nothing is transferred, which is not an error. With one, every
    // failure counts, TLV_ERROR_NO_ATTRIBUTE too.
    if (session.proxy != nullptr) {
        status = session.proxy->transferToDnldrArgsTlv(args);
        if (status != 0) {
            CAPPLOG_ERROR_RC("CDnldrArgsTlv::transferToDnldrArgsTlv", status);
            return status;
        }
    }
    // A plain 0, not status: with no proxy object, status may still hold the tolerated
    // TLV_ERROR_NO_ATTRIBUTE from SetProxyString, and returning that would make fillArgs stop
    // before the certificates.
    return 0;
}

// The two certificates are independent and both optional: a null pointer skips its certificate
// without looking at the stored status. When the pointer is set, a stored failure ends the
// request, so a bad client certificate also keeps the second one from being added.
long DownloaderHandoff::addCertificates(CDnldrArgsTlv& args, const Session& session)
{
    if (session.clientCert != nullptr) {
        const long status = setCertificate(args, &CDnldrArgsTlv::SetCertificateInfo, session.clientCert,
                                           session.clientCertStatus, "CDlndrArgsTlv::SetCertificateInfo");
        if (status != 0) {
            return status;
        }
    }
    if (session.aggAuthCert != nullptr) {
        return setCertificate(args, &CDnldrArgsTlv::SetAggAuthCertificateInfo, session.aggAuthCert,
                              session.aggAuthCertStatus, "CDlndrArgsTlv::SetAggAuthCertificateInfo");
    }
    return 0;
}

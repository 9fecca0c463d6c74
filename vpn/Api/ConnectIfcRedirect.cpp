// Following the gateway's redirects after a request of connect or send.
//
// A redirect is followed only where it cannot lead the conversation astray:
// a location in plain http is a captive portal, not the gateway; a move to
// another host needs the agent's consent (through the connection manager),
// starts that host afresh with its own init document and without the old
// host's cookies and certificate thumbprint, and is refused outright once the
// old host has handed out the session cookie. At most sm_maxRedirects hops.
#include "Api/ConnectIfc.h"

#include "Api/CTransport.h"
#include "Common/Base/CStringUtils.h"
#include "Common/IP/CHttpHeaderResponse.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Proxy/ProxyIfc.h"
#include "Common/Utility/URL.h"

namespace {

// The location to follow: the answer is a redirect with exactly one
// non-empty Location field.
bool redirectLocation(const CTransport& transport, std::string& rLocation)
{
    const CHttpHeaderResponse& response = transport.GetResponseHeader();
    if (!response.isRedirect()) {
        return false;
    }
    rLocation = response.getLocation();
    return !rLocation.empty();
}

}  // namespace

std::string ConnectIfc::OriginOf(const URL& url)
{
    const URL::URL_PROTOCOL scheme =
        url.getProtocol() == URL::URLPROTOCOL_HTTP ? URL::URLPROTOCOL_HTTP : URL::URLPROTOCOL_HTTPS;
    std::string port = url.getPort().empty() ? URL::sm_ptstrDefaultPort[scheme] : url.getPort();
    // "0443" is port 443.
    const size_t digits = port.find_first_not_of('0');
    port = digits == std::string::npos ? "0" : port.substr(digits);
    return CStringUtils::toLower(URL::MapProtocolToString(scheme) + url.getHost()) + ":" + port;
}

STATUSCODE ConnectIfc::handleRedirects(ConnectIfcData& rConnectIfcData)
{
    if (m_oTransport == nullptr) {
        CAPPLOG_ERROR_RC("ConnectIfc::handleRedirects", CONNECTIFC_ERROR_NOT_INITIALIZED);
        return CONNECTIFC_ERROR_NOT_INITIALIZED;
    }
    storeGroupURLCookie(rConnectIfcData);

    int hops = 0;
    std::string location;
    while (hops < sm_maxRedirects && redirectLocation(*m_oTransport, location)) {
        long status = 0;
        const URL current(status, m_oTransport->GetPeerURL());
        URL target = current;
        if (target.getHost().empty()) {
            CAPPLOG_DEBUG(DBG_Warning, "Received redirect with empty URL");
            return 0;
        }
        // A secure location never contains this text; a plain one is not
        // the gateway but something in between that wants a log-on. Schemes
        // are spelled in any case.
        if (CStringUtils::toLower(location).find("http://") != std::string::npos) {
            CAPPLOG_DEBUG(DBG_Warning, "Captive portal redirect: %s", URL::LoggableURL(location).c_str());
            return CONNECTIFC_ERROR_CAPTIVE_PORTAL_REDIRECT;
        }
        // A location that is no acceptable URL is a refused redirect, which
        // fails the exchange: the answer in hand is not the gateway's reply.
        status = target.setURL(location);
        if (status != 0) {
            CAPPLOG_RC(DBG_Error, "URL::setURL", status, "Refused redirect to: %s",
                       URL::LoggableURL(location).c_str());
            return status;
        }

        // A move is one to another origin: another host (names compare
        // without regard to case: GATEWAY.example is the same host), or
        // another port or scheme of the same host, which is another server
        // for the cookies and tokens of this one. The next hop goes by https.
        URL next = target;
        next.setProtocol(URL::URLPROTOCOL_HTTPS);
        const bool hostChanged = OriginOf(next) != OriginOf(current);
        if (hostChanged && hasCookie(COOKIE_TYPE_AUTH)) {
            CAPPLOG_RC(DBG_Error, "ConnectIfc::handleRedirects", CONNECTIFC_ERROR_HOST_CHANGED,
                       "Redirect to another host in an answer that set the session cookie: %s",
                       target.getHostFragment().c_str());
            return CONNECTIFC_ERROR_HOST_CHANGED;
        }
        // The new host is settled (and its init document made) before the
        // request of the next hop is formed from the connection record.
        if (hostChanged) {
            status = moveToHost(rConnectIfcData, target);
            if (status != 0) {
                return status;
            }
        }
        // A GET goes without a request text (no document or credentials in
        // a URL); a POST carries the aggregate-auth document.
        const bool useGet = !hostChanged || rConnectIfcData.hasRLMToken();
        status = changeHttpRequestType(rConnectIfcData, useGet);
        if (status != 0) {
            CAPPLOG_ERROR_RC("ConnectIfc::changeHttpRequestType", status);
            return status;
        }

        const std::string targetURL = target.getURL(URL::URLPROTOCOL_HTTPS);
        status = m_oTransport->SetPeerURL(targetURL, true);
        if (status != 0) {
            CAPPLOG_RC(DBG_Error, "CTransport::SetPeerURL", status, "Refused redirect to: %s",
                       URL::LoggableURL(targetURL).c_str());
            return status;
        }
        CAPPLOG_DEBUG(DBG_Informational, "Redirecting to: %s", URL::LoggableURL(targetURL).c_str());
        rConnectIfcData.setURL(targetURL);

        populatePlintHeader(rConnectIfcData.GetPlintPubKey(), rConnectIfcData.GetPlintDHPubKey());
        status = m_oTransport->SendRequest();
        if (status != 0) {
            CAPPLOG_ERROR_RC("CTransport::SendRequest", status);
            return status;
        }
        storeGroupURLCookie(rConnectIfcData);
        SetAggregateAuthFlag(rConnectIfcData, m_oTransport->GetResponseHeader());
        ++hops;
    }

    if (hops == sm_maxRedirects && redirectLocation(*m_oTransport, location)) {
        CAPPLOG_ERROR_RC("ConnectIfc::handleRedirects", CONNECTIFC_ERROR_HTTP_MAX_REDIRS_EXCEEDED);
        return CONNECTIFC_ERROR_HTTP_MAX_REDIRS_EXCEEDED;
    }
    // The hops went by GET; an answer that turned aggregate authentication
    // back on is answered with a document, which goes by POST (a form that
    // names its own method still decides for itself). Left at GET, the
    // answers would be put in the URL instead.
    if (hops > 0 && rConnectIfcData.isAggAuthEnabled() &&
        rConnectIfcData.getOpcode() == ConnectIfcData::CONNECTIFCDATA_OP_GET) {
        rConnectIfcData.setOpcode(ConnectIfcData::CONNECTIFCDATA_OP_POST);
    }
    return 0;
}

STATUSCODE ConnectIfc::moveToHost(ConnectIfcData& rConnectIfcData, const URL& target)
{
    // Nothing of the old host may reach the new one: neither its server
    // certificate's thumbprint, nor the cookies set for it, nor the body of
    // the last request (an auth-reply holds the password). The connection
    // manager writes a fresh init document once the agent agrees.
    rConnectIfcData.clearServerCertHash();
    m_oTransport->ClearPeerCertThumbprint();
    if (m_pConnectIfcCB == nullptr) {
        CAPPLOG_ERROR_RC("ConnectIfc::handleRedirects", CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED);
        return CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED;
    }
    rConnectIfcData.clearAggAuthData();
    rConnectIfcData.setGroupURLCookie(std::string());
    STATUSCODE status = m_oTransport->ClearCookieOption();
    if (status != 0) {
        CAPPLOG_ERROR_RC("CTransport::ClearCookieOption", status);
        return status;
    }

    const bool usePrimary = rConnectIfcData.UsePrimaryHostAddr();
    status = m_pConnectIfcCB->NotifyAgentOfConnectHostCB(target.getHostFragment(), true);
    if (status != 0) {
        CAPPLOG_ERROR_RC("IConnectIfcCB::NotifyAgentOfConnectHostCB", status);
        if (status == CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT) {
            return status;
        }
    }
    rConnectIfcData.SetUsePrimaryHostAddr(!rConnectIfcData.hasSecondaryHostAddr() ? true : usePrimary);

    const ProxyIfc* pProxy = rConnectIfcData.getProxy();
    if (pProxy == nullptr || pProxy->getProxyType() == NoProxy) {
        const CIPAddr& address = rConnectIfcData.getActiveHostAddr();
        if (address.isZero()) {
            CAPPLOG_ERROR_RC("ConnectIfc::handleRedirects", CONNECTIFC_ERROR_NO_PEER_IP_ADDRESS_IN_CONNECTION_DATA);
            return CONNECTIFC_ERROR_NO_PEER_IP_ADDRESS_IN_CONNECTION_DATA;
        }
        status = m_oTransport->SetPeerAddress(address);
        if (status != 0) {
            CAPPLOG_ERROR_RC("CTransport::SetPeerAddress", status);
            return status;
        }
    }
    return 0;
}

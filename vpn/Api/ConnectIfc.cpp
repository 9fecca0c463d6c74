// The gateway exchange object and the two exchanges of the authentication
// dialogue: connect (the first request of an attempt, with the choice of
// proxy) and send (every later request).
//
// Credentials and documents travel only in the body of a POST: when the
// gateway closes the connection without a reply to a POST, the same POST is
// sent once more, and a second empty reply fails the exchange. The request is
// never turned into a GET that would carry the document or the credential
// pairs in the URL.
#include "Api/ConnectIfc.h"

#include <string>

#include "Api/CTransport.h"
#include "Api/CTransportCurlStatic.h"
#include "Common/IP/CHttpHeaderResponse.h"
#include "Common/Logging/CAppLog.h"
#include "Api/CPublicProxies.h"
#include "Common/Proxy/ProxyIfc.h"
#include "Common/Utility/QVUserAgent.h"
#include "Common/Utility/URL.h"
#include "CommonCrypt/Certificates/CCertStore.h"
#include "errors/CTRANSPORTErrors.h"
#include "errors/GLOBALErrors.h"
#include "errors/PUBLICPROXIESErrors.h"

namespace {

// Holds request text, bodies and cookies, which may carry credentials. It is handed to sendRequest
// and getCookie, which take a std::string reference, so it must stay usable as one.
typedef SecureString<std::string> Secret;

// The origin of the server the transport talks to ("https://host:port").
std::string peerOrigin(const CTransport& transport)
{
    long status = 0;
    const URL peer(status, transport.GetPeerURL());
    return ConnectIfc::OriginOf(peer);
}

// The origin the next request is headed for, as against peerOrigin, where the transport stands
// now. The send method compares the two before it lets a session cookie travel.
std::string recordOrigin(const ConnectIfcData& data)
{
    long status = 0;
    const URL peer(status, data.getURL());
    return ConnectIfc::OriginOf(peer);
}

// Shared by the code that adds the header and the code that takes it back: both must name the same
// header, or the close request would stay in the transport for later exchanges.
const char kConnectionHeader[] = "Connection";
// In seconds. Stands until initTransportData puts the record's authentication time limit in its
// place.
const unsigned int kDefaultReceiveTimeout = 30;

// Failures of one proxy after which the next proxy of the list is tried.
bool isProxyToSkip(STATUSCODE status)
{
    // An empty reply is not in this list, so a POST that got no answer ends the attempt instead of
    // going out again through the next proxy. Certificate and handshake failures end it too. An
    // HTTP error gets here only after the caller has ruled out a demand for proxy credentials.
    switch (status) {
    case CTRANSPORT_ERROR_CONNECT_FAILED:
    case CTRANSPORT_ERROR_BAD_GATEWAY:
    case CTRANSPORT_ERROR_HTTP_RETURNED_ERROR:
    case CTRANSPORT_ERROR_RECEIVE_RESPONSE:
    case CTRANSPORT_ERROR_HOST_RESOLUTION:
    case CTRANSPORT_ERROR_TIMEOUT:
    case CTRANSPORT_ERROR_RECV:
        return true;
    default:
        return false;
    }
}

// The response type of a failed connect for the statuses without their own
// handling.
ConnectIfcData::ResponseType connectFailureType(STATUSCODE status)
{
    // Proxy authentication, an empty reply and the FIPS certificate failure never get here,
    // because connectOutcome has cases of its own for them. A status not named below, such as
    // "already connected", becomes Response_Failed.
    switch (status) {
    case CONNECTIFC_ERROR_RLM_TOKEN_INVALID:
        return ConnectIfcData::Response_RLMFailed;
    case CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED:
        return ConnectIfcData::Response_InternalError;
    case CTRANSPORT_ERROR_HOST_RESOLUTION:
    case CTRANSPORT_ERROR_CONNECT_FAILED:
    case CTRANSPORT_ERROR_TIMEOUT:
        return ConnectIfcData::Response_HostUnreachable;
    case CTRANSPORT_ERROR_PEER_CERT:
    case CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED:
    case CTRANSPORT_ERROR_CERTIFICATE_SECURITY_THREAT_DETECTED:
    case CTRANSPORT_ERROR_NSS_INIT_FAILED:
    case CTRANSPORT_ERROR_NO_CERT_STORE:
    case CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED_WITH_ALWAYS_ON:
    case CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED_WITH_SBL:
    case CTRANSPORT_ERROR_VERIFY_CERT_PIN_CHECK_FAILED:
        return ConnectIfcData::Response_ServerCertError;
    case CTRANSPORT_ERROR_PEER_CERT_REJECTED:
        return ConnectIfcData::Response_ServerCertRejected;
    case CTRANSPORT_ERROR_SSL_HANDSHAKE:
        return ConnectIfcData::Response_SslHandshakeError;
    case CTRANSPORT_ERROR_USER_CERT_PASSWORD:
        return ConnectIfcData::Response_RequestClientCertPin;
    case CTRANSPORT_ERROR_USER_CERT_SIGNHASH:
        return ConnectIfcData::Response_SslSignHashError;
    default:
        return ConnectIfcData::Response_Failed;
    }
}

// The response type of a failed send.
ConnectIfcData::ResponseType sendFailureType(STATUSCODE status)
{
    // Coarser than connectFailureType: a peer certificate failure is a plain Response_Failed here,
    // and a client certificate password failure does not ask for the PIN. An empty reply falls to
    // the default as well.
    switch (status) {
    case CONNECTIFC_ERROR_RLM_TOKEN_INVALID:
        return ConnectIfcData::Response_RLMFailed;
    case CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED:
        return ConnectIfcData::Response_InternalError;
    case CTRANSPORT_ERROR_HOST_RESOLUTION:
    case CTRANSPORT_ERROR_CONNECT_FAILED:
    case CTRANSPORT_ERROR_TIMEOUT:
        return ConnectIfcData::Response_HostUnreachable;
    case CTRANSPORT_ERROR_PEER_CERT:
        CAPPLOG_DEBUG(DBG_Warning, "Unable to validate Server certificate.");
        return ConnectIfcData::Response_Failed;
    case CTRANSPORT_ERROR_SSL_HANDSHAKE:
        return ConnectIfcData::Response_SslHandshakeError;
    case CTRANSPORT_ERROR_USER_CERT_SIGNHASH:
        return ConnectIfcData::Response_SslSignHashError;
    default:
        return ConnectIfcData::Response_Failed;
    }
}

}  // namespace

ConnectIfc::ConnectIfc(STATUSCODE& rStatus, ConnectProtocolType, IConnectIfcCB* pConnectIfcCB)
    : m_pConnectIfcCB(pConnectIfcCB)
{
    // Preset to a failure, so a transport constructor that left the status untouched would not
    // read as success.
    rStatus = CONNECTIFC_ERROR_TRANSPORT_INIT;
    m_oTransport.reset(new CTransportCurlStatic(rStatus));
    if (rStatus != 0) {
        // A null transport is what prepareConnect and send test for before any traffic, so a
        // transport that failed to build must not be kept.
        m_oTransport.reset();
        m_eConnState = CONNECTIFC_STATE_IDLE;
        CAPPLOG_ERROR_RC("CTransport", rStatus);
        return;
    }
    if (m_pConnectIfcCB != nullptr) {
        m_oTransport->SetTransportCB(m_pConnectIfcCB);
    }
    rStatus = m_oTransport->SetHttpUserAgent(QVUserAgent::GenerateUserAgent(QV_USERAGENT_API));
    // From here on a failure keeps the transport, so the null checks of the exchanges do not catch
    // it; the caller learns of it from rStatus alone.
    if (rStatus != 0) {
        CAPPLOG_ERROR_RC("CTransport::SetHttpUserAgent", rStatus);
        return;
    }
    rStatus = AddPersistentHeaders();
    if (rStatus != 0) {
        CAPPLOG_ERROR_RC("ConnectIfc::AddPersistentHeaders", rStatus);
    }
}

ConnectIfc::~ConnectIfc()
{
    m_oTransport.reset();
    m_eConnState = CONNECTIFC_STATE_IDLE;
}

void ConnectIfc::setHttpNotAllowed(bool bNotAllowed)
{
    m_bHttpNotAllowed = bNotAllowed;
    // Passing false later does not bring the transport back. The connection state is not touched
    // either, so send can still pass its state check and then fails with
    // CONNECTIFC_ERROR_NOT_INITIALIZED.
    if (bNotAllowed) {
        m_oTransport.reset();
    }
}

// ---------------------------------------------------------------- connect

namespace {

// A request document that was refused leaves none to send: without this the
// exchange would go out with the credentials as form fields, or with nothing.
bool refusedRequestPending(const ConnectIfcData& rConnectIfcData)
{
    // The refusal counts only while aggregate authentication is on. With it off the request is
    // built from the credential pairs, and a refused document plays no part.
    if (!rConnectIfcData.isAggAuthEnabled() || !rConnectIfcData.isAggAuthRequestRefused()) {
        return false;
    }
    CAPPLOG_RC(DBG_Error, "ConnectIfc", CONNECTIFC_ERROR_BAD_PARAMETER,
               "Nothing sent to the secure gateway: its request was refused");
    return true;
}

}  // namespace

STATUSCODE ConnectIfc::connect(ConnectIfcData& rConnectIfcData)
{
    // Set first so that each early return reads as a failure. acceptAnswer later takes this same
    // value to mean that no step has yet asked for anything else.
    rConnectIfcData.setResponseType(ConnectIfcData::Response_Failed);
    if (refusedRequestPending(rConnectIfcData)) {
        return CONNECTIFC_ERROR_BAD_PARAMETER;
    }
    rConnectIfcData.setOrigURL();

    unsigned int uiReceiveTimeout = kDefaultReceiveTimeout;
    // Failures of the preparation and of the exchange both run into connectOutcome, which takes
    // the close header back and turns the status into a response type and a last error.
    STATUSCODE status = prepareConnect(rConnectIfcData, uiReceiveTimeout);
    if (status == 0) {
        status = connectThroughProxies(rConnectIfcData, uiReceiveTimeout);
    }
    return connectOutcome(rConnectIfcData, status);
}

STATUSCODE ConnectIfc::prepareConnect(ConnectIfcData& rConnectIfcData, unsigned int& uiReceiveTimeout)
{
    // Only an idle object may connect. connectOutcome returns to idle after a proxy credential
    // demand or an answer from something other than the gateway, so the same object can try again
    // in those cases.
    if (m_eConnState != CONNECTIFC_STATE_IDLE) {
        CAPPLOG_ERROR_RC("ConnectIfc::connect", CONNECTIFC_ERROR_ALREADY_CONNECTED);
        return CONNECTIFC_ERROR_ALREADY_CONNECTED;
    }
    if (m_oTransport == nullptr) {
        CAPPLOG_ERROR_RC("ConnectIfc::connect", CONNECTIFC_ERROR_NOT_INITIALIZED);
        return CONNECTIFC_ERROR_NOT_INITIALIZED;
    }
    CAPPLOG_RETURN_IF_FAILED("ConnectIfc::initTransportData", initTransportData(rConnectIfcData, uiReceiveTimeout));
    // The pins have to be in the transport before its first request, and with a posture token that
    // is the token check further down, not the first request of the dialogue.
    m_oTransport->SetCertificatePins(rConnectIfcData.GetCertificatePins());
    // Selects POST before anything is sent, since attemptFirstRequest reads the method from the
    // record's opcode and a GET would put the document in the URL.
    if (rConnectIfcData.isAggAuthEnabled()) {
        CAPPLOG_RETURN_IF_FAILED("ConnectIfc::changeHttpRequestType", changeHttpRequestType(rConnectIfcData, false));
    }
    if (rConnectIfcData.isClientAuthCertNeeded()) {
        m_oTransport->SetClientAuthCertNeeded();
    }
    // A fresh connection for the first request of an attempt.
    CAPPLOG_RETURN_IF_FAILED("CTransport::AddRequestHeader",
                             m_oTransport->AddRequestHeader(kConnectionHeader, "close", false));

    if (rConnectIfcData.hasRLMToken()) {
        // Takes back the close header added just above, so that it is not in force during the
        // token check.
        m_oTransport->RemoveLastFromRequestHeader(kConnectionHeader);
        CAPPLOG_DEBUG(DBG_Informational, "Validating RLM Token.");
        STATUSCODE rc = checkRLMTokenValidity(rConnectIfcData);
        bool failed = rc != 0;
        if (!failed) {
            if (rConnectIfcData.isRLMTokenVerified()) {
                CAPPLOG_DEBUG(DBG_Informational, "RLM Token validated successfully.");
            } else {
                // A check that succeeds without verifying the token is not yet a failure. Normally
                // the attempt goes on to authentication; when the record asks for verification
                // only, a second check must verify it. Example: rc 0 and unverified twice in that
                // mode sets failed, so the log shows status 0 while the method returns
                // CONNECTIFC_ERROR_RLM_TOKEN_INVALID.
                CAPPLOG_DEBUG(DBG_Informational, "RLM Event Fired, proceeding to authentication.");
                if (rConnectIfcData.getVerifyRLMTokenOnly()) {
                    CAPPLOG_DEBUG(DBG_Informational, "Validating RLM Token.");
                    rc = checkRLMTokenValidity(rConnectIfcData);
                    failed = rc != 0 || !rConnectIfcData.isRLMTokenVerified();
                    if (!failed) {
                        CAPPLOG_DEBUG(DBG_Informational, "RLM Token validated successfully.");
                    }
                }
            }
        }
        if (failed) {
            CAPPLOG_RC(DBG_Error, "ConnectIfc::checkRLMTokenValidity", rc, "RLM Token Validation failed.");
            rConnectIfcData.clearRLMData();
            return CONNECTIFC_ERROR_RLM_TOKEN_INVALID;
        }
    }
    return 0;
}

STATUSCODE ConnectIfc::attemptFirstRequest(ConnectIfcData& rConnectIfcData, unsigned int uiReceiveTimeout)
{
    const bool bUseHttpGet = rConnectIfcData.getOpcode() == ConnectIfcData::CONNECTIFCDATA_OP_GET;
    // Built once and used for both sends, so the repeat carries exactly the same text. The
    // separator and the escaping matter for credential pairs; an aggregate-auth document is used
    // in their place while that mode is on.
    const Secret request = getRequestString(rConnectIfcData, "&", TRUE);
    const std::string url = rConnectIfcData.getURL();
    STATUSCODE status =
        sendRequest(rConnectIfcData, url, static_cast<int>(uiReceiveTimeout), true, bUseHttpGet, request);
    // Only an empty reply to a POST is repeated, and not while sendOnce runs. If the second try is
    // empty too, its status goes back to the caller as it is. A GET gets a single try.
    if (status == CTRANSPORT_ERROR_EMPTY_REPLY && !bUseHttpGet && !m_bSendOnce) {
        CAPPLOG_DEBUG(DBG_Warning, "Empty reply to the first request, sending it once more");
        status = sendRequest(rConnectIfcData, url, static_cast<int>(uiReceiveTimeout), true, false, request);
    }
    return status;
}

STATUSCODE ConnectIfc::connectThroughProxies(ConnectIfcData& rConnectIfcData, unsigned int uiReceiveTimeout)
{
    // The proxy object the connection manager chose.
    if (rConnectIfcData.hasProxy() && rConnectIfcData.getProxy()->getProxyType() != NoProxy) {
        // A proxy chosen explicitly is binding: when it fails, neither the public list nor a
        // direct connection is tried.
        CAPPLOG_RETURN_IF_FAILED("CTransport::SetProxy", m_oTransport->SetProxy(rConnectIfcData.getProxy()));
        STATUSCODE status = attemptFirstRequest(rConnectIfcData, uiReceiveTimeout);
        if (status == 0) {
            return afterFirstAnswer(rConnectIfcData);
        }
        // The transport reports a demand for credentials as an ordinary HTTP error, and only the
        // response header tells the two apart. The separate status makes connectOutcome fill in
        // the proxy type and realm.
        if (status == CTRANSPORT_ERROR_HTTP_RETURNED_ERROR &&
            m_oTransport->GetResponseHeader().isProxyAuthRequest()) {
            status = CONNECTIFC_ERROR_PROXY_AUTH_REQUIRED;
        }
        CAPPLOG_RC(DBG_Error, "ConnectIfc::sendRequest", status, "connection via proxy [%s]:%s",
                   rConnectIfcData.getProxy()->getProxyHost().c_str(),
                   rConnectIfcData.getProxy()->getProxyPort().c_str());
        return status;
    }
    // A proxy object of type NoProxy means direct and skips the public list. connectDirect leaves
    // such an object in the record, so a repeated connect with the same record goes direct at
    // once.
    if (rConnectIfcData.hasProxy()) {
        return connectDirect(rConnectIfcData, uiReceiveTimeout, false);
    }

    // The public proxy list, proxy by proxy.
    CPublicProxiesCommon* pProxies = CPublicProxiesCommon::acquireInstance();
    if (pProxies == nullptr) {
        CAPPLOG_ERROR_RC("CPublicProxiesCommon::acquireInstance", PUBLICPROXIES_ERROR_NO_INSTANCE);
        return PUBLICPROXIES_ERROR_NO_INSTANCE;
    }
    // The instance was acquired above, so each way out from here must release it exactly once.
    // Once the loop has begun, the list's state is also set back to "use proxy" before the
    // release.
    if (pProxies->GetProxyState() != CProxyCommonInfo::PCS_USE_PROXY) {
        pProxies->releaseInstance();
        return connectDirect(rConnectIfcData, uiReceiveTimeout, false);
    }

    // The record keeps this object after the method returns. If a proxy of the list demands
    // credentials, its host and port are still in it, and the next connect with the record takes
    // the explicit proxy branch straight to that proxy.
    rConnectIfcData.setProxy(new ProxyIfc(BasicProxy, false));
    ProxyIfc* pProxy = rConnectIfcData.getProxy();
    bool bProxyTried = false;
    bool bFirst = true;
    while (pProxies->NextProxyServer(bFirst)) {
        const CProxyServer& server = pProxies->GetCurProxyServer();
        // A known address wins over the name; a zero address means there is none. A server with
        // zero address, name "proxy1" and port 8080 gives "proxy1" and "8080".
        const std::string host =
            server.m_IPAddr.isZero() ? server.GetHostName() : std::string(server.m_IPAddr.getIPAddrStr());
        const std::string port = std::to_string(server.m_uiPort);
        pProxy->setProxyHostData(host, port);
        STATUSCODE status = m_oTransport->SetProxy(pProxy);
        // A failure to set the proxy ends the whole attempt; only failures of a request are
        // weighed for moving on to the next proxy.
        if (status != 0) {
            CAPPLOG_ERROR_RC("CTransport::SetProxy", status);
            pProxies->SetProxyStateToUseProxy();
            pProxies->releaseInstance();
            return status;
        }
        status = attemptFirstRequest(rConnectIfcData, uiReceiveTimeout);
        if (status == 0) {
            // The list is released before afterFirstAnswer, because following redirects can mean
            // further requests and the agent's consent, and the shared instance should not be held
            // through that.
            pProxies->SetProxyStateToUseProxy();
            pProxies->releaseInstance();
            return afterFirstAnswer(rConnectIfcData);
        }
        const bool authDemand = status == CTRANSPORT_ERROR_HTTP_RETURNED_ERROR &&
                                m_oTransport->GetResponseHeader().isProxyAuthRequest();
        // Must come before isProxyToSkip: that list contains the general HTTP error, so a proxy
        // that merely wants credentials would otherwise be passed over and the user never asked.
        if (authDemand) {
            CAPPLOG_RC(DBG_Error, "ConnectIfc::sendRequest", CONNECTIFC_ERROR_PROXY_AUTH_REQUIRED,
                       "connection via proxy [%s]:%s", host.c_str(), port.c_str());
            pProxies->SetProxyStateToUseProxy();
            pProxies->releaseInstance();
            return CONNECTIFC_ERROR_PROXY_AUTH_REQUIRED;
        }
        CAPPLOG_RC(DBG_Error, "ConnectIfc::sendRequest", status, "connection via proxy [%s]:%s", host.c_str(),
                   port.c_str());
        if (!isProxyToSkip(status)) {
            pProxies->SetProxyStateToUseProxy();
            pProxies->releaseInstance();
            return status;
        }
        bProxyTried = true;
    }
    // Reached when the list is used up. If it was empty, bProxyTried is still false and the direct
    // connection is not logged as a fallback; after two proxies that timed out it is true.
    pProxies->SetProxyStateToUseProxy();
    pProxies->releaseInstance();
    return connectDirect(rConnectIfcData, uiReceiveTimeout, bProxyTried);
}

STATUSCODE ConnectIfc::connectDirect(ConnectIfcData& rConnectIfcData, unsigned int uiReceiveTimeout, bool bProxyTried)
{
    // The record is switched to direct before the transport is. connectOutcome and later connects
    // therefore see no proxy left over from the list, even if SetNoProxy fails.
    rConnectIfcData.clearProxy();
    rConnectIfcData.setProxy(new ProxyIfc(NoProxy, false));
    CAPPLOG_RETURN_IF_FAILED("CTransport::SetNoProxy", m_oTransport->SetNoProxy());
    if (bProxyTried) {
        CAPPLOG_DEBUG(DBG_Informational, "Falling back to direct connect to %s at IP address %s",
                      rConnectIfcData.getPeerUrlHostFragment().c_str(),
                      rConnectIfcData.getPrimaryHostAddr().getIPAddrStr());
    }
    const STATUSCODE status = attemptFirstRequest(rConnectIfcData, uiReceiveTimeout);
    if (status != 0) {
        CAPPLOG_ERROR_RC("ConnectIfc::sendRequest", status);
        return status;
    }
    return afterFirstAnswer(rConnectIfcData);
}

STATUSCODE ConnectIfc::afterFirstAnswer(ConnectIfcData& rConnectIfcData)
{
    // Has to read the first answer's header before handleRedirects, whose own requests would
    // replace the transport's last response.
    SetAggregateAuthFlag(rConnectIfcData, m_oTransport->GetResponseHeader());
    CAPPLOG_RETURN_IF_FAILED("ConnectIfc::handleRedirects", handleRedirects(rConnectIfcData));
    // Set only once the redirects have succeeded. A failed redirect returns above this line, so
    // this method does not open the way for send.
    m_eConnState = CONNECTIFC_STATE_CONNECTED;
    if (m_oTransport->IsClientAuthCertNeeded()) {
        rConnectIfcData.setClientAuthCertNeeded(true);
    }
    // Comes before acceptAnswer, which turns the preset failure into Response_Connected but leaves
    // a request for a client certificate in place.
    if (isCertAuthFailedCookieSet()) {
        rConnectIfcData.setResponseType(ConnectIfcData::Response_RequestClientCert);
    }
    // After redirects the session lives on the last server. With its URL in the record, the next
    // send finds equal origins and passes the host check, unless the caller has changed the URL.
    rConnectIfcData.setURL(m_oTransport->GetPeerURL());
    return 0;
}

STATUSCODE ConnectIfc::connectOutcome(ConnectIfcData& rConnectIfcData, STATUSCODE status)
{
    // Runs for success and failure alike, so the close header of the first request does not reach
    // later ones. The transport is null here when prepareConnect found none, and a failed removal
    // is only logged.
    if (m_oTransport != nullptr) {
        const STATUSCODE rc = m_oTransport->RemoveLastFromRequestHeader(kConnectionHeader);
        if (rc != 0) {
            CAPPLOG_ERROR_RC("CTransport::RemoveLastFromRequestHeader", rc);
        }
    }

    switch (status) {
    case 0: {
        const CHttpHeaderResponse& header = m_oTransport->GetResponseHeader();
        if (rConnectIfcData.getProtocolType() == PROTOCOL_TYPE_SSL && !header.hasTavikHeader()) {
            // Whatever answered is not the gateway: its body and headers may
            // carry anything, so only where it came from is logged.
            CAPPLOG_RC(DBG_Error, "ConnectIfc::connect", CTRANSPORT_ERROR_NON_TAVIK_GATEWAY,
                       "Non-Tavik gateway detected.\nRequest URL: %s\nResponse status: %s\n",
                       URL::LoggableURL(m_oTransport->GetPeerURL()).c_str(), header.getResponseCode().c_str());
            // afterFirstAnswer had already set the state to connected. Going back to idle makes
            // send refuse, and returning before acceptAnswer keeps this answer's body and cookies
            // out of the record.
            m_eConnState = CONNECTIFC_STATE_IDLE;
            rConnectIfcData.setResponseType(ConnectIfcData::Response_Failed);
            rConnectIfcData.setLastError(TranslateStatusCode(CTRANSPORT_ERROR_NON_TAVIK_GATEWAY),
                                         CTRANSPORT_ERROR_NON_TAVIK_GATEWAY);
            return CTRANSPORT_ERROR_NON_TAVIK_GATEWAY;
        }
        acceptAnswer(rConnectIfcData);
        return 0;
    }
    // Returned without a last error or a new response type, so the record stays as the redirect
    // step left it. The send method treats this status the same way.
    case CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT:
        return status;
    case CONNECTIFC_ERROR_PROXY_AUTH_REQUIRED: {
        if (!rConnectIfcData.hasProxy()) {
            rConnectIfcData.setProxy(new ProxyIfc(BasicProxy, false));
        }
        ProxyIfc* pProxy = rConnectIfcData.getProxy();
        // A scheme other than these two leaves the proxy type as it was, while the realm is still
        // looked up for the scheme picked. Going back to idle below lets the caller connect again
        // once it has credentials.
        const std::string scheme = m_oTransport->PickProxyAuthScheme();
        if (scheme == "Basic") {
            pProxy->setProxyType(BasicProxy);
        } else if (scheme == "NTLM") {
            pProxy->setProxyType(NTLMProxy);
        }
        pProxy->setProxyRealm(m_oTransport->GetResponseHeader().getProxyAuthRealm(scheme));
        rConnectIfcData.setResponseType(ConnectIfcData::Response_RequestProxyAuth);
        m_eConnState = CONNECTIFC_STATE_IDLE;
        rConnectIfcData.setContentType(ContentType_XML);
        break;
    }
    case CTRANSPORT_ERROR_NON_FIPS_SERVER_CERT: {
        // What in the certificate broke the policy, one finding a line.
        std::string reasons;
        // Without a transport there are no findings to fetch, so the mask is 0. Two reasons "a"
        // and "b" give the text "a\nb\n". The case returns directly, because the common ending
        // would overwrite this text with the general message for the status.
        const uint32_t findings = m_oTransport != nullptr ? m_oTransport->getCertConfirmReasons() : 0;
        for (const std::string& reason : CCertStore::GetFIPSReasonStrings(findings)) {
            reasons += reason + "\n";
        }
        rConnectIfcData.setResponseType(ConnectIfcData::Response_ServerCertError);
        rConnectIfcData.setLastError(reasons.c_str(), GLOBAL_ERROR_UNKNOWN);
        return status;
    }
    // A GET gets here after one empty reply, and so does a POST that sendOnce started.
    case CTRANSPORT_ERROR_EMPTY_REPLY:
        // A POST has been sent twice by now; it stays a POST (see the top of
        // this file).
        rConnectIfcData.setResponseType(
            rConnectIfcData.getOpcode() == ConnectIfcData::CONNECTIFCDATA_OP_GET
                ? ConnectIfcData::Response_HostUnreachable
                : ConnectIfcData::Response_Failed);
        break;
    default:
        rConnectIfcData.setResponseType(connectFailureType(status));
        break;
    }
    rConnectIfcData.setLastError(TranslateStatusCode(status), status);
    return status;
}

void ConnectIfc::acceptAnswer(ConnectIfcData& rConnectIfcData)
{
    // Without aggregate authentication the need for a certificate shows only in the record's flag.
    // If it is set, no certificate is present and the type is still the preset failure, the type
    // becomes Response_RequestClientCert and survives the next test. In the other cases that do
    // not already ask for a certificate, the type becomes Response_Connected.
    if (!rConnectIfcData.isAggAuthEnabled() && rConnectIfcData.isClientAuthCertNeeded() &&
        !rConnectIfcData.hasClientAuthCert() &&
        rConnectIfcData.getResponseType() == ConnectIfcData::Response_Failed) {
        rConnectIfcData.setResponseType(ConnectIfcData::Response_RequestClientCert);
    }
    if (rConnectIfcData.getResponseType() != ConnectIfcData::Response_RequestClientCert) {
        rConnectIfcData.setResponseType(ConnectIfcData::Response_Connected);
    }
    // The body is copied by its length, since it need not end in a zero byte. A text answer
    // without data stores an empty string over the previous text; an answer of another type leaves
    // the stored text alone.
    if (m_oTransport->GetResponseHeader().isContentTypeText()) {
        const std::pair<uint8_t*, uint32_t> data = m_oTransport->GetResponseData();
        Secret body;
        if (data.first != nullptr) {
            body = Secret(reinterpret_cast<const char*>(data.first), data.second);
        }
        rConnectIfcData.setResponseString(body);
    }
    convertContentTypeToXML(rConnectIfcData);

    Secret cookie;
    // Comes last because a session cookie outranks the types chosen above, even a certificate
    // request. The config cookie is read only alongside it, and the state becomes authenticated
    // only when both arrived; with the session cookie alone the state does not change here.
    if (getCookie(COOKIE_TYPE_AUTH, cookie)) {
        CAPPLOG_DEBUG(DBG_Informational, "Auth Cookie acquired");
        rConnectIfcData.setAuthCookie(cookie);
        rConnectIfcData.setResponseType(ConnectIfcData::Response_UserAuthenticated);
        if (getCookie(COOKIE_TYPE_CONFIG, cookie)) {
            CAPPLOG_DEBUG(DBG_Informational, "Config Cookie acquired");
            rConnectIfcData.setConfigCookie(cookie);
            m_eConnState = CONNECTIFC_STATE_AUTHENTICATED;
        }
    }
    rConnectIfcData.setLastError(nullptr, 0);
}

// ---------------------------------------------------------------- send

STATUSCODE ConnectIfc::sendOnce(ConnectIfcData& rConnectIfcData)
{
    // A document the gateway must see once (two logouts of one session are
    // two); an exchange that was dropped (a repeat made a new one that never
    // connected) or never made still reaches the gateway the old one spoke
    // to, on a connection of its own.
    if (!rConnectIfcData.isAggAuthEnabled() || rConnectIfcData.getAggAuthRequest().empty()) {
        CAPPLOG_RC(DBG_Error, "ConnectIfc::sendOnce", CONNECTIFC_ERROR_BAD_PARAMETER,
                   "No aggregate-auth document to send");
        return CONNECTIFC_ERROR_BAD_PARAMETER;
    }
    // Read by attemptFirstRequest and send, the two places that repeat a POST. It is lowered right
    // after the exchange so that later ones get their repeat back.
    m_bSendOnce = true;
    const bool connected =
        m_eConnState == CONNECTIFC_STATE_CONNECTED || m_eConnState == CONNECTIFC_STATE_AUTHENTICATED;
    // The two methods accept opposite states: send needs connected or authenticated, connect needs
    // idle. The test above picks the one that will not refuse.
    const STATUSCODE status = connected ? send(rConnectIfcData) : connect(rConnectIfcData);
    m_bSendOnce = false;
    return status;
}

STATUSCODE ConnectIfc::send(ConnectIfcData& rConnectIfcData)
{
    unsigned int uiReceiveTimeout = kDefaultReceiveTimeout;
    rConnectIfcData.setResponseType(ConnectIfcData::Response_Failed);
    if (refusedRequestPending(rConnectIfcData)) {
        return CONNECTIFC_ERROR_BAD_PARAMETER;
    }

    STATUSCODE status = 0;
    // The block below runs once. A break leads to the common failure ending after it, while a
    // return inside it leaves the record as it stands at that point.
    bool bUseTable = true;
    do {
        if (m_eConnState != CONNECTIFC_STATE_CONNECTED && m_eConnState != CONNECTIFC_STATE_AUTHENTICATED) {
            status = CONNECTIFC_ERROR_NOT_CONNECTED;
            CAPPLOG_ERROR_RC("ConnectIfc::send", status);
            break;
        }
        if (m_oTransport == nullptr) {
            status = CONNECTIFC_ERROR_NOT_INITIALIZED;
            CAPPLOG_ERROR_RC("ConnectIfc::send", status);
            break;
        }
        // The session belongs to the server that handed out the cookie: its
        // scheme, host and port, not only its name. Checked before the
        // transport moves to the record's URL, so a refused request leaves
        // it where the session is and a repeat is refused as well.
        if (hasCookie(COOKIE_TYPE_AUTH) && peerOrigin(*m_oTransport) != recordOrigin(rConnectIfcData)) {
            status = CONNECTIFC_ERROR_HOST_CHANGED;
            CAPPLOG_ERROR_RC("ConnectIfc::send", status);
            bUseTable = false;
            break;
        }
        status = initTransportData(rConnectIfcData, uiReceiveTimeout);
        if (status != 0) {
            CAPPLOG_ERROR_RC("ConnectIfc::initTransportData", status);
            break;
        }
        // Stricter than in prepareConnect: a token already verified is not checked again, and one
        // that a successful check leaves unverified fails the request, with no second check.
        if (rConnectIfcData.hasRLMToken() && !rConnectIfcData.isRLMTokenVerified()) {
            CAPPLOG_DEBUG(DBG_Informational, "Validating RLM Token.");
            const STATUSCODE rc = checkRLMTokenValidity(rConnectIfcData);
            if (rc != 0 || !rConnectIfcData.isRLMTokenVerified()) {
                CAPPLOG_RC(DBG_Error, "ConnectIfc::checkRLMTokenValidity", rc, "RLM Token Validation failed.");
                rConnectIfcData.clearRLMData();
                status = CONNECTIFC_ERROR_RLM_TOKEN_INVALID;
                break;
            }
            CAPPLOG_DEBUG(DBG_Informational, "RLM Token validated successfully.");
        }

        // A redirect leaves the method at GET, and its answer may turn
        // aggregate authentication back on: the document that is due then
        // goes in the body of a POST, never in the URL.
        if (rConnectIfcData.getOpcode() == ConnectIfcData::CONNECTIFCDATA_OP_GET &&
            rConnectIfcData.isAggAuthEnabled() && !rConnectIfcData.getAggAuthRequest().empty()) {
            status = changeHttpRequestType(rConnectIfcData, false);
            if (status != 0) {
                CAPPLOG_ERROR_RC("ConnectIfc::changeHttpRequestType", status);
                break;
            }
        }
        // Read only after the possible change to POST above; an earlier value would still send the
        // document as a GET.
        const bool bUseHttpGet = rConnectIfcData.getOpcode() == ConnectIfcData::CONNECTIFCDATA_OP_GET;
        {
            const Secret request = getRequestString(rConnectIfcData, "&", TRUE);
            const std::string url = rConnectIfcData.getURL();
            status = sendRequest(rConnectIfcData, url, static_cast<int>(uiReceiveTimeout), true, bUseHttpGet,
                                 request);
            // The same rule as in attemptFirstRequest: one repeat, for a POST only, with the text
            // built above, and none under sendOnce.
            if (status == CTRANSPORT_ERROR_EMPTY_REPLY && !bUseHttpGet && !m_bSendOnce) {
                CAPPLOG_DEBUG(DBG_Warning, "Empty reply to the request, sending it once more");
                status = sendRequest(rConnectIfcData, url, static_cast<int>(uiReceiveTimeout), true, false,
                                     request);
            }
        }  // the request text is wiped here
        if (status != 0) {
            CAPPLOG_ERROR_RC("ConnectIfc::sendRequest", status);
            break;
        }
        status = handleRedirects(rConnectIfcData);
        // Leaves without the common failure ending, so the response text, content type and last
        // error stay as the redirect step left them.
        if (status == CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT) {
            CAPPLOG_ERROR_RC("ConnectIfc::handleRedirects", status);
            return status;
        }
        if (status != 0) {
            CAPPLOG_ERROR_RC("ConnectIfc::handleRedirects", status);
            break;
        }
        // Nothing of the request stays in the transport.
        STATUSCODE rc = m_oTransport->SetUseHttpGet(true);
        // The answer is already in, so a failure to clear the transport is logged and does not
        // fail the exchange.
        if (rc != 0) {
            CAPPLOG_ERROR_RC("CTransport::SetUseHttpGet", rc);
        }
        rc = m_oTransport->SetRequestString(std::string());
        if (rc != 0) {
            CAPPLOG_ERROR_RC("CTransport::SetRequestString", rc);
        }
        if (isCertAuthFailedCookieSet()) {
            rConnectIfcData.setResponseType(ConnectIfcData::Response_RequestClientCert);
        }
        // Keeps the record on the server that answered, which the origin check of the next send
        // relies on.
        rConnectIfcData.setURL(m_oTransport->GetPeerURL());
        acceptAnswer(rConnectIfcData);
        return 0;
    } while (false);

    if (bUseTable) {
        rConnectIfcData.setResponseType(sendFailureType(status));
    } else {
        rConnectIfcData.setResponseType(ConnectIfcData::Response_Failed);
    }
    // Drops the previous answer, so the caller cannot take its text for a reply to this request.
    // The connection state is not changed by this ending, so a later send is still possible if the
    // state allowed this one.
    rConnectIfcData.clearResponseString();
    rConnectIfcData.setContentType(ContentType_Unknown);
    rConnectIfcData.setLastError(TranslateStatusCode(status), status);
    return status;
}

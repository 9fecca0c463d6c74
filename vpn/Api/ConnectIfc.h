#pragma once
// The HTTPS exchanges of one connection attempt with the secure gateway.
//
// The connection manager creates one ConnectIfc per attempt (passing itself
// as the callback object), fills a ConnectIfcData with the peer URL,
// addresses, proxy and the aggregate-auth init document, and calls connect;
// every later request of the authentication dialogue goes through send. Each
// exchange returns a status and, independently, leaves its outcome in the
// connection record: response type, last error, response text, content type
// and cookies. The connection manager acts on the record.
//
//   long rc = 0;
//   ConnectIfc exchange(rc, PROTOCOL_TYPE_SSL, &connectMgr);
//   rc = exchange.connect(data);     // data.getResponseType(), getResponseString()
//   data.setAggAuthRequest(reply);
//   rc = exchange.send(data);        // until the session cookie arrives
//
// All operations run on the connection manager's thread and block in the
// transport; the object holds no lock. The one field another thread reads is
// m_bCheckingRlmTokenValidity (a single-writer flag, atomic here).
//
// The operations live in files by idea: ConnectIfc.cpp (object, connect,
// send), ConnectIfcRequest.cpp (request preparation and cookies),
// ConnectIfcRedirect.cpp (redirect following), ConnectIfcAgentAnswer.cpp (the
// agent's answer to a connect notice), ConnectIfcSideRequests.cpp (logout,
// package, update file, downloader), ConnectIfcPosture.cpp (posture requests)
// and ConnectIfcStatusText.cpp (status texts).
#include <atomic>
#include <cstddef>
#include <list>
#include <memory>
#include <set>
#include <string>

#include "Api/ConnectIfcData.h"
#include "Api/IConnectIfcCB.h"
#include "Common/TLV/CNotifyAgentPreTunnelTlv.h"
#include "PlatformTypes.h"
#include "ProtocolTypes.h"
#include "StatusCode.h"
#include "errors/CONNECTIFCErrors.h"

class CHttpHeaderResponse;
class URL;
class CTransport;

enum ConnectIfcState : int {
    CONNECTIFC_STATE_IDLE = 0,
    CONNECTIFC_STATE_CONNECTED = 1,
    CONNECTIFC_STATE_AUTHENTICATED = 2,
};

class ConnectIfc {
public:
    enum CookieType : int {
        COOKIE_TYPE_AUTH = 0,
        COOKIE_TYPE_CONFIG = 1,
        COOKIE_TYPE_CERT_AUTH = 2,
    };

    // rStatus: 0, or the transport's code when it could not be created (the
    // object then has no transport and every exchange fails with
    // CONNECTIFC_ERROR_NOT_INITIALIZED), or the failure of setting the user
    // agent or the persistent headers. The protocol type is not used.
    ConnectIfc(STATUSCODE& rStatus, ConnectProtocolType ProtocolType, IConnectIfcCB* pConnectIfcCB);
    virtual ~ConnectIfc();
    ConnectIfc(const ConnectIfc&) = delete;
    ConnectIfc& operator=(const ConnectIfc&) = delete;

    // The English user message for a status of this module or of the
    // transport, or null when the caller builds its own (success, proxy
    // authentication, captive portal, HTTP error answers). Any other status
    // gets the general retry message. A message is logged as an error with
    // the status.
    static const char* TranslateStatusCode(STATUSCODE status);

    // The cookie reading of the exchange over the given Set-Cookie values in
    // arrival order: each value split at ";", each piece trimmed; a piece
    // that begins with the type's prefix and holds "=" gives the text behind
    // its first "="; empty values are passed over and the last one found
    // wins. False (rValue untouched) when none is found.
    static bool FindCookieValue(const std::list<std::string>& setCookies, CookieType eType, std::string& rValue);
    // The origin a cookie or token belongs to, "scheme://host:port": lower
    // case, the port always given and read as a number (a URL without a
    // scheme is requested over https, as the transport does).
    static std::string OriginOf(const URL& url);

    // True destroys the transport: every later exchange fails without traffic.
    void setHttpNotAllowed(bool bNotAllowed);
    bool getHttpNotAllowed() const { return m_bHttpNotAllowed; }
    bool isCheckingRlmTokenValidity() const { return m_bCheckingRlmTokenValidity; }
    void setConnectStateAuthenticated() { m_eConnState = CONNECTIFC_STATE_AUTHENTICATED; }
    void setConnectStateConnected() { m_eConnState = CONNECTIFC_STATE_CONNECTED; }
    ConnectIfcState getConnectState() const { return m_eConnState; }

    // ---- the authentication dialogue
    // The first request of an attempt, in state idle, with the proxy choice
    // (explicit proxy, the public-proxy list, then direct).
    STATUSCODE connect(ConnectIfcData& rConnectIfcData);
    // A later request, in state connected or authenticated.
    STATUSCODE send(ConnectIfcData& rConnectIfcData);
    // The connection data's aggregate-auth document (a logout) sent once: on
    // this exchange when it is connected, else as the first request of a
    // new connection to the connection data's URL. An empty reply ends it;
    // it is never sent a second time.
    STATUSCODE sendOnce(ConnectIfcData& rConnectIfcData);

    // ---- the agent's answer to a connect notice
    STATUSCODE processNotifyAgentConnectResponse(bool bConnectContinue,
                                                 CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON connectStopReason,
                                                 const std::string& tstrPrimaryHostIPAddr,
                                                 const std::string& tstrSecondaryHostIPAddr,
                                                 const std::string& tstrProxyString,
                                                 const std::string& tstrPlintPubKey,
                                                 const std::string& tstrPlintDHPubKey,
                                                 bool bConnectRequiresProxyWithAlwaysOn,
                                                 bool bConnectMightRequireProxyWithAlwaysOn, bool bHandleProxy,
                                                 ConnectIfcData& rConnectIfcData);

    // ---- side requests: logout, package location, update file, downloader
    STATUSCODE requestLogout(ConnectIfcData& rConnectIfcData);
    STATUSCODE getUpdateFileContent(ConnectIfcData& rConnectIfcData);
    STATUSCODE getDownloader(ConnectIfcData& rConnectIfcData);
    std::string getBaseURL(ConnectIfcData& rConnectIfcData, int incr, bool bWithImageURI);
    std::string getBaseURLFromAggConfig(ConnectIfcData& rConnectIfcData);
    std::string getBaseURLFromCfgCookie(ConnectIfcData& rConnectIfcData, int incr, bool bWithImageURI);
    std::string getPackageURL(ConnectIfcData& rConnectIfcData);
    static int GetPackageSlot(std::string tstrPackageURL);
    static void TrimSlashes(std::string& rText);

    // ---- posture requests
    STATUSCODE getRLMStub(ConnectIfcData& rConnectIfcData);
    STATUSCODE getRLMUpdateFileContent(ConnectIfcData& rConnectIfcData);
    STATUSCODE getRlmDllFileContent(ConnectIfcData& rConnectIfcData);
    STATUSCODE checkRLMTokenValidity(ConnectIfcData& rConnectIfcData);
    STATUSCODE doRLMBypass(ConnectIfcData& rConnectIfcData);

protected:
    // ---- request preparation and cookies
    // Peer URL, pinned address, group-URL cookie, client certificate and the
    // authentication time limit (seconds) for the first request.
    STATUSCODE initTransportData(ConnectIfcData& rConnectIfcData, unsigned int& uiReceiveTimeout);
    // One request to peerURL; the request text goes in the body of a POST or
    // the query of a GET.
    STATUSCODE sendRequest(ConnectIfcData& rConnectIfcData, const std::string& peerURL, int iReceiveTimeout,
                           bool bSetClientCert, bool bUseHttpGet, const std::string& tstrRequest);
    STATUSCODE changeHttpRequestType(ConnectIfcData& rConnectIfcData, bool bUseHttpGet);
    // The aggregate-auth document while aggregate authentication is on, else
    // the credential pairs.
    SecureString<std::string> getRequestString(ConnectIfcData& rConnectIfcData, const char* separator, BOOL bEscape);
    SecureString<std::string> getRequestStringFromCredentials(ConnectIfcData& rConnectIfcData, const char* separator,
                                                              BOOL bEscape);
    STATUSCODE AddPersistentHeaders();
    void populatePlintHeader(const std::string& tstrPlintPubKey, const std::string& tstrPlintDHPubKey);
    void SetAggregateAuthFlag(ConnectIfcData& rConnectIfcData, const CHttpHeaderResponse& ResponseHeader);
    void convertContentTypeToXML(ConnectIfcData& rConnectIfcData);
    // The value of the last non-empty Set-Cookie piece of that type in the
    // transport's last response.
    bool getCookie(CookieType eType, std::string& rValue);
    bool hasCookie(CookieType eType);
    static void TrimWhiteSpace(std::string& rText);

    // ---- redirect following (at most sm_maxRedirects hops)
    STATUSCODE handleRedirects(ConnectIfcData& rConnectIfcData);

    static const size_t sm_RLMApiStateTimeoutValues[4];
    static const char* const sm_cookieStrs[3];
    static const int sm_maxRedirects = 10;

private:
    friend class ConnectIfcInspector;  // tests drive the internal operations

    // ---- connect and send, by step
    STATUSCODE prepareConnect(ConnectIfcData& rConnectIfcData, unsigned int& uiReceiveTimeout);
    STATUSCODE connectThroughProxies(ConnectIfcData& rConnectIfcData, unsigned int uiReceiveTimeout);
    STATUSCODE connectDirect(ConnectIfcData& rConnectIfcData, unsigned int uiReceiveTimeout, bool bProxyTried);
    STATUSCODE attemptFirstRequest(ConnectIfcData& rConnectIfcData, unsigned int uiReceiveTimeout);
    STATUSCODE afterFirstAnswer(ConnectIfcData& rConnectIfcData);
    STATUSCODE connectOutcome(ConnectIfcData& rConnectIfcData, STATUSCODE status);
    // The common success ending of connect and send: response type, response
    // text, content type, cookies and state.
    void acceptAnswer(ConnectIfcData& rConnectIfcData);
    bool isCertAuthFailedCookieSet();
    // Group-URL cookie of the current answer (a Set-Cookie holding "tg=0").
    void storeGroupURLCookie(ConnectIfcData& rConnectIfcData);
    // A redirect leads to another host: clears what belonged to the old one,
    // asks for the agent's consent and pins the new host's address.
    STATUSCODE moveToHost(ConnectIfcData& rConnectIfcData, const URL& target);

    std::unique_ptr<CTransport> m_oTransport;
    ConnectIfcState m_eConnState = CONNECTIFC_STATE_IDLE;
    std::atomic<bool> m_bCheckingRlmTokenValidity{false};
    bool m_bHttpNotAllowed = false;
    // While sendOnce runs: an empty reply to its POST is not answered with
    // the same POST again.
    bool m_bSendOnce = false;
    IConnectIfcCB* m_pConnectIfcCB = nullptr;
    // Origins other than the gateway's that posture requests went to without
    // the token; each is logged once.
    std::set<std::string> m_postureOtherOrigins;
};

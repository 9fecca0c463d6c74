#pragma once
// The HTTPS transport through which the gateway exchange talks to the secure
// gateway: peer URL and pinned address, time limits, user agent, method and
// request text, request header lines, proxy, client certificate and pins,
// the last response (header and body), the server-certificate findings and
// thumbprint, an optional download file, and the transport's own copy of the
// local policy. CTransportCurlStatic is the implementation; one connection
// attempt owns one transport and uses it from one thread.
//
//   long rc = 0;
//   CTransportCurlStatic t(rc);
//   t.SetPeerURL("https://gw.example/", true);
//   t.SetPeerAddress(address);            // pins gw.example to the address
//   t.SetUseHttpGet(false); t.SetRequestString(document);
//   rc = t.SendRequest();                 // then GetResponseHeader(), GetResponseData()
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Api/ITransportCB.h"
#include "Common/IP/CHttpHeaderResponse.h"
#include "Common/Utility/CIPAddr.h"
#include "Common/Utility/URL.h"
#include "StatusCode.h"
#include "errors/CTRANSPORTErrors.h"

class CCertificate;
class LocalQVPolicyInfo;
class ProxyIfc;

// Request header lines ("Name: value", or "Name:" to suppress the library's
// own header of that name), each with its persistent flag.
typedef std::list<std::pair<std::string, bool>> HttpHeaderList;

class CTransport {
public:
    virtual ~CTransport();
    CTransport(const CTransport&) = delete;
    CTransport& operator=(const CTransport&) = delete;

    virtual STATUSCODE SetPeerURL(const std::string& url, bool updateOrig);
    virtual STATUSCODE SetPeerAddress(const CIPAddr& address);
    virtual STATUSCODE SetConnectTimeout(const int32_t& seconds);
    virtual STATUSCODE SetReceiveTimeout(const int32_t& seconds);
    virtual STATUSCODE SetSendTimeout(const int32_t& seconds);
    virtual STATUSCODE SetHttpUserAgent(const std::string& agent);
    virtual STATUSCODE SetRequestString(const std::string& request);
    virtual STATUSCODE SetUseHttpGet(bool get);
    virtual STATUSCODE SetHttpVersion(const std::string& version);
    virtual STATUSCODE AddRequestHeader(const std::string& name, const std::string& value, bool persistent);
    virtual STATUSCODE RemoveRequestHeader(const std::string& name);
    virtual STATUSCODE ReplaceRequestHeader(const std::string& name, const std::string& value);
    virtual STATUSCODE PreparePeerUrlAndHeaderForRequest();
    virtual STATUSCODE RemoveLastFromRequestHeader(const std::string& name);
    virtual STATUSCODE SetProxy(ProxyIfc* pProxy);
    virtual STATUSCODE SetNoProxy();
    virtual STATUSCODE clearRequestHeader(const std::string& name, bool persistent);
    virtual STATUSCODE SetGroupURLCookie(const std::string& cookie);
    virtual STATUSCODE SendRequest() = 0;
    virtual STATUSCODE IsInternetConnected() { return 0; }
    virtual bool Disconnect() = 0;
    virtual bool SetClientCert(CCertificate* pCert);
    virtual STATUSCODE SetQuorvelCookie(const std::string& value) = 0;
    // Drops the Cookie request option that SetGroupURLCookie and
    // SetQuorvelCookie set, and every cookie the gateway set: those belong to
    // one gateway origin (scheme, host and port) and must not follow a
    // redirect to another.
    virtual STATUSCODE ClearCookieOption() { return 0; }
    virtual void SetClientAuthCertNeeded() {}
    virtual bool IsClientAuthCertNeeded() { return false; }
    virtual bool GetUserCertSelectPrompt() { return false; }
    virtual void SetUserCertSelectPrompt(bool) {}
    virtual STATUSCODE PopulateDNSCache(const std::string&, uint16_t, const CIPAddr&)
    {
        return CTRANSPORT_ERROR_NOT_IMPLEMENTED;
    }

    STATUSCODE InitializePolicyInfo();
    // The transport's copy of the local policy in force: the most
    // restrictive one until InitializePolicyInfo takes the copy.
    const LocalQVPolicyInfo& GetPolicyInfo() const { return *m_pPolicyInfo; }
    // The peer URL with the "https://" scheme whatever its own protocol;
    // empty when it has no host.
    std::string GetPeerURL() const;
    const std::string& GetHost() const { return m_oPeerURL.getHost(); }
    const std::string& GetLocation() const { return m_oPeerURL.getLocation(); }
    void CachePeerURLAsOrigURL() { m_oOrigPeerURL = m_oPeerURL; }
    const URL& GetOrigURL() const { return m_oOrigPeerURL; }
    const CIPAddr& GetPeerAddress() const { return m_peerAddr; }
    int32_t GetConnectTimeout() const { return m_iConnectTimeout; }
    int32_t GetReceiveTimeout() const { return m_iReceiveTimeout; }
    int32_t GetSendTimeout() const { return m_iSendTimeout; }
    const std::string& GetHttpUserAgent() const { return m_tstrHttpUserAgent; }
    const std::string& GetRequestString() const { return m_tstrRequestString; }
    bool GetUseHttpGet() const { return m_bUseHttpGet; }
    const std::string& GetHttpVersion() const { return m_tstrHttpVersion; }
    const CHttpHeaderResponse& GetResponseHeader() const { return m_oResponseHeader; }
    const std::string& GetRawResponseHeader() const { return m_tstrRawResponseHeader; }
    std::pair<uint8_t*, uint32_t> GetResponseData() const { return m_pResponseData; }
    const std::string& GetPeerCertThumbprint() const { return m_tstrCurrentServerCertTp; }
    void ClearPeerCertThumbprint() { m_tstrCurrentServerCertTp.clear(); }
    CCertificate* GetClientCert() const { return m_poClientCert; }
    void ClearClientCert() { m_poClientCert = nullptr; }
    uint32_t getCertConfirmReasons() const { return m_uiCertConfirmReasons; }
    void setCertConfirmReasons(uint32_t reasons) { m_uiCertConfirmReasons = reasons; }
    // "NTLM" when the last response's proxy offers it, else "Basic" when
    // offered, else empty.
    std::string PickProxyAuthScheme() const;
    // The body of the next successful (2xx) answer goes to this file, written
    // beside it, synced and renamed over it (mode 0600): a failed or partial
    // download leaves the earlier file as it was. False when a download file
    // is already set or the file's directory cannot take it. With
    // bAsRealUser the file is in the real user's keeping (under the user's
    // home): it is checked and written with that user's file-system identity.
    bool SetFileDownloader(const std::string& path, bool bAsRealUser = false);
    void CloseFileDownloader();
    // The always-on policy in force (both preferences exactly "true").
    bool IsAlwaysOnEnabled() const;
    void SetStartBeforeLogon(bool b) { m_bIsStartBeforeLogon = b; }
    bool IsStartBeforeLogon() const { return m_bIsStartBeforeLogon; }
    void SetTransportCB(ITransportCB* pCB) { m_pTransportCB = pCB; }
    // The request status for a server-certificate verdict.
    static STATUSCODE TranslateCertificateErrors(STATUSCODE verdict);
    void SetCertificatePins(const std::list<std::string>& pins) { m_lCertificatePins = pins; }
    const HttpHeaderList& GetRequestHeaderList() const { return m_listHttpRequestHeader; }

protected:
    CTransport();

    virtual STATUSCODE OnRequestHeaderRemoved() = 0;
    void setInitialized() { m_bInitialized = true; }
    void resetInitialized() { m_bInitialized = false; }
    bool isInitialized() const { return m_bInitialized; }
    STATUSCODE setDefaultTimeouts();
    void clearResponseBuffers();
    void clearResponseData();
    bool hasDownloadFile() const { return !m_tstrDownloadPath.empty(); }
    // Replaces the download file's content with the body; true without one.
    bool writeDownloadFile(const uint8_t* pBody, size_t length);

private:
    bool m_bDownloadAsRealUser = false;
    URL m_oPeerURL;
    URL m_oOrigPeerURL;
    CIPAddr m_peerAddr;
    int32_t m_iConnectTimeout = 0;
    int32_t m_iReceiveTimeout = 0;
    int32_t m_iSendTimeout = 0;
    uint32_t m_uiCertConfirmReasons = 0;
    std::string m_tstrHttpUserAgent;
    std::string m_tstrRequestString;
    std::string m_tstrHttpVersion;
    bool m_bInitialized = false;
    bool m_bUseHttpGet = true;
    std::unique_ptr<LocalQVPolicyInfo> m_pPolicyInfo;
    bool m_bIsStartBeforeLogon = false;

protected:
    CHttpHeaderResponse m_oResponseHeader;
    std::string m_tstrRawResponseHeader;
    std::pair<uint8_t*, uint32_t> m_pResponseData{nullptr, 0};
    // Holds m_pResponseData's body while it is ours; empty once the gateway
    // exchange has taken the body over.
    std::unique_ptr<uint8_t[]> m_responseBody;
    std::unique_ptr<CCertificate> m_poPeerCert;
    CCertificate* m_poClientCert = nullptr;
    std::string m_tstrCurrentServerCertTp;
    std::string m_tstrDownloadPath;  // empty: no download file
    HttpHeaderList m_listHttpRequestHeader;
    bool m_bDeleteResponseData = true;
    std::unique_ptr<ProxyIfc> m_poProxy;
    ITransportCB* m_pTransportCB = nullptr;
    std::list<std::string> m_lCertificatePins;
};

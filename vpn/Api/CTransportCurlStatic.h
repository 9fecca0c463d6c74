#pragma once
// The transport over one libcurl easy handle with OpenSSL: the handle's
// options, the blocking request with its retry rule (a library timeout or a
// 500, 502, 503 or 504 is tried again, at most three times and never after
// the retry window), the response header and body, and the mapping of
// library results to CTRANSPORT_ERRORS. Its TLS half (context set-up, the
// server-certificate check through the certificate stores and the owner's
// callback, the client certificate whose signatures the certificate object
// makes) is in CTransportCurlTls.cpp.
//
// libcurl's own certificate checks are off because the TLS-context callback
// always installs ours; the handle never follows redirects and keeps its
// cookies (in memory, scoped by host) for its lifetime.
#include <curl/curl.h>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Api/CTransport.h"
#include "Common/HttpSession/CurlGlobal.h"
#include "CertificateTypes.h"
#include "CommonCrypt/Certificates/ServerTrust.h"

typedef struct ssl_st SSL;
typedef struct x509_st X509;
typedef struct x509_store_ctx_st X509_STORE_CTX;
typedef struct evp_pkey_st EVP_PKEY;
class CCertSigningKey;

class CTransportCurlStatic : public CTransport {
public:
    explicit CTransportCurlStatic(STATUSCODE& status);
    ~CTransportCurlStatic() override;

    STATUSCODE SetPeerURL(const std::string& url, bool updateOrig) override;
    STATUSCODE SetConnectTimeout(const int32_t& seconds) override;
    STATUSCODE SetReceiveTimeout(const int32_t& seconds) override;
    STATUSCODE SetHttpUserAgent(const std::string& agent) override;
    STATUSCODE SetUseHttpGet(bool get) override;
    STATUSCODE SetHttpVersion(const std::string& version) override;
    STATUSCODE AddRequestHeader(const std::string& name, const std::string& value, bool persistent) override;
    STATUSCODE SetProxy(ProxyIfc* pProxy) override;
    STATUSCODE SetNoProxy() override;
    STATUSCODE SetGroupURLCookie(const std::string& cookie) override;
    STATUSCODE SendRequest() override;
    bool Disconnect() override { return true; }
    bool SetClientCert(CCertificate* pCert) override;
    STATUSCODE SetQuorvelCookie(const std::string& value) override;
    STATUSCODE ClearCookieOption() override;
    void SetClientAuthCertNeeded() override { m_bClientAuthCertNeeded = true; }
    bool IsClientAuthCertNeeded() override { return m_bClientAuthCertNeeded; }

    // The text percent-encoded by libcurl (empty when it gives nothing).
    std::string URIEncode(const std::string& text);

    static size_t CurlDataCB(char* pData, size_t size, size_t count, void* pTransport);
    static size_t CurlHeaderCB(char* pData, size_t size, size_t count, void* pTransport);
    static CURLcode SslCtxFun(CURL* pCurl, void* pSslCtx, void* pTransport);
    static int PeerCertVerifyCB(X509_STORE_CTX* pStoreCtx, void* pTransport);
    static int ClientCertRequestCB(SSL* pSsl, X509** ppCert, EVP_PKEY** ppKey);
    // libcurl's informational texts only; headers and bodies never reach the log.
    static int curl_trace_cb(CURL* pCurl, curl_infotype type, char* pData, size_t size, void* pTransport);

    static const unsigned sm_uiMaxRetries = 3;
    static const unsigned sm_uiTotalRetryTime = 24000;  // milliseconds
    // Far above any real reply: a body that grows past it is refused while it
    // arrives (the transfer stops), never buffered whole first.
    static const size_t sm_uiMaxResponseBytes = 10 * 1024 * 1024;

protected:
    STATUSCODE OnRequestHeaderRemoved() override;

private:
    STATUSCODE setResponseHeaders(std::string& code);
    STATUSCODE setResponseData();
    STATUSCODE mapCurlError(CURLcode result);
    std::string getUserName();
    void setCertPasswordError(bool b) { m_bHadCertPasswordError = b; }
    void clearResponseHeaderList();
    void clearLocalTransferBuffers();
    // Notes a failed client-certificate signature of the last handshake.
    void noteSigningFailure();
    int verifyPeerCert(X509_STORE_CTX* pStoreCtx);
    // The transport's own status for a refused server certificate.
    static STATUSCODE refusalStatus(const ServerTrust::Verdict& verdict);
    int presentClientCert(SSL* pSsl, X509** ppCert, EVP_PKEY** ppKey);
    uint32_t allowedClientStores() const;
    CURLcode setTimeoutOption(CURLoption option, int32_t seconds);
    // One transfer of the handle, on the transport's own multi handle, whose
    // wait also watches the owner's abandon descriptor: an abandon ends it
    // with CURLE_ABORTED_BY_CALLBACK the moment it is set
    // (CTransportCurlTransfer.cpp).
    CURLcode performTransfer();
    bool isRequestAbandoned() const;
    void logCurlError(const char* pCallee, STATUSCODE status, CURLcode result);
    void clearProxyCredentials();

    CURL* m_hCurlHandle = nullptr;
    // Runs every transfer of the handle and keeps the connections between
    // requests, as the easy interface's own would.
    CURLM* m_hMulti = nullptr;
    std::string m_szPeerURL;
    std::string m_szHttpUserAgent;
    std::vector<char> m_szRequestString;  // NUL-terminated POST body; zeroed after each request
    bool m_bHadCertPasswordError = false;
    bool m_bHadCertSignHashError = false;
    bool m_bClientAuthCertNeeded = false;
    bool m_bTLS13Supported = true;
    int m_numberOfRetriesRemaining = sm_uiMaxRetries;
    curl_slist* m_CurlHeaderList = nullptr;
    curl_slist* m_CurlResolveList = nullptr;
    std::list<std::vector<char>> listResponseHeader;
    std::list<std::vector<char>> listResponseData;
    size_t m_uiResponseDataBytes = 0;  // the size of listResponseData's chunks together
    int32_t m_iConnectTimeout = 8;
    STATUSCODE m_serverCertVerifyError = 0;
    std::string m_strQuorvelCookie;
    static int sm_iSSLCTX_idx;
    eRSADigestFormat m_nRSADigestFormat = DIGEST_RSA_INVALID;
    std::string m_strClientSigalgs;
    // The client certificate's key as the TLS library sees it: a method of
    // its own hands every signature to the certificate object.
    std::unique_ptr<CCertSigningKey> m_pSigningKey;
    char m_strErrorBuf[CURL_ERROR_SIZE] = {};
};

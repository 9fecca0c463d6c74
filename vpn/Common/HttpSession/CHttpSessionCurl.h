#pragma once
// IHttpSession over the libcurl easy interface with OpenSSL. Each new TLS
// connection gets the program's TLS policy, and the server certificate is
// checked by a verification function the creator supplies; once one passes,
// its SHA-1 thumbprint is pinned and every later handshake of the session
// must present the same certificate. The session walks its proxy list on
// connection failures, can pin the server's host name to an address in
// libcurl's resolver cache (so no name lookup leaves the program), and
// collects response headers and, on request, the body.
//
//   long rc = 0;
//   CHttpSessionCurl s(rc, "https://gw.example/", "127.0.0.1", {}, "", "", "", "agent", 0, true, false,
//                      HTTP_CERT_TRUST_PROMPT_ALL, "", ctx, verify, 16384, nullptr, nullptr);
//   s.OpenRequest("https://gw.example/", HTTP_SESSION_REQUEST_FLAGS_DEFAULT, nullptr, HTTP_SESSION_VERB_GET);
//   unsigned last = 0; s.SendRequest(last, true, nullptr, 0, nullptr); s.CloseRequest();
//
// A session is used by one thread at a time; sessions share nothing, not even
// libcurl's error buffer, so probes may run them side by side.
#include <curl/curl.h>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "Common/HttpSession/IHttpSession.h"
#include "Common/Base/SecureString.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

// libcurl's progress-callback form: context, download total, downloaded,
// upload total, uploaded; non-zero aborts the transfer.
typedef int (*fpHttpSessionProgressCB)(void* pContext, double dlTotal, double dlNow, double ulTotal, double ulNow);

class CHttpSessionCurl : public IHttpSession {
public:
    // Bodies are refused while they arrive once they pass these: a reply
    // kept in memory, a download written to a file (the largest file the
    // client reads).
    static const size_t sm_uiMaxBufferBytes = 10 * 1024 * 1024;
    static const size_t sm_uiMaxFileBytes = 100 * 1024 * 1024;

    CHttpSessionCurl(long& status, const std::string& tstrServerName, const std::string& tstrServerIPAddr,
                     const std::list<std::string>& proxyAddressList, const std::string& tstrCachedProxyUser,
                     const std::string& tstrCachedProxyPassword, const std::string& tstrAuthCookie,
                     const std::string& tstrAgentName, unsigned short nPort, bool bUseHttps, bool bInitOpenSsl,
                     HTTP_CERT_TRUST_MODE eCertTrustMode, const std::string& tstrTrustedServerCertHash,
                     void* pCryptoContext, fpHttpSessionCryptoVerifyCert fpVC, unsigned ulDownloadChunkSize,
                     fpHttpSessionProgressCB cbProgress, void* pProgressContext);
    ~CHttpSessionCurl() override;
    CHttpSessionCurl(const CHttpSessionCurl&) = delete;
    CHttpSessionCurl& operator=(const CHttpSessionCurl&) = delete;

    long OpenRequest(const std::string& tstrURL, HTTP_SESSION_REQUEST_FLAGS RequestFlags, void* pContext,
                     HTTP_SESSION_VERB HttpVerb) override;
    void CloseRequest() override;
    long SetRequestHeader(const std::string& tstrHeaderName, const std::string& tstrHeaderContents) override;
    void SetDownloadToBuffer(bool bEnableDownloadToBuffer) override { m_bSaveToInternalBuffer = bEnableDownloadToBuffer; }
    long SendRequest(unsigned& ulLastError, bool bHandleErrors, void* pOptionalData, unsigned cbOptionalDataLen,
                     void* pContext) override;
    long QueryOption(void*, unsigned&, HTTP_SESSION_OPTIONS, void*, unsigned*) override
    {
        return HTTP_SESSION_ERROR_NOT_IMPLEMENTED;
    }
    long SetOption(const void* pHandle, unsigned& ulLastError, HTTP_SESSION_OPTIONS option, ...) override;
    long HttpQueryHeaders(unsigned& ulLastError, HTTP_SESSION_QUERY_TYPE QueryType, void* pBuffer,
                          unsigned* pulBufferLength, unsigned* pulIndex) override;
    long GetServerCert(unsigned&, void*, unsigned*) override { return HTTP_SESSION_ERROR_NOT_IMPLEMENTED; }
    long GetServerCertThumbprint(std::string&) override { return HTTP_SESSION_ERROR_NOT_IMPLEMENTED; }
    long GetProxyServer(char* pBuffer, unsigned long& rBufLen) override;
    long GetProxyUser(char* pBuffer, unsigned long& rBufLen) override;
    long GetProxyPassword(char* pBuffer, unsigned long& rBufLen) override;
    long GetProxyAuthority(char*, unsigned long&) override { return HTTP_SESSION_ERROR_NOT_IMPLEMENTED; }
    long GetStatusCode(unsigned& ulLastError, unsigned* pHttpStatusCode) override;
    long GetContentLength(unsigned& ulLastError, unsigned* pFileSize) override;
    long GetResponseHeaders(unsigned& ulLastError, std::string& tstrHeaders) override;
    bool HandleError(unsigned ulErrorCode, long& status) override;
    long ReadFile(unsigned char*, unsigned, unsigned*) override { return 0; }
    long WriteFile(unsigned char*, unsigned, unsigned*) override { return HTTP_SESSION_ERROR_NOT_IMPLEMENTED; }
    long SetDestinationFileHandle(void* hFile) override;
    void GetDownloadedFile(std::vector<unsigned char>& vecDownloadedFile) override { vecDownloadedFile = m_vDownloadedFile; }

    long SetFailOnHttpError(bool bFail);

    static CURLoption TranslateSessionOptions(HTTP_SESSION_OPTIONS option, std::string& name);
    static CURLINFO TranslateQueryType(HTTP_SESSION_QUERY_TYPE type);
    long TranslateRequestErrorToStatuscode(unsigned ulCurlCode) const;

    // libcurl's header callback: one raw response header line (a parser of
    // the server's bytes, so the header fuzz target calls it directly).
    static size_t CurlHeader(char* pData, size_t size, size_t count, void* pSession);

private:
    static size_t CurlWrite(char* pData, size_t size, size_t count, void* pFile);
    static size_t CurlDiscard(char* pData, size_t size, size_t count, void* pUnused);
    static size_t CurlWriteBuf(char* pData, size_t size, size_t count, void* pSession);
    static CURLcode CurlSslCtx(CURL* pCurl, void* pSslCtx, void* pSession);
    static int CurlTrace(CURL* pCurl, curl_infotype type, char* pData, size_t size, void* pSession);
    static int ServerCertVerifyCB(X509_STORE_CTX* pStoreCtx, void* pSession);
    static int ClientCertRequestCB(SSL* pSsl, X509** ppCert, EVP_PKEY** ppKey);

    long ServerCertVerify(X509_STORE_CTX* pStoreCtx);
    long getHeader(const std::string& name, std::string& value) const;
    long setNextProxy();
    long setNoProxy();
    void clearCachedProxyCredentials();
    static long copyOut(const std::string& text, char* pBuffer, unsigned long& rBufLen);

    CURL* m_hCurl = nullptr;
    bool m_bUseHttps;
    char m_strCurlError[CURL_ERROR_SIZE] = {};  // libcurl's error text; one per session
    std::string m_tstrServerName;
    std::string m_tstrServerIPAddr;
    unsigned short m_nPort;
    SecureString<std::string> m_tstrCookie;
    std::string m_tstrUserAgent;
    std::string m_tstrResponseHeaders;
    std::map<std::string, std::string> m_ResponseHeadersMap;
    HTTP_SESSION_VERB m_currentHttpVerb = HTTP_SESSION_VERB_GET;
    std::vector<char> m_pcOptionalPostData;  // copy of the last body, NUL-terminated; wiped
    bool m_bSaveToInternalBuffer = false;
    std::vector<unsigned char> m_vDownloadedFile;
    curl_slist* m_RequestHeaderList = nullptr;
    HTTP_CERT_TRUST_MODE m_eCertTrustMode;
    std::string m_tstrTrustedServerCertHash;
    void* m_pCryptoContext;
    curl_slist* m_CurlResolveList = nullptr;
    std::string m_tstrResolveValueRemove;
    std::string m_tstrSelectedProxyAddress;
    std::list<std::string> m_tstrProxyAddressList;
    SecureString<std::string> m_tstrCachedProxyUser;
    SecureString<std::string> m_tstrCachedProxyPassword;
    fpHttpSessionCryptoVerifyCert m_fpCryptoVerifyCert;
    uint32_t m_uiCertErrorBitmap = 0;
};

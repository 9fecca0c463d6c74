#pragma once
// An HTTP(S) session bound to one server, carrying one request at a time:
// open a request, set its headers, send it, then query the response. The
// headend probe makes one session per probe; CHttpSessionCurl is the one
// implementation.
#include <cstdint>
#include <string>
#include <vector>

#include "CertificateTypes.h"
#include "StatusCode.h"
#include "errors/HTTP_SESSIONErrors.h"

typedef struct x509_store_ctx_st X509_STORE_CTX;

enum HTTP_SESSION_REQUEST_FLAGS {
    HTTP_SESSION_REQUEST_NONE = 0,
    HTTP_SESSION_REQUEST_KEEP_CONNECTION = 1,
    HTTP_SESSION_REQUEST_NO_AUTH = 2,
    HTTP_SESSION_REQUEST_NO_CACHE_WRITE = 4,
    HTTP_SESSION_REQUEST_NO_CACHE_READ = 8,
    HTTP_SESSION_REQUEST_NO_AUTO_REDIRECT = 16,
    HTTP_SESSION_REQUEST_IGNORE_CERT_ERRORS = 32,
    HTTP_SESSION_REQUEST_MAX = 32,
    HTTP_SESSION_REQUEST_FLAGS_DEFAULT = 15,
    HTTP_SESSION_REQUEST_FLAGS_PROBE = 62,
};

enum HTTP_SESSION_VERB {
    HTTP_SESSION_VERB_GET = 0,
    HTTP_SESSION_VERB_POST = 1,
    HTTP_SESSION_VERB_HEAD = 2,
};

enum HTTP_SESSION_QUERY_TYPE {
    HTTP_SESSION_QUERY_STATUS_CODE = 0,
    HTTP_SESSION_QUERY_CONTENT_LENGTH = 1,
    HTTP_SESSION_QUERY_LOCATION = 2,
    HTTP_SESSION_QUERY_ALL_RESPONSE_HEADERS = 3,
    HTTP_SESSION_QUERY_CUSTOM = 4,
};

// How far the server certificate is trusted; the session only tells
// HTTP_CERT_TRUST_ANY (no check) from the rest and hands the mode to its
// verification function. Trusting anything exists only in test builds, so
// no release build can name it or turn the check off.
enum HTTP_CERT_TRUST_MODE {
    HTTP_CERT_TRUST_STRICT = 0,
    HTTP_CERT_TRUST_SEMI_STRICT = 1,
    HTTP_CERT_TRUST_PROMPT_ONCE = 2,
    HTTP_CERT_TRUST_PROMPT_ALL = 3,
#ifdef QUILLON_TEST_SEAMS
    HTTP_CERT_TRUST_ANY = 4,
#endif
};

// The libcurl options a session sets; see CHttpSessionCurl::TranslateSessionOptions.
enum HTTP_SESSION_OPTIONS {
    HTTP_SESSION_OPTION_SECURITY_FLAGS = 0,
    HTTP_SESSION_OPTION_CONNECTION_OPTS = 1,
    HTTP_SESSION_OPTION_QUERY_CERTIFICATE = 2,
    HTTP_SESSION_OPTION_GLOBAL_CONNECTED = 3,
    HTTP_SESSION_OPTION_CONNECT_TIMEOUT = 4,
    HTTP_SESSION_OPTION_FOLLOWLOCATION = 5,
    HTTP_SESSION_OPTION_CONNECTION_CLOSE = 6,
    HTTP_SESSION_OPTION_COOKIEFILE = 7,
    HTTP_SESSION_OPTION_COOKIE = 8,
    HTTP_SESSION_OPTION_WRITEFUNCTION = 9,
    HTTP_SESSION_OPTION_WRITEDATA = 10,
    HTTP_SESSION_OPTION_HEADERFUNCTION = 11,
    HTTP_SESSION_OPTION_HEADERDATA = 12,
    HTTP_SESSION_OPTION_PROGRESSFUNCTION = 13,
    HTTP_SESSION_OPTION_PROGRESSDATA = 14,
    HTTP_SESSION_OPTION_NOPROGRESS = 15,
    HTTP_SESSION_OPTION_SSL_CTX_FUNCTION = 16,
    HTTP_SESSION_OPTION_SSL_CTX_DATA = 17,
    HTTP_SESSION_OPTION_USERAGENT = 18,
    HTTP_SESSION_OPTION_BUFFERSIZE = 19,
    HTTP_SESSION_OPTION_PROXY = 20,
    HTTP_SESSION_OPTION_PROXY_PORT = 21,
    HTTP_SESSION_OPTION_PORT = 22,
    HTTP_SESSION_OPTION_SSL_VERIFYPEER = 23,
    HTTP_SESSION_OPTION_SSL_VERIFYHOST = 24,
    HTTP_SESSION_OPTION_URL = 25,
    HTTP_SESSION_OPTION_HEADER = 26,
    HTTP_SESSION_OPTION_SSLVERSION = 27,
    HTTP_SESSION_OPTION_ERRORBUFFER = 28,
    HTTP_SESSION_OPTION_VERBOSE = 29,
    HTTP_SESSION_OPTION_STDERR = 30,
    HTTP_SESSION_OPTION_NOSIGNAL = 31,
    HTTP_SESSION_OPTION_PROXY_USERNAME = 32,
    HTTP_SESSION_OPTION_PROXY_PASSWORD = 33,
    HTTP_SESSION_OPTION_REFRESH = 34,
    HTTP_SESSION_OPTION_GET = 35,
    HTTP_SESSION_OPTION_POST = 36,
    HTTP_SESSION_OPTION_POST_DATA = 37,
    HTTP_SESSION_OPTION_POST_DATA_LEN = 38,
    HTTP_SESSION_OPTION_LOW_SPEED_LIMIT = 39,
    HTTP_SESSION_OPTION_LOW_SPEED_TIME = 40,
    HTTP_SESSION_OPTION_HTTP_VERSION = 41,
    HTTP_SESSION_OPTION_FAILONERROR = 42,
    HTTP_SESSION_OPTION_DEBUGFUNCTION = 43,
    HTTP_SESSION_OPTION_RESOLVE = 44,
    HTTP_SESSION_OPTION_TLS_CIPHERS = 45,
    HTTP_SESSION_OPTION_TLS13_CIPHERS = 46,
};

// The certificate check a session's creator supplies: context, the store
// context of the handshake, the verification context,
// server name, trust mode, pinned thumbprint, and the findings it fills
// (CertConfirmReasonMask bits). 0 accepts the certificate.
typedef long (*fpHttpSessionCryptoVerifyCert)(void* pCryptoContext, const X509_STORE_CTX* pStoreCtx,
                                              eCertContextID certContextID, const std::string& tstrServerName,
                                              HTTP_CERT_TRUST_MODE eTrustMode, const std::string& tstrThumbprint,
                                              uint32_t& ruiCertErrors);

class IHttpSession {
public:
    virtual ~IHttpSession() = default;

    virtual long OpenRequest(const std::string& tstrURL, HTTP_SESSION_REQUEST_FLAGS RequestFlags, void* pContext,
                             HTTP_SESSION_VERB HttpVerb) = 0;
    virtual void CloseRequest() = 0;
    virtual long SetRequestHeader(const std::string& tstrHeaderName, const std::string& tstrHeaderContents) = 0;
    virtual void SetDownloadToBuffer(bool bEnableDownloadToBuffer) = 0;
    virtual long SendRequest(unsigned& ulLastError, bool bHandleErrors, void* pOptionalData,
                             unsigned cbOptionalDataLen, void* pContext) = 0;
    virtual long QueryOption(void* pHandle, unsigned& ulLastError, HTTP_SESSION_OPTIONS option, void* pBuffer,
                             unsigned* pulBufferLength) = 0;
    // Sets one option on the handle; a null handle means the session's own.
    virtual long SetOption(const void* pHandle, unsigned& ulLastError, HTTP_SESSION_OPTIONS option, ...) = 0;
    virtual long HttpQueryHeaders(unsigned& ulLastError, HTTP_SESSION_QUERY_TYPE QueryType, void* pBuffer,
                                  unsigned* pulBufferLength, unsigned* pulIndex) = 0;
    virtual long GetServerCert(unsigned& ulLastError, void* pBuffer, unsigned* pulBufferLength) = 0;
    virtual long GetServerCertThumbprint(std::string& tstrThumbprint) = 0;
    virtual long GetProxyServer(char* pBuffer, unsigned long& rBufLen) = 0;
    virtual long GetProxyUser(char* pBuffer, unsigned long& rBufLen) = 0;
    virtual long GetProxyPassword(char* pBuffer, unsigned long& rBufLen) = 0;
    virtual long GetProxyAuthority(char* pBuffer, unsigned long& rBufLen) = 0;
    virtual long GetStatusCode(unsigned& ulLastError, unsigned* pHttpStatusCode) = 0;
    virtual long GetContentLength(unsigned& ulLastError, unsigned* pFileSize) = 0;
    virtual long GetResponseHeaders(unsigned& ulLastError, std::string& tstrHeaders) = 0;
    // Whether a failed request is tried again (the status is not changed).
    virtual bool HandleError(unsigned ulErrorCode, long& status) = 0;
    virtual long ReadFile(unsigned char* pBuffer, unsigned cbBuffer, unsigned* pcbRead) = 0;
    virtual long WriteFile(unsigned char* pBuffer, unsigned cbBuffer, unsigned* pcbWritten) = 0;
    virtual long SetDestinationFileHandle(void* hFile) = 0;
    virtual void GetDownloadedFile(std::vector<unsigned char>& vecDownloadedFile) = 0;
};

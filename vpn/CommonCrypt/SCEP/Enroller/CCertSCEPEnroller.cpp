// One enrollment's exchange: the request path of each step and the reading
// of each CA reply.
#include "CommonCrypt/SCEP/Enroller/CCertSCEPEnroller.h"

#include <cstdlib>
#include <cstring>

#include "Common/Logging/CAppLog.h"
#include "CommonCrypt/Certificates/COpensslUtility.h"
#include "CommonCrypt/SCEP/Enroller/ICAChainTrust.h"
#include "CommonCrypt/SCEP/scep.h"

namespace {

const int kHttpOk = 200;

// A malloc'ed text of the library, released on every path.
struct LibraryText {
    // Stays null if the library fails; free accepts null, so the early return needs no special
    // case.
    char* text = nullptr;
    size_t length = 0;
    ~LibraryText() { free(text); }
};

// The HTTP message for the CA of a request already wrapped: the same for a
// first request and for a poll while the CA holds it pending.
long createMessage(const scep_ca_info_t* pCaInfo, const scep_request_t& request, std::string& tstrHTTP)
{
    LibraryText msg;
    msg.text = scep_pkcs_create_msg(pCaInfo, request.request_payload, request.request_payload_len, &msg.length);
    if (msg.text == nullptr) {
        CAPPLOG_RC(DBG_Error, "scep_pkcs_create_msg", CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED,
                   "scep_pkcs_create_msg failed");
        return CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED;
    }
    // Copied by length, so a zero byte in the message does not cut it short.
    tstrHTTP.assign(msg.text, msg.length);
    return 0;
}

}  // namespace

// Sets defaults only. The peer and the other exchange objects stay null until Initialize and the
// later steps make them.
CCertSCEPEnroller::CCertSCEPEnroller()
    : m_bAccessControl(1, '\0'),
      m_iKeySize(MinimumKeySize),
      m_uiPendingRetryDelay(10000),
      m_state(SCEP_UNKNOWN),
      m_caInfo(nullptr),
      m_caCertBundle(nullptr),
      m_subjName(nullptr),
      m_privateKey(nullptr),
      m_p10(nullptr),
      m_newCert(nullptr),
      m_scepRequest(nullptr),
      // SHA-1 signatures can be forged; every CA of the last decade reads SHA-256.
      m_sigAlg(SCEP_HASH_SHA256),
      m_encAlg(SCEP_ENC_3DES),
      m_bAllowNonCaCert(false),
      m_pCATrust(nullptr)
{
}

CCertSCEPEnroller::~CCertSCEPEnroller()
{
    ClearDistName();
    releaseExchange();
}

// Frees what one exchange built and nulls each pointer, so it can run repeatedly: before each new
// exchange and at destruction. Settings such as m_subjName and the key size are left alone and
// carry over to the next Initialize. The request goes before the key, the PKCS#10 object and the
// CA bundle it was given, so it does not outlive them.
void CCertSCEPEnroller::releaseExchange()
{
    scep_request_destroy(m_scepRequest);
    m_scepRequest = nullptr;
    p10_enrollment_request_destroy(m_p10);
    m_p10 = nullptr;
    keypair_destroy(m_privateKey);
    m_privateKey = nullptr;
    X509_free(m_newCert);
    m_newCert = nullptr;
    scep_peer_destroy(m_caInfo);
    m_caInfo = nullptr;
    scep_cert_bundle_destroy(m_caCertBundle);
    m_caCertBundle = nullptr;
}

void CCertSCEPEnroller::SetChallengePW(const std::string& tstrChallengePW) { m_tstrChallengePW = tstrChallengePW; }
void CCertSCEPEnroller::SetCADomain(const std::string& tstrCADomain) { m_tstrCADomain = tstrCADomain; }
void CCertSCEPEnroller::SetCAFingerprint(const std::string& tstrThumbprint) { m_tstrCAThumbprint = tstrThumbprint; }
void CCertSCEPEnroller::SetPendingRetryDelay(unsigned int uiMilliseconds) { m_uiPendingRetryDelay = uiMilliseconds; }
void CCertSCEPEnroller::SetGetCACertCheckExemption(bool bAllowNonCaCert) { m_bAllowNonCaCert = bAllowNonCaCert; }
void CCertSCEPEnroller::SetAccessControl(bool bAccessControl) { m_bAccessControl.assign(1, bAccessControl ? 1 : 0); }
// Read when requestCertMessage creates the request; a poll wraps the existing request again, so a
// later change does not reach it.
void CCertSCEPEnroller::SetCAOffersAES(bool bAES) { m_encAlg = bAES ? SCEP_ENC_AES : SCEP_ENC_3DES; }
// Borrowed: neither releaseExchange nor the destructor frees it, so the caller keeps it alive.
void CCertSCEPEnroller::SetCAChainTrust(ICAChainTrust* pTrust) { m_pCATrust = pTrust; }

// A refused size leaves the previous one in force, and the constructor starts at MinimumKeySize,
// so an enrollment can go ahead after a refusal with the old value.
long CCertSCEPEnroller::SetKeySize(int iKeySize)
{
    if (iKeySize < MinimumKeySize) {
        CAPPLOG_RC(DBG_Error, "CCertSCEPEnroller::SetKeySize", CERTSCEPENROLLER_ERROR_BAD_PARAMETER,
                   "Key size %d refused, at least %d bits", iKeySize, MinimumKeySize);
        return CERTSCEPENROLLER_ERROR_BAD_PARAMETER;
    }
    m_iKeySize = iKeySize;
    return 0;
}

// The proxy is stored in the peer, which Initialize creates. Initialize also frees the previous
// peer, so the proxy has to be set again after each call to it.
long CCertSCEPEnroller::SetProxy(const std::string& tstrHost, int iPort, const std::string& tstrUser,
                                 const std::string& tstrPassword)
{
    if (m_caInfo == nullptr) {
        return CERTSCEPENROLLER_ERROR_NOT_INITIALIZED;
    }
    const scep_status_t rc =
        scep_peer_proxy_set(m_caInfo, tstrHost.c_str(), iPort, tstrUser.c_str(), tstrPassword.c_str());
    if (rc != SCEP_STATUS_SUCCESS) {
        CAPPLOG_RC(DBG_Error, "scep_peer_proxy_set", CERTSCEPENROLLER_ERROR_UNEXPECTED, "scep_peer_proxy_set failed: %d",
                   rc);
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    return 0;
}

long CCertSCEPEnroller::Initialize(const std::string& tstrCAURL)
{
    // Reset before any step that can fail, so that a failed call does not leave the state or
    // objects of an earlier enrollment in use.
    m_state = SCEP_UNKNOWN;
    releaseExchange();
    COpensslUtility::InitOpenSSL(true);
    const scep_status_t rc = scep_init();
    if (rc != SCEP_STATUS_SUCCESS) {
        CAPPLOG_RC(DBG_Error, "scep_init", CERTSCEPENROLLER_ERROR_UNEXPECTED, "scep_init failed: %d", rc);
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    m_tstrCAURL = tstrCAURL;
    m_caInfo = scep_url_to_peer(tstrCAURL.c_str());
    if (m_caInfo == nullptr) {
        CAPPLOG_RC(DBG_Error, "scep_url_to_peer", CERTSCEPENROLLER_ERROR_UNEXPECTED, "scep_url_to_peer failed: %d",
                   SCEP_STATUS_ERROR);
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    scep_logging_set(LOG_ERR, LOG_TYPE_NORMAL);
    return 0;
}

// Takes the request path out of a complete HTTP message: the first word of the request line that
// begins with a slash. For "GET /scep?operation=GetCACert HTTP/1.0" the word at 0 is "GET", so the
// search moves to 4 and returns "/scep?operation=GetCACert". A target written as a full URL does
// not begin with a slash and is not matched.
long CCertSCEPEnroller::convertHTTPtoRequest(const std::string& tstrHTTP, std::string& tstrRequest)
{
    tstrRequest.clear();
    if (tstrHTTP.empty()) {
        return CERTSCEPENROLLER_ERROR_BAD_PARAMETER;
    }
    // Only the request line matters; a POST body may hold any byte.
    const std::string line = tstrHTTP.substr(0, tstrHTTP.find_first_of("\r\n"));
    size_t start = 0;
    while (start < line.length()) {
        size_t space = line.find(' ', start);
        if (space == std::string::npos) {
            // The last word has no space after it; the end of the line closes it, and start then
            // moves past the end and stops the loop.
            space = line.length();
        }
        if (line[start] == '/') {
            tstrRequest = line.substr(start, space - start);
            return 0;
        }
        // With two spaces in a row the word is empty and start advances by one, so repeated spaces
        // do no harm.
        start = space + 1;
    }
    return CERTSCEPENROLLER_ERROR_MALFORMED_REQUEST;
}

long CCertSCEPEnroller::requestCACertMessage(std::string& tstrHTTP)
{
    // An unset domain goes to the library as null, not as an empty text.
    char* msg = scep_GetCaCert_create_msg(m_caInfo, m_tstrCADomain.empty() ? nullptr : m_tstrCADomain.c_str());
    if (msg == nullptr) {
        CAPPLOG_RC(DBG_Error, "scep_GetCaCert_create_msg", CERTSCEPENROLLER_ERROR_CACERT_REQUEST_FAILED,
                   "scep_GetCaCert_create_msg failed");
        return CERTSCEPENROLLER_ERROR_CACERT_REQUEST_FAILED;
    }
    tstrHTTP.assign(msg);
    free(msg);
    // The state moves only once the message exists. After a failure it is still SCEP_UNKNOWN and
    // GetRequestData can be called again.
    m_state = SCEP_REQUESTING_CA_CERTS;
    return 0;
}

// Makes a new key pair and gives it to m_scepRequest as the signing key, with no existing
// certificate beside it (the null argument). generatePKCS10 then uses the same key, so the key
// that signs the message is the one to be certified. m_scepRequest must already exist.
long CCertSCEPEnroller::generatePrivateKey()
{
    keypair_destroy(m_privateKey);
    m_privateKey = rsa_keypair_new(m_iKeySize);
    if (m_privateKey == nullptr) {
        CAPPLOG_RC(DBG_Error, "rsa_keypair_new", CERTSCEPENROLLER_ERROR_UNEXPECTED, "rsa_keypair_new failed: %d",
                   m_iKeySize);
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    const scep_status_t rc = scep_request_p7_siginfo_set(m_scepRequest, m_privateKey, nullptr);
    if (rc != SCEP_STATUS_SUCCESS) {
        CAPPLOG_RC(DBG_Error, "scep_request_p7_siginfo_set", CERTSCEPENROLLER_ERROR_UNEXPECTED,
                   "scep_request_p7_siginfo_set failed: %d", rc);
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    return 0;
}

// Builds the PKCS#10 request from the subject and the optional settings and attaches it to
// m_scepRequest. It needs the key, so generatePrivateKey has to run first. Empty usage and
// alternative-name settings are passed as null, like the challenge.
long CCertSCEPEnroller::generatePKCS10()
{
    p10_enrollment_request_destroy(m_p10);
    // No challenge configured means no challengePassword attribute: a
    // made-up one would only tell the CA something false.
    m_p10 = p10_enrollment_request_new(m_privateKey, m_sigAlg, m_subjName,
                                       m_tstrChallengePW.length() != 0 ? m_tstrChallengePW.c_str() : nullptr, nullptr,
                                       m_tstrUsage.empty() ? nullptr : m_tstrUsage.c_str(), nullptr, nullptr, 0, 0,
                                       m_tstrSAN.empty() ? nullptr : m_tstrSAN.c_str());
    if (m_p10 == nullptr) {
        CAPPLOG_RC(DBG_Error, "p10_enrollment_request_new", CERTSCEPENROLLER_ERROR_UNEXPECTED,
                   "p10_enrollment_request_new failed: %d", SCEP_STATUS_ERROR);
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    const scep_status_t rc = scep_request_p10_request_set(m_scepRequest, m_p10);
    if (rc != SCEP_STATUS_SUCCESS) {
        CAPPLOG_RC(DBG_Error, "scep_request_p10_request_set", CERTSCEPENROLLER_ERROR_UNEXPECTED,
                   "scep_request_p10_request_set failed: %d", rc);
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    return 0;
}

// Builds the first certificate request. The order matters: the request object receives the key and
// then the PKCS#10 object, and only then can it be wrapped and turned into a message.
// GetRequestData calls this after the CA bundle has passed its thumbprint check. If a step fails
// the state stays as it was, and the next attempt starts over with a new key.
long CCertSCEPEnroller::requestCertMessage(std::string& tstrHTTP)
{
    // On a second attempt the old request still has the previous key and PKCS#10 object, which the
    // two generate steps are about to free, so it has to go first.
    scep_request_destroy(m_scepRequest);
    m_scepRequest = scep_request_new(m_sigAlg, m_encAlg, m_caCertBundle);
    if (m_scepRequest == nullptr) {
        CAPPLOG_RC(DBG_Error, "scep_request_new", CERTSCEPENROLLER_ERROR_UNEXPECTED, "scep_request_new failed: %d",
                   SCEP_STATUS_ERROR);
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    CAPPLOG_RETURN_IF_FAILED("CCertSCEPEnroller::generatePrivateKey", generatePrivateKey());
    CAPPLOG_RETURN_IF_FAILED("CCertSCEPEnroller::generatePKCS10", generatePKCS10());
    const scep_status_t rc = scep_request_p7_wrap(m_scepRequest, SCEP_REQUEST_PKCSREQ);
    if (rc != SCEP_STATUS_SUCCESS) {
        CAPPLOG_RC(DBG_Error, "scep_request_p7_wrap", CERTSCEPENROLLER_ERROR_UNEXPECTED,
                   "scep_request_p7_wrap failed: %d", rc);
        return CERTSCEPENROLLER_ERROR_UNEXPECTED;
    }
    if (const long failed = createMessage(m_caInfo, *m_scepRequest, tstrHTTP)) {
        return failed;
    }
    m_state = SCEP_REQUESTING_CERT;
    return 0;
}

// Wraps the existing request again under the polling operation. Key and PKCS#10 object stay the
// same, because a poll must refer to the enrollment the CA already holds; a new key would make it
// a different one.
long CCertSCEPEnroller::requestPendingMessage(std::string& tstrHTTP)
{
    const scep_status_t rc = scep_request_p7_wrap(m_scepRequest, SCEP_REQUEST_GETCERTINIT);
    if (rc != SCEP_STATUS_SUCCESS) {
        CAPPLOG_RC(DBG_Error, "scep_request_p7_wrap", CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED,
                   "scep_request_p7_wrap failed.");
        return CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED;
    }
    if (const long failed = createMessage(m_caInfo, *m_scepRequest, tstrHTTP)) {
        return failed;
    }
    m_state = SCEP_REQUESTING_CERT;
    return 0;
}

// Gives the path to send next, chosen by m_state; sending it is up to the caller. The calls
// alternate: GetRequestData, the transfer, ProcessResponse, first for the CA certificates and then
// for the certificate itself.
long CCertSCEPEnroller::GetRequestData(std::string& tstrRequest)
{
    tstrRequest.clear();
    std::string http;
    long status = 0;
    switch (m_state) {
    case SCEP_UNKNOWN:
        status = requestCACertMessage(http);
        break;
    case SCEP_REQUESTING_CA_CERTS_COMPLETE:
        status = requestCertMessage(http);
        break;
    case SCEP_REQUESTING_CERT_PENDING:
        status = requestPendingMessage(http);
        break;
    // The other states have nothing to send. http stays empty and convertHTTPtoRequest answers
    // with CERTSCEPENROLLER_ERROR_BAD_PARAMETER. This also happens when a second request is asked
    // for before the first reply was processed.
    default:
        break;
    }
    if (status != 0) {
        return status;
    }
    status = convertHTTPtoRequest(http, tstrRequest);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CCertSCEPEnroller::convertHTTPtoRequest", status);
    }
    return status;
}

// Joins headers and body, which the caller received separately, into the single raw response that
// the SCEP library parses.
long CCertSCEPEnroller::convertResponsetoHTTP(const unsigned char* pBody, size_t uiBodyLen,
                                              const std::string& tstrHeaders, scep_http_reply_t& reply)
{
    // Cleared before the first return, because ProcessResponse calls http_reply_cleanup even when
    // this method fails before a buffer exists.
    memset(&reply, 0, sizeof reply);
    if (pBody == nullptr || uiBodyLen == 0 || tstrHeaders.empty()) {
        return CERTSCEPENROLLER_ERROR_BAD_PARAMETER;
    }
    // Headers and body meet at exactly one empty line, however the caller
    // ended its header text.
    std::string head = tstrHeaders;
    // A header text ending in one line break loses 2 characters and gets 4 back; one ending in an
    // empty line loses 4 and gets the same 4 back.
    while (!head.empty() && (head.back() == '\r' || head.back() == '\n')) {
        head.pop_back();
    }
    head += "\r\n\r\n";
    const size_t size = head.length() + uiBodyLen;
    // The extra byte is for the terminator and is not counted in buffer_size: 100 bytes of headers
    // and 50 of body allocate 151 and report 150. The body may hold zero bytes, so its length must
    // come from buffer_size.
    reply.buffer = static_cast<char*>(OPENSSL_malloc(size + 1));
    if (reply.buffer == nullptr) {
        return CERTSCEPENROLLER_ERROR_MEMALLOC_FAILED;
    }
    memcpy(reply.buffer, head.data(), head.length());
    memcpy(reply.buffer + head.length(), pBody, uiBodyLen);
    reply.buffer[size] = '\0';
    reply.buffer_size = size;
    return 0;
}

long CCertSCEPEnroller::ProcessResponse(const unsigned char* pBody, size_t uiBodyLen, const std::string& tstrHeaders,
                                        int& iDelay)
{
    // Changed to 0 only when the CA certificates were accepted and the next request can follow at
    // once. It is still -1 after a failure and after the certificate has been issued.
    iDelay = -1;
    scep_http_reply_t reply;
    long status = convertResponsetoHTTP(pBody, uiBodyLen, tstrHeaders, reply);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CCertSCEPEnroller::convertResponsetoHTTP", status);
        http_reply_cleanup(&reply);
        return status;
    }
    switch (m_state) {
    case SCEP_REQUESTING_CA_CERTS:
        status = processCACertReply(reply, iDelay);
        break;
    case SCEP_REQUESTING_CERT:
        status = processCertReply(reply, iDelay);
        break;
    default:
        // A reply without an open request, such as one before the first GetRequestData or after
        // the certificate has arrived, is refused and leaves the state as it is.
        status = CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED;
        CAPPLOG_RC(DBG_Error, "CCertSCEPEnroller::ProcessResponse", status, "Invalid SCEP enrollment state: %d",
                   m_state);
        break;
    }
    http_reply_cleanup(&reply);
    return status;
}

// Accepts the CA's certificates in two stages: the library must find a CA certificate in the
// reply, and then the thumbprint check must pass. Until both succeed the state stays at
// SCEP_REQUESTING_CA_CERTS, so GetRequestData cannot go on to a certificate request.
long CCertSCEPEnroller::processCACertReply(scep_http_reply_t& reply, int& iDelay)
{
    scep_cert_bundle_t* bundle = scep_GetCaCert_analyze_response_with_check_policy(&reply, m_bAllowNonCaCert ? 1 : 0);
    // A bundle without a CA certificate counts as no bundle. It is dropped here, before the stored
    // one is touched.
    if (bundle == nullptr || scep_cacert_get(bundle) == nullptr) {
        scep_cert_bundle_destroy(bundle);
        CAPPLOG_ERROR_RC("scep_GetCaCert_analyze_response_with_check_policy",
                         CERTSCEPENROLLER_ERROR_CACERT_REQUEST_FAILED);
        return CERTSCEPENROLLER_ERROR_CACERT_REQUEST_FAILED;
    }
    scep_cert_bundle_destroy(m_caCertBundle);
    // Stored before it is checked because validateCAThumbPrint takes no argument and has to find
    // the bundle in the member.
    m_caCertBundle = bundle;
    const long status = validateCAThumbPrint();
    if (status != 0) {
        // A CA we cannot vouch for must not be used by a later step.
        scep_cert_bundle_destroy(m_caCertBundle);
        m_caCertBundle = nullptr;
        return status;
    }
    m_state = SCEP_REQUESTING_CA_CERTS_COMPLETE;
    iDelay = 0;
    return 0;
}

// Checks the reply in layers: the HTTP answer, then the PKCS#7 envelope, then the CA's own status,
// then the certificate. m_newCert and m_state change only when all of them succeed.
long CCertSCEPEnroller::processCertReply(scep_http_reply_t& reply, int& iDelay)
{
    if (m_scepRequest == nullptr) {
        CAPPLOG_ERROR_RC("CCertSCEPEnroller::ProcessResponse", CERTSCEPENROLLER_ERROR_NULL_POINTER);
        return CERTSCEPENROLLER_ERROR_NULL_POINTER;
    }
    // This call must come first: the conversion filled in the buffer alone, and status, payload
    // and bytes are set by the analysis. The operation from the last wrap says which kind of reply
    // to expect.
    const int length = scep_analyze_http_response(&reply, m_scepRequest->operation);
    // An error page is never a CertRep, whatever its body looks like.
    if (length < 1 || reply.status != kHttpOk) {
        CAPPLOG_RC(DBG_Error, "scep_analyze_http_response", CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED,
                   "scep_analyze_http_response failed (HTTP status %d)", reply.status);
        return CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED;
    }
    // The request is passed along because it holds the private key that opens the CA's answer. The
    // decoded result lands in m_scepRequest->reply, which the switch below reads.
    const scep_status_t rc = pkcs7_unwrap_and_verify(reinterpret_cast<const unsigned char*>(reply.payload),
                                                     reply.bytes, &m_scepRequest->reply, m_scepRequest);
    if (rc != SCEP_STATUS_SUCCESS) {
        CAPPLOG_RC(DBG_Error, "pkcs7_unwrap_and_verify", CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED,
                   "Failed to decode pkcs7");
        return CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED;
    }
    switch (m_scepRequest->reply.scep_reply_status) {
    case SCEP_REPLY_STATUS_SUCCESS: {
        X509* issued = scep_enrollment_analyze_response(m_scepRequest);
        if (issued == nullptr) {
            CAPPLOG_RC(DBG_Error, "scep_enrollment_analyze_response", CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED,
                       "scep_enrollment_analyze_response: cert is NULL");
            return CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED;
        }
        // The certificate still belongs to the request, so a reference is added for m_newCert.
        // Without it, releaseExchange would release the same reference twice, once through the
        // request and once through m_newCert. Adding it before freeing the old certificate also
        // keeps this right if both are the same object.
        X509_up_ref(issued);
        X509_free(m_newCert);
        m_newCert = issued;
        m_state = SCEP_REQUESTING_CERT_COMPLETE;
        return 0;
    }
    case SCEP_REPLY_STATUS_PENDING:
        // Polling belongs to mobile systems, where the CA answers later; a
        // desktop enrollment needs a CA that approves at once.
        (void)iDelay;
        // The state stays at SCEP_REQUESTING_CERT and iDelay at -1, so the caller gets an error
        // and no invitation to poll.
        CAPPLOG_RC(DBG_Error, "pkcs7_unwrap_and_verify", CERTSCEPENROLLER_ERROR_POLLING_NOT_SUPPORTED,
                   "pkcs7_unwrap_and_verify: Unsupported SCEP polling mode detected");
        return CERTSCEPENROLLER_ERROR_POLLING_NOT_SUPPORTED;
    // A rejection by the CA and a status value not listed above end the same way, with m_newCert
    // unchanged.
    default:
        CAPPLOG_RC(DBG_Error, "pkcs7_unwrap_and_verify", CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED,
                   "Failure code returned by CA");
        return CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED;
    }
}

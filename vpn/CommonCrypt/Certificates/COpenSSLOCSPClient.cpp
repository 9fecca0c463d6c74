/*
 * Asks the OCSP responders named in a certificate chain whether its certificates are revoked, and
 * turns the outcome into 0 or an OCSPCLIENT_ERROR code. The constructors build a trust store from
 * the anchors. CheckRevocationStatus then walks the chain, pairs each certificate that is not
 * self-issued with its issuer, and passes the pair down through checkCertificate and
 * queryResponder to CheckResponse, which judges the answer's bytes. The chain is kept in a member
 * during the walk because CheckResponse needs it to look for the response signer. OpenSSL's
 * per-thread error queue is the second shared state: getError and transferFailure read failures
 * from it, so they must run before another OpenSSL call disturbs it.
 */
#include "CommonCrypt/Certificates/COpenSSLOCSPClient.h"

#include <memory>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/http.h>
#include <openssl/httperr.h>
#include <openssl/ocsp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "Common/Logging/CAppLog.h"
#include "CommonCrypt/Certificates/CCertificate.h"
#include "CommonCrypt/Certificates/COpenSSLCertUtils.h"
#include "TestSeams.h"

namespace {

// One query ends within this bound, however the responder paces its bytes.
const uint64_t kQueryBoundMs = 5000;
// OpenSSL reads http_proxy from the environment unless told otherwise: a
// revocation query goes to the responder itself, never through a proxy
// that would learn which gateways are checked (or fail to carry the query).
const char* const kNoProxy = "";
// OCSP answers are small; anything larger is not one.
const size_t kMaxResponseBytes = 64 * 1024;

// Frees the certificates along with the stack: each stack here holds its own reference to each of
// its members, so a holder of the same certificate elsewhere is unaffected.
struct StackFree {
    void operator()(STACK_OF(X509) * p) const { sk_X509_pop_free(p, X509_free); }
};
struct RequestFree {
    void operator()(OCSP_REQUEST* p) const { OCSP_REQUEST_free(p); }
};
struct ResponseFree {
    void operator()(OCSP_RESPONSE* p) const { OCSP_RESPONSE_free(p); }
};
struct BasicFree {
    void operator()(OCSP_BASICRESP* p) const { OCSP_BASICRESP_free(p); }
};
struct CertIdFree {
    void operator()(OCSP_CERTID* p) const { OCSP_CERTID_free(p); }
};
struct BioFree {
    void operator()(BIO* p) const { BIO_free_all(p); }
};
// Strings from OCSP_parse_url come from OpenSSL's allocator and must go back through OPENSSL_free,
// not delete or free.
struct TextFree {
    void operator()(char* p) const { OPENSSL_free(p); }
};

// Compares names, key identifiers and key usage and does not verify a signature. It serves only to
// find where the chain ends, not to decide trust.
bool isSelfIssued(X509* pCert)
{
    return X509_check_issued(pCert, pCert) == X509_V_OK;
}

}  // namespace

// Maps the oldest queued OpenSSL error to a client code and empties the queue, so that a later
// failure is not explained by this one. An empty queue gives OCSPCLIENT_ERROR_UNKNOWN, as does an
// error without a mapping; queryResponder (for URLs) and CheckResponse (for signatures) replace
// that value with a more telling one.
long COpenSSLOCSPClient::getError()
{
    const unsigned long err = ERR_get_error();
    ERR_clear_error();
    if (err == 0) {
        return OCSPCLIENT_ERROR_UNKNOWN;
    }
    char text[256];
    ERR_error_string_n(err, text, sizeof text);
    CAPPLOG_DEBUG(DBG_Warning, "OCSP Client Error : %s", text);
    const int lib = ERR_GET_LIB(err);
    const int reason = ERR_GET_REASON(err);
    // These two reasons are common to all OpenSSL libraries, so they are tested without looking at
    // lib. The reasons below are numbered separately by each library and mean something only
    // together with it.
    if (reason == ERR_R_MALLOC_FAILURE) {
        return OCSPCLIENT_ERROR_MEMALLOC_FAILED;
    }
    if (reason == ERR_R_X509_LIB) {
        return OCSPCLIENT_ERROR_X509_LIB;
    }
    if (lib == ERR_LIB_X509 && reason == X509_R_CERT_ALREADY_IN_HASH_TABLE) {
        return OCSPCLIENT_ERROR_CERTIFICATE_ALREADY_IN_HASH_TABLE;
    }
    if (lib == ERR_LIB_HTTP && (reason == HTTP_R_ERROR_PARSING_URL || reason == HTTP_R_INVALID_URL_SCHEME ||
                                reason == HTTP_R_INVALID_PORT_NUMBER || reason == HTTP_R_INVALID_URL_PATH)) {
        return OCSPCLIENT_ERROR_PARSING_URL;  // a responder URL we cannot use
    }
    if (lib == ERR_LIB_ASN1) {
        return OCSPCLIENT_ERROR_DECODE_ERROR;
    }
    if (lib == ERR_LIB_OCSP) {
        switch (reason) {
        case OCSP_R_CERTIFICATE_VERIFY_ERROR:
            return OCSPCLIENT_ERROR_CERTIFICATE_VERIFY_ERROR;
        case OCSP_R_DIGEST_ERR:
            return OCSPCLIENT_ERROR_DIGEST_ERR;
        case OCSP_R_MISSING_OCSPSIGNING_USAGE:
            return OCSPCLIENT_ERROR_MISSING_OCSPSIGNING_USAGE;
        case OCSP_R_NOT_BASIC_RESPONSE:
            return OCSPCLIENT_ERROR_NOT_BASIC_RESPONSE;
        case OCSP_R_NO_CERTIFICATES_IN_CHAIN:
            return OCSPCLIENT_ERROR_NO_CERTIFICATES_IN_CHAIN;
        case OCSP_R_NO_RESPONSE_DATA:
            return OCSPCLIENT_ERROR_NO_RESPONSE_DATA;
        case OCSP_R_ROOT_CA_NOT_TRUSTED:
            return OCSPCLIENT_ERROR_ROOT_CA_NOT_TRUSTED;
        case OCSP_R_SIGNATURE_FAILURE:
            return OCSPCLIENT_ERROR_SIGNATURE_FAILURE;
        case OCSP_R_SIGNER_CERTIFICATE_NOT_FOUND:
            return OCSPCLIENT_ERROR_SIGNER_CERTIFICATE_NOT_FOUND;
        case OCSP_R_UNKNOWN_MESSAGE_DIGEST:
            return OCSPCLIENT_ERROR_UNKNOWN_MESSAGE_DIGEST;
        default:
            break;
        }
    }
    CAPPLOG_DEBUG(DBG_Warning, "OCSP Client Error : %s", text);
    return OCSPCLIENT_ERROR_UNKNOWN;
}

// Takes its own references to the anchors, so the caller keeps and frees its stack as before.
// Failure is reported through rStatus, and CheckRevocationStatus refuses to work without m_pStore.
COpenSSLOCSPClient::COpenSSLOCSPClient(long& rStatus, stack_st_X509* trustedCerts)
{
    rStatus = 0;
    m_pTrustedCAStack = trustedCerts == nullptr ? nullptr : X509_chain_up_ref(trustedCerts);
    if (m_pTrustedCAStack == nullptr) {
        rStatus = OCSPCLIENT_ERROR_NULL_POINTER;
        CAPPLOG_ERROR_RC("X509_chain_up_ref", rStatus);
        return;
    }
    m_pStore = X509_STORE_new();
    if (m_pStore == nullptr) {
        rStatus = OCSPCLIENT_ERROR_MEMALLOC_FAILED;
        CAPPLOG_ERROR_RC("COpenSSLOCSPClient::populateStore", rStatus);
        return;
    }
    // The trust store holds the anchors only.
    for (int i = 0; i < sk_X509_num(m_pTrustedCAStack); ++i) {
        // The store takes a reference of its own, so it and m_pTrustedCAStack are released
        // independently. The stack is still needed beside the store: issuers absent from the chain
        // are searched for in it.
        if (X509_STORE_add_cert(m_pStore, sk_X509_value(m_pTrustedCAStack, i)) != 1) {
            ERR_clear_error();  // an anchor given twice
        }
    }
}

// Converts the list to an X509 stack, lets the other constructor build a temporary object from it,
// and takes over that object's pointers. The converted stack can be freed on return because the
// temporary took its own references.
COpenSSLOCSPClient::COpenSSLOCSPClient(long& rStatus, std::list<CCertificate*> trustedCerts)
{
    STACK_OF(X509)* pStack = nullptr;
    rStatus = convertToX509Cert(trustedCerts, pStack);
    if (rStatus != 0) {
        CAPPLOG_ERROR_RC("COpenSSLOCSPClient::convertToX509Cert", rStatus);
        return;
    }
    std::unique_ptr<STACK_OF(X509), StackFree> stack(pStack);
    COpenSSLOCSPClient other(rStatus, stack.get());
    // After the swaps this object owns the new stack and store, and the temporary's destructor
    // releases whatever this object held before. A plain copy of the pointers would have both
    // destructors free the same memory.
    std::swap(m_pTrustedCAStack, other.m_pTrustedCAStack);
    std::swap(m_pStore, other.m_pStore);
}

COpenSSLOCSPClient::~COpenSSLOCSPClient()
{
    sk_X509_pop_free(m_pTrustedCAStack, X509_free);
    sk_X509_pop_free(m_pVerificationCerts, X509_free);
    X509_STORE_free(m_pStore);
}

// Re-encodes each certificate as DER and parses it into an X509, keeping the list's order. The
// caller owns rpStack even when the result is not 0: the certificates converted before the failing
// one are still in it. A null entry fails the whole conversion.
long COpenSSLOCSPClient::convertToX509Cert(const std::list<CCertificate*>& certs, stack_st_X509*& rpStack)
{
    rpStack = sk_X509_new_null();
    if (rpStack == nullptr) {
        return OCSPCLIENT_ERROR_MEMALLOC_FAILED;
    }
    for (CCertificate* pCert : certs) {
        uint32_t length = 0;
        uint8_t* pDER = nullptr;
        if (pCert == nullptr || pCert->GetCertDERAlloc(length, pDER) != 0) {
            return OCSPCLIENT_ERROR_X509_LIB;
        }
        // d2i_X509 advances the pointer it is given, so it gets a copy; pDER must keep its
        // original value for delete[]. The parsed X509 does not point into the buffer, which can
        // go at once.
        const unsigned char* p = pDER;
        X509* pX509 = d2i_X509(nullptr, &p, static_cast<long>(length));
        delete[] pDER;
        // A successful push hands pX509 to the stack. After a failed one it still belongs to this
        // function and is freed here; X509_free accepts null, which covers the parse failure too.
        if (pX509 == nullptr || sk_X509_push(rpStack, pX509) <= 0) {
            X509_free(pX509);
            ERR_clear_error();
            return OCSPCLIENT_ERROR_X509_LIB;
        }
    }
    return 0;
}

long COpenSSLOCSPClient::CheckRevocationStatus(std::list<CCertificate*> serverCertChain)
{
    STACK_OF(X509)* pStack = nullptr;
    long rc = convertToX509Cert(serverCertChain, pStack);
    // Ownership is taken before rc is looked at, so a partly filled stack is released on the error
    // path as well.
    std::unique_ptr<STACK_OF(X509), StackFree> stack(pStack);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("COpenSSLOCSPClient::convertToX509Cert", rc);
        return rc;
    }
    return CheckRevocationStatus(stack.get());
}

// Stops at the first certificate that fails and returns its code; 0 means that none failed. For a
// chain of leaf, intermediate and self-issued root, the leaf is asked about with the intermediate
// as issuer, then the intermediate with the root, and the root is skipped. Queries run one after
// another, so their time bounds add up.
long COpenSSLOCSPClient::CheckRevocationStatus(stack_st_X509* pServerCertChain)
{
    if (m_pStore == nullptr) {
        return OCSPCLIENT_ERROR_NOT_INITIALIZED;
    }
    if (pServerCertChain == nullptr || sk_X509_num(pServerCertChain) == 0) {
        return OCSPCLIENT_ERROR_ISSUER_CERTIFICATE_NOT_FOUND;
    }
    // The chain of an earlier call is dropped first. The new one is held by reference because
    // CheckResponse reads it later through the member, and because the list overload frees its own
    // stack on return.
    sk_X509_pop_free(m_pVerificationCerts, X509_free);
    m_pVerificationCerts = X509_chain_up_ref(pServerCertChain);
    if (m_pVerificationCerts == nullptr) {
        return OCSPCLIENT_ERROR_X509_LIB;
    }
    // A chain of one is a certificate trusted as it is (the verified chain
    // of a leaf placed among the anchors): there is no issuer to ask about it.
    if (sk_X509_num(m_pVerificationCerts) == 1) {
        return 0;
    }
    // Every certificate that has an issuer is asked about: the server's and
    // each intermediate's, whose issuers may be anchors rather than members
    // of the chain sent.
    for (int i = 0; i < sk_X509_num(m_pVerificationCerts); ++i) {
        X509* pSubject = sk_X509_value(m_pVerificationCerts, i);
        if (isSelfIssued(pSubject)) {
            continue;
        }
        X509* pIssuer = COpenSSLCertUtils::FindIssuer(m_pVerificationCerts, pSubject);
        if (pIssuer == nullptr) {
            pIssuer = COpenSSLCertUtils::FindIssuer(m_pTrustedCAStack, pSubject);
        }
        // Without the issuer no query can be formed: an OCSP certificate id is made of hashes of
        // the issuer's name and key plus the subject's serial number.
        if (pIssuer == nullptr) {
            CAPPLOG_ERROR_RC("COpenSSLCertUtils::FindIssuer", OCSPCLIENT_ERROR_ISSUER_CERTIFICATE_NOT_FOUND);
            return OCSPCLIENT_ERROR_ISSUER_CERTIFICATE_NOT_FOUND;
        }
        long rc = checkCertificate(pSubject, pIssuer);
        if (rc != 0) {
            CAPPLOG_ERROR_RC("COpenSSLOCSPClient::checkRevocationStatus", rc);
            return rc;
        }
    }
    return 0;
}

// A certificate for which no responder URL is obtained yields 0, since there is nobody to ask.
// Once a URL is there, failing to get a usable answer from it is an error like any other.
long COpenSSLOCSPClient::checkCertificate(X509* pSubject, X509* pIssuer)
{
    std::list<std::string> urls;
    long rc = COpenSSLCertUtils::GetOCSPExtensions(pSubject, urls);
    if (rc != 0 || urls.empty()) {
        CAPPLOG_RC(DBG_Warning, "COpenSSLCertUtils::GetOCSPExtensions", rc, "no OCSP responder named");
        return 0;
    }
    // The first responder's verdict decides: a later answer never replaces
    // a revoked or unknown one.
    return queryResponder(urls.front(), pSubject, pIssuer);
}

// Sends one request for one certificate and hands the body of the answer to CheckResponse.
// Failures before the exchange get codes of their own; those of the exchange itself are sorted by
// transferFailure.
long COpenSSLOCSPClient::queryResponder(const std::string& url, X509* pSubject, X509* pIssuer)
{
    char* pHost = nullptr;
    char* pPort = nullptr;
    char* pPath = nullptr;
    int bSSL = 0;
    if (OCSP_parse_url(url.c_str(), &pHost, &pPort, &pPath, &bSSL) != 1) {
        long rc = getError();
        rc = rc == OCSPCLIENT_ERROR_UNKNOWN ? OCSPCLIENT_ERROR_PARSING_URL : rc;
        CAPPLOG_ERROR_RC("COpenSSLOCSPClient::parseOCSPurl", rc);
        return rc;
    }
    std::unique_ptr<char, TextFree> host(pHost), port(pPort), path(pPath);
    if (bSSL != 0) {
        // We speak no TLS to responders, and sending plain HTTP to a TLS port
        // would be talking past it: such a responder cannot serve us.
        CAPPLOG_RC(DBG_Error, "COpenSSLOCSPClient::parseOCSPurl", OCSPCLIENT_ERROR_PARSING_URL,
                   "https responder not supported");
        return OCSPCLIENT_ERROR_PARSING_URL;
    }

    std::unique_ptr<OCSP_REQUEST, RequestFree> request(OCSP_REQUEST_new());
    // The null digest selects OpenSSL's default, SHA-1. CheckResponse builds its id the same way
    // and must stay in step: ids made with different digests do not match, and the lookup would
    // end in OCSPCLIENT_ERROR_NO_RESPONSE_DATA.
    OCSP_CERTID* pId = OCSP_cert_to_id(nullptr, pSubject, pIssuer);
    if (!request || pId == nullptr) {
        OCSP_CERTID_free(pId);
        long rc = request ? getError() : OCSPCLIENT_ERROR_MEMALLOC_FAILED;
        CAPPLOG_ERROR_RC("COpenSSLOCSPClient::initOCSPRequest", rc);
        return rc;
    }
    std::unique_ptr<OCSP_CERTID, CertIdFree> idCopy(OCSP_CERTID_dup(pId));
    // On success the request owns pId and frees it with itself, so pId must not be freed
    // separately after this point.
    if (!idCopy || OCSP_request_add0_id(request.get(), pId) == nullptr) {
        if (!idCopy) {
            OCSP_CERTID_free(pId);
        }
        CAPPLOG_ERROR_RC("COpenSSLOCSPClient::initOCSPRequest", OCSPCLIENT_ERROR_MEMALLOC_FAILED);
        return OCSPCLIENT_ERROR_MEMALLOC_FAILED;
    }
    std::unique_ptr<BIO, BioFree> requestBody(
        ASN1_item_i2d_mem_bio(ASN1_ITEM_rptr(OCSP_REQUEST), reinterpret_cast<const ASN1_VALUE*>(request.get())));
    if (!requestBody) {
        CAPPLOG_ERROR_RC("COpenSSLOCSPClient::initOCSPRequest", OCSPCLIENT_ERROR_MEMALLOC_FAILED);
        return OCSPCLIENT_ERROR_MEMALLOC_FAILED;
    }
    const uint64_t boundMs = TestSeams::ScaledMs(kQueryBoundMs);
    // OpenSSL takes whole seconds and reads 0 as no limit, so the bound is rounded up: 5000 ms
    // gives 5, and a bound scaled down to 50 ms gives 1 where plain division would give 0.
    const int timeoutSeconds = static_cast<int>((boundMs + 999) / 1000);
    // transferFailure reads the entire queue, so leftovers from earlier calls must go first or
    // they could be taken for the cause of this failure.
    ERR_clear_error();
    // A request body makes this a POST. The 1 asks for an ASN.1 answer, whose own length header
    // tells how much to read, and the last 0 closes the connection after the exchange.
    std::unique_ptr<BIO, BioFree> answer(OSSL_HTTP_transfer(
        nullptr, host.get(), port.get(), path.get(), 0, kNoProxy, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
        nullptr, "application/ocsp-request", requestBody.get(), nullptr, 1, kMaxResponseBytes, timeoutSeconds, 0));
    if (!answer) {
        return transferFailure();
    }
    const int length = static_cast<int>(BIO_pending(answer.get()));
    char* pData = nullptr;
    // pData points into the memory of answer and is valid only while that BIO lives, which it does
    // until CheckResponse has returned.
    const long dataLength = BIO_get_mem_data(answer.get(), &pData);
    if (length <= 0 || dataLength <= 0 || pData == nullptr) {
        return noResponse();
    }
    return CheckResponse(reinterpret_cast<const unsigned char*>(pData), static_cast<size_t>(dataLength), pSubject,
                         pIssuer);
}

// Its code is shared: a missing or unreadable answer, one outside its validity window and a
// responder that does not know the certificate all end as
// OCSPCLIENT_ERROR_RESPONSE_STATUS_UNKNOWN. Only the log tells them apart.
long COpenSSLOCSPClient::noResponse()
{
    CAPPLOG_DEBUG(DBG_Error, "Unexpected null OCSP response");
    return OCSPCLIENT_ERROR_RESPONSE_STATUS_UNKNOWN;
}

// Drains the whole queue instead of using getError, because the telling error need not be the
// oldest one. A connection error outranks a timeout for the log, though both return
// OCSPCLIENT_ERROR_TIMEOUT. Anything else, such as an HTTP 404, goes to noResponse.
long COpenSSLOCSPClient::transferFailure()
{
    // The queued errors tell where the exchange ended: reaching the
    // responder, waiting for it, or reading what it sent (an HTTP error
    // status, an empty or cut body, bytes that are not DER).
    unsigned long connectError = 0;
    bool waited = false;
    for (unsigned long err = ERR_get_error(); err != 0; err = ERR_get_error()) {
        const int lib = ERR_GET_LIB(err);
        const int reason = ERR_GET_REASON(err);
        if ((lib == ERR_LIB_HTTP && reason == HTTP_R_RETRY_TIMEOUT) ||
            (lib == ERR_LIB_BIO && reason == BIO_R_TRANSFER_TIMEOUT)) {
            waited = true;
        }
        const bool connecting =
            (lib == ERR_LIB_HTTP && reason == HTTP_R_CONNECT_FAILURE) ||
            (lib == ERR_LIB_BIO &&
             (reason == BIO_R_CONNECT_ERROR || reason == BIO_R_CONNECT_TIMEOUT || reason == BIO_R_NBIO_CONNECT_ERROR ||
              reason == BIO_R_UNABLE_TO_CREATE_SOCKET || reason == BIO_R_LOOKUP_RETURNED_NOTHING ||
              reason == BIO_R_NO_HOSTNAME_OR_SERVICE_SPECIFIED));
        // Keeps the first connection error, the one nearest the cause. Zero can stand for none
        // because ERR_get_error returns 0 only for an empty queue.
        if (connecting && connectError == 0) {
            connectError = err;
        }
    }
    ERR_clear_error();
    if (connectError != 0) {
        const char* pReason = ERR_reason_error_string(connectError);
        CAPPLOG_RC(DBG_Error, "COpenSSLOCSPClient::establishLink", OCSPCLIENT_ERROR_TIMEOUT, "Connect Error : %s",
                   pReason != nullptr ? pReason : "");
        return OCSPCLIENT_ERROR_TIMEOUT;
    }
    if (waited) {
        CAPPLOG_ERROR_RC("OSSL_HTTP_transfer", OCSPCLIENT_ERROR_TIMEOUT);
        return OCSPCLIENT_ERROR_TIMEOUT;
    }
    return noResponse();
}

// Judges an answer in a fixed order: parse, responder status, signature, matching entries,
// revocation, age. Nothing inside the basic response is used before its signature has been
// verified. It does no network work and needs only the store, the chain member and its arguments.
long COpenSSLOCSPClient::CheckResponse(const unsigned char* pDER, size_t length, X509* pSubject, X509* pIssuer)
{
    if (pDER == nullptr || length == 0 || pSubject == nullptr || pIssuer == nullptr || m_pStore == nullptr) {
        return OCSPCLIENT_ERROR_RESPONSE_STATUS_UNKNOWN;
    }
    const unsigned char* p = pDER;
    std::unique_ptr<OCSP_RESPONSE, ResponseFree> response(d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(length)));
    if (!response) {
        ERR_clear_error();
        return noResponse();  // what came back is no OCSP response
    }
    long rc = 0;
    switch (OCSP_response_status(response.get())) {
    case OCSP_RESPONSE_STATUS_SUCCESSFUL:
        break;
    case OCSP_RESPONSE_STATUS_MALFORMEDREQUEST:
        rc = OCSPCLIENT_ERROR_RESPONSE_STATUS_MALFORMEDREQUEST;
        break;
    case OCSP_RESPONSE_STATUS_INTERNALERROR:
        rc = OCSPCLIENT_ERROR_RESPONSE_STATUS_INTERNALERROR;
        break;
    case OCSP_RESPONSE_STATUS_TRYLATER:
        rc = OCSPCLIENT_ERROR_RESPONSE_STATUS_TRYLATER;
        break;
    case OCSP_RESPONSE_STATUS_SIGREQUIRED:
        rc = OCSPCLIENT_ERROR_RESPONSE_STATUS_SIGREQUIRED;
        break;
    case OCSP_RESPONSE_STATUS_UNAUTHORIZED:
        rc = OCSPCLIENT_ERROR_RESPONSE_STATUS_UNAUTHORIZED;
        break;
    default:
        break;  // successful, or a status we do not know: its basic response decides
    }
    if (rc != 0) {
        CAPPLOG_ERROR_RC("COpenSSLOCSPClient::parseResponse", rc);
        return rc;
    }
    // The get1 call returns an object of its own, freed separately from response. A response
    // without a body fails here, and getError names the reason.
    std::unique_ptr<OCSP_BASICRESP, BasicFree> basic(OCSP_response_get1_basic(response.get()));
    if (!basic) {
        rc = getError();
        CAPPLOG_ERROR_RC("COpenSSLOCSPClient::parseResponse", rc);
        return rc;
    }
    // The chain's certificates may help find the signer but never vouch for it.
    if (OCSP_basic_verify(basic.get(), m_pVerificationCerts, m_pStore, 0) <= 0) {
        rc = getError();
        if (rc == OCSPCLIENT_ERROR_UNKNOWN) {
            rc = OCSPCLIENT_ERROR_CERTIFICATE_VERIFY_ERROR;
        }
        CAPPLOG_ERROR_RC("COpenSSLOCSPClient::parseResponse", rc);
        return rc;
    }
    std::unique_ptr<OCSP_CERTID, CertIdFree> id(OCSP_cert_to_id(nullptr, pSubject, pIssuer));
    int status = -1;
    int reason = -1;
    ASN1_GENERALIZEDTIME* pThisUpdate = nullptr;
    ASN1_GENERALIZEDTIME* pNextUpdate = nullptr;
    // An answer may name the certificate more than once: the worst of its
    // statuses counts (revoked, then unknown), never merely the first.
    auto rank = [](int s) { return s == V_OCSP_CERTSTATUS_REVOKED ? 2 : s == V_OCSP_CERTSTATUS_UNKNOWN ? 1 : 0; };
    // The search resumes after the index given, so -1 begins at the first entry. If no id could be
    // built the loop does not run, and status stays -1, handled below as no data.
    for (int index = id ? OCSP_resp_find(basic.get(), id.get(), -1) : -1; index >= 0;
         index = OCSP_resp_find(basic.get(), id.get(), index)) {
        int oneReason = -1;
        ASN1_GENERALIZEDTIME* pOneRevokedAt = nullptr;
        ASN1_GENERALIZEDTIME* pOneThis = nullptr;
        ASN1_GENERALIZEDTIME* pOneNext = nullptr;
        const int one = OCSP_single_get0_status(OCSP_resp_get0(basic.get(), index), &oneReason, &pOneRevokedAt,
                                                &pOneThis, &pOneNext);
        if (one < 0) {
            continue;
        }
        // Status, reason and times are taken together, so that the validity check below looks at
        // the entry that decided. On equal rank the earlier entry stays. The times belong to basic
        // and must not be freed.
        if (status < 0 || rank(one) > rank(status)) {
            status = one;
            reason = oneReason;
            pThisUpdate = pOneThis;
            pNextUpdate = pOneNext;
        }
    }
    if (status < 0) {
        ERR_clear_error();
        CAPPLOG_ERROR_RC("COpenSSLOCSPClient::parseResponse", OCSPCLIENT_ERROR_NO_RESPONSE_DATA);
        return OCSPCLIENT_ERROR_NO_RESPONSE_DATA;
    }
    CAPPLOG_DEBUG(DBG_Informational, "Certificate Status : %s", OCSP_cert_status_str(status));
    if (status == V_OCSP_CERTSTATUS_REVOKED) {
        // A revocation stands whatever the answer's age.
        CAPPLOG_DEBUG(DBG_Warning, "Revoked Reason : %s", OCSP_crl_reason_str(reason));
        return OCSPCLIENT_ERROR_RESPONSE_STATUS_REVOKED;
    }
    // An old answer says nothing about now: it could be replayed after a
    // revocation. Without nextUpdate its age is all that bounds it.
    const long maxAge = pNextUpdate == nullptr ? kMaxAgeWithoutNextUpdateSeconds : -1;
    // The leeway tolerates clock differences at both ends: a thisUpdate slightly ahead of now, or
    // a nextUpdate slightly past. This must come before the good status is accepted below, or an
    // expired good answer would pass.
    if (OCSP_check_validity(pThisUpdate, pNextUpdate, kValidityLeewaySeconds, maxAge) != 1) {
        ERR_clear_error();
        CAPPLOG_RC(DBG_Error, "OCSP_check_validity", OCSPCLIENT_ERROR_RESPONSE_STATUS_UNKNOWN,
                   "response outside its validity window%s",
                   pNextUpdate == nullptr ? " (without nextUpdate, at most 7 days old)" : "");
        return OCSPCLIENT_ERROR_RESPONSE_STATUS_UNKNOWN;
    }
    if (status == V_OCSP_CERTSTATUS_GOOD) {
        return 0;
    }
    if (status == V_OCSP_CERTSTATUS_UNKNOWN) {
        return OCSPCLIENT_ERROR_RESPONSE_STATUS_UNKNOWN;
    }
    CAPPLOG_DEBUG(DBG_Warning, "Invalid revocation status\n");
    return OCSPCLIENT_ERROR_UNEXPECTED;
}

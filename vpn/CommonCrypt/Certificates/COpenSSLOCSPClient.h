#pragma once
// Revocation of a server's chain through the OCSP responders its
// certificates name. Every certificate of the chain that is not self-signed
// is asked about (its issuer taken from the chain or the anchors), over plain
// HTTP with a total time bound per query; the signed answer must chain to the
// anchors alone (the chain's certificates are only untrusted helpers) and be
// current. One object serves one verification.
#include <list>
#include <string>

#include "StatusCode.h"
#include "errors/OCSPCLIENTErrors.h"

typedef struct x509_st X509;
typedef struct x509_store_st X509_STORE;
struct stack_st_X509;
class CCertificate;

class COpenSSLOCSPClient {
public:
    // The anchors the responder's signature must chain to.
    COpenSSLOCSPClient(long& rStatus, stack_st_X509* trustedCerts);
    COpenSSLOCSPClient(long& rStatus, std::list<CCertificate*> trustedCerts);
    ~COpenSSLOCSPClient();
    COpenSSLOCSPClient(const COpenSSLOCSPClient&) = delete;
    COpenSSLOCSPClient& operator=(const COpenSSLOCSPClient&) = delete;

    // 0 when no certificate is reported revoked or unknown and every query
    // completed; else the first failure. A revoked answer is final.
    long CheckRevocationStatus(std::list<CCertificate*> serverCertChain);
    long CheckRevocationStatus(stack_st_X509* pServerCertChain);

    // The status of one DER OCSP response for the certificate and issuer,
    // checked as a responder's answer is (exposed for the fuzz target).
    long CheckResponse(const unsigned char* pDER, size_t length, X509* pSubject, X509* pIssuer);

    // The allowed difference between our clock and the responder's, in seconds.
    static const long kValidityLeewaySeconds = 300;
    // The age, in seconds, past which an answer without nextUpdate is no
    // answer: without it, nothing else stops an old "good" being replayed
    // after a revocation.
    static const long kMaxAgeWithoutNextUpdateSeconds = 7L * 24 * 60 * 60;

private:
    long checkCertificate(X509* pSubject, X509* pIssuer);
    long queryResponder(const std::string& url, X509* pSubject, X509* pIssuer);
    static long convertToX509Cert(const std::list<CCertificate*>& certs, stack_st_X509*& rpStack);
    static long getError();
    // Why an exchange with a responder gave no answer, logged; the error
    // queue is emptied.
    static long transferFailure();
    // No OCSP response came back (logged).
    static long noResponse();

    stack_st_X509* m_pTrustedCAStack = nullptr;
    stack_st_X509* m_pVerificationCerts = nullptr;
    X509_STORE* m_pStore = nullptr;
};

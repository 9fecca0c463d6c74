#pragma once
// One SCEP certificate enrollment on top of the protocol library: the
// request's subject name, key usage and alternative names, the key pair and
// PKCS#10, the request path of each step (GetCACert, PKCSReq,
// GetCertInitial), the reading of each CA reply and the PKCS#12 of the
// result. The caller carries the HTTP: it sends each path to the CA, hands
// the reply back and waits the returned delay. One instance per enrollment,
// one thread at a time.
#include <cstdint>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "Common/Base/SecureString.h"
#include "CommonCrypt/SCEP/ScepPeer.h"
#include "CommonCrypt/SCEP/ScepTypes.h"
#include "StatusCode.h"
#include "errors/CERTSCEPENROLLERErrors.h"

class ICAChainTrust;

enum SCEP_REQUEST_STATE {
    SCEP_INITIALIZED = 0,
    SCEP_REQUESTING_CA_CERTS = 1,
    SCEP_REQUESTING_CA_CERTS_COMPLETE = 2,
    SCEP_REQUESTING_CERT = 3,
    SCEP_REQUESTING_CERT_PENDING = 4,
    SCEP_REQUESTING_CERT_COMPLETE = 5,
    SCEP_UNKNOWN = 6,
};

class CCertSCEPEnroller {
public:
    // Smaller keys are refused: they no longer protect anything.
    static const int MinimumKeySize = 2048;

    CCertSCEPEnroller();
    ~CCertSCEPEnroller();
    CCertSCEPEnroller(const CCertSCEPEnroller&) = delete;
    CCertSCEPEnroller& operator=(const CCertSCEPEnroller&) = delete;

    // Subject name.
    void ClearDistName();
    long AddDistNameAttribute(const std::string& tstrName, const std::string& tstrValue);
    // "name=value", split at the first "="; neither side trimmed.
    long AddDistNameAttribute(const std::string& tstrElement);
    // Comma-separated elements, each trimmed; stops at the first failure.
    long AddDistNameAttributes(const std::string& tstrElements);
    long GetDistNameDER(std::vector<unsigned char>& vDER) const;
    long SetDistNameDER(const std::vector<unsigned char>& vDER);

    // Request settings.
    void SetKeyUsage(unsigned int uiKeyUsage);
    long SetSubjectAltName(const std::string& tstrSAN);
    void SetChallengePW(const std::string& tstrChallengePW);
    void SetCADomain(const std::string& tstrCADomain);
    // SHA-256 (64 hex digits) or SHA-1 (40), in either case.
    void SetCAFingerprint(const std::string& tstrThumbprint);
    // CERTSCEPENROLLER_ERROR_BAD_PARAMETER below MinimumKeySize (kept as it was).
    long SetKeySize(int iKeySize);
    void SetPendingRetryDelay(unsigned int uiMilliseconds);
    void SetGetCACertCheckExemption(bool bAllowNonCaCert);
    void SetAccessControl(bool bAccessControl);
    // The CA announced AES (GetCACaps "AES" or "SCEPStandard"): the envelope
    // we send is AES-128 instead of 3DES.
    void SetCAOffersAES(bool bAES);
    // Who vouches for a CA certificate when no thumbprint is configured;
    // without one such a CA is refused. Not owned.
    void SetCAChainTrust(ICAChainTrust* pTrust);
    long SetProxy(const std::string& tstrHost, int iPort, const std::string& tstrUser,
                  const std::string& tstrPassword);

    // Exchange.
    long Initialize(const std::string& tstrCAURL);
    long GetRequestData(std::string& tstrRequest);
    // `pBody` the reply's body, `tstrHeaders` its status line and headers.
    // `iDelay`: 0 ask for the next request now, -1 nothing further, else
    // milliseconds to wait first.
    long ProcessResponse(const unsigned char* pBody, size_t uiBodyLen, const std::string& tstrHeaders, int& iDelay);
    long getCACerts();
    long validateCAThumbPrint();
    long GetCAFingerprint(std::string& tstrFingerprint) const;
    long generatePrivateKey();
    long generatePKCS10();
    long GetPKCS12(const std::string& tstrPassword, std::vector<unsigned char>& vP12) const;

    SCEP_REQUEST_STATE GetState() const { return m_state; }
    const std::string& GetKeyUsageText() const { return m_tstrUsage; }
    X509* GetIssuedCert() const { return m_newCert; }

    static long convertHTTPtoRequest(const std::string& tstrHTTP, std::string& tstrRequest);
    static long convertResponsetoHTTP(const unsigned char* pBody, size_t uiBodyLen, const std::string& tstrHeaders,
                                      scep_http_reply_t& reply);
    static long validateSubjectAltName(const std::string& tstrSAN);

private:
    long requestCACertMessage(std::string& tstrHTTP);
    long requestCertMessage(std::string& tstrHTTP);
    long requestPendingMessage(std::string& tstrHTTP);
    long processCACertReply(scep_http_reply_t& reply, int& iDelay);
    long processCertReply(scep_http_reply_t& reply, int& iDelay);
    void releaseExchange();

    std::string m_tstrCAURL;
    std::string m_tstrCADomain;
    std::string m_tstrCAThumbprint;
    SecureString<std::string> m_tstrChallengePW;
    std::string m_tstrSAN;
    std::string m_tstrUsage;
    std::string m_bAccessControl;
    int m_iKeySize;
    unsigned int m_uiPendingRetryDelay;
    SCEP_REQUEST_STATE m_state;
    scep_ca_info_t* m_caInfo;
    scep_cert_bundle_t* m_caCertBundle;
    X509_NAME* m_subjName;
    EVP_PKEY* m_privateKey;
    X509_REQ* m_p10;
    X509* m_newCert;
    scep_request_t* m_scepRequest;
    scep_hash_alg_t m_sigAlg;
    scep_enc_alg_t m_encAlg;
    bool m_bAllowNonCaCert;
    ICAChainTrust* m_pCATrust;
};

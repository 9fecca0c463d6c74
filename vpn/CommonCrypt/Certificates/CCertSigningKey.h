#pragma once
// The private key of a client certificate as the TLS library sees it: an
// EVP_PKEY made of the certificate's public key and a signing method attached
// to that one key only (never registered with the library), which hands every
// private-key operation to CCertificate::SignHash. The key itself stays in
// the certificate's store.
//
//   long rc = 0;
//   CCertSigningKey key(rc, pCertificate);
//   if (rc == 0) SSL_use_PrivateKey(ssl, key.GetKey());
//
// The object must outlive the handshakes that use its key; afterwards the key
// (which a TLS context may still hold) refuses to sign.
#include <atomic>
#include <cstdint>

#include "CommonCrypt/Certificates/CCertificate.h"

typedef struct evp_pkey_st EVP_PKEY;

class CCertSigningKey {
public:
    // Reads the certificate's public key and the digest form its store wants.
    CCertSigningKey(long& rStatus, CCertificate* pCertificate);
    ~CCertSigningKey();
    CCertSigningKey(const CCertSigningKey&) = delete;
    CCertSigningKey& operator=(const CCertSigningKey&) = delete;

    // The key, still owned by this object (callers that keep it take their own
    // reference).
    EVP_PKEY* GetKey() const { return m_pKey; }
    eRSADigestFormat GetRSADigestFormat() const { return m_digestFormat; }
    // The status of the last SignHash that failed (0 when none did), so that a
    // failed handshake can be told apart from a wrong PIN.
    long GetLastSignError() const { return m_lastSignError; }
    unsigned int GetSignCount() const { return m_signCount; }

    // Signs through the certificate; called by the key's method.
    long sign(const uint8_t* pData, uint32_t nDataLen, uint8_t* pSignature, uint32_t& rnSignatureLen,
              eHashAlg hashAlg, eRSAPaddingType padding);

private:
    CCertificate* m_pCertificate;
    EVP_PKEY* m_pKey = nullptr;
    eRSADigestFormat m_digestFormat = DIGEST_RSA_INVALID;
    std::atomic<long> m_lastSignError{0};
    std::atomic<unsigned int> m_signCount{0};
};

// The checks a COpenSSLCertificate runs on its own X.509 data: usage policy,
// FIPS rules, key size, pins, names hiding control characters, validity,
// signatures over data, and the profile's usage and name rules.
#include "CommonCrypt/Certificates/COpenSSLCertificate.h"

#include <algorithm>

#include <cstring>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "Common/Logging/CAppLog.h"
#include "CommonCrypt/Certificates/COpenSSLCertUtils.h"
#include "CommonCrypt/Certificates/COpensslUtility.h"
#include "CommonCrypt/Certificates/CVerifyDistName.h"
#include "CommonCrypt/Hash/CHash.h"

namespace {

// IsFIPSCompliant passes this list to COpenSSLCertUtils::VerifyDigest. A digest that is not listed
// here, such as MD5, becomes a finding there, so adding or removing an entry changes which
// certificates are reported.
const std::list<int> kFipsDigests = {NID_sha1,       NID_sha224,     NID_sha256,   NID_sha384,
                                     NID_sha512,     NID_sha512_224, NID_sha512_256, NID_sha3_224,
                                     NID_sha3_256,   NID_sha3_384,   NID_sha3_512};

// The digests an RSA DigestInfo may name: a weaker one would let a forged
// signature through.
bool acceptedDigestInfoNid(int nid) { return nid == NID_sha256 || nid == NID_sha384 || nid == NID_sha512; }

// Owns one digest context for the length of a scope, so that each early return in the ECDSA and
// buffer checks releases it. The allocation can fail, so p must be tested before use; the
// destructor copes with null. Don't copy an MdCtx: both copies would free the same context.
struct MdCtx {
    EVP_MD_CTX* p = EVP_MD_CTX_new();
    ~MdCtx() { EVP_MD_CTX_free(p); }
};

}  // namespace

// Applies the key usage rule first and the extended key usage rule second, for SSL and IKEv2
// servers; a code signer goes through its own short branch. A usage that breaks a rule comes back
// as CERTIFICATE_ERROR_VERIFY_POLICY_FAILED.
long COpenSSLCertificate::VerifyUsagePolicy(eCertContextID certContextID)
{
    if (certContextID == CERT_CONTEXT_CODESIGN && m_pX509 != nullptr) {
        // The chain check has no code-signing purpose to apply, so the usage
        // is checked here: a signer that lists its usages must list code
        // signing; one that lists none may sign anything.
        std::list<std::string> usages;
        const long rc = COpenSSLCertUtils::GetEKUFromCert(m_pX509, usages);
        // Usages are compared as dotted OID text, and 1.3.6.1.5.5.7.3.3 is the code signing usage.
        // A signer that lists only 1.3.6.1.5.5.7.3.1 (server authentication) is therefore refused.
        if (rc == 0 && !usages.empty() &&
            std::find(usages.begin(), usages.end(), std::string("1.3.6.1.5.5.7.3.3")) == usages.end()) {
            CAPPLOG_DEBUG(DBG_Warning, "Signer certificate is not meant for code signing");
            return CERTIFICATE_ERROR_VERIFY_POLICY_FAILED;
        }
        return 0;
    }
    if (certContextID != CERT_CONTEXT_SSL && certContextID != CERT_CONTEXT_IKEv2) {
        return 0;
    }
    if (m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    unsigned long keyUsage = 0;
    long rc = COpenSSLCertUtils::GetKUFromCert(m_pX509, keyUsage);
    // A missing extension and an empty bit mask are treated alike: neither restricts the key, so
    // the check moves on to the extended usages instead of failing.
    if (rc == CERTIFICATE_ERROR_NO_SUCH_ENTRY || (rc == 0 && keyUsage == 0)) {
        CAPPLOG_DEBUG(DBG_Informational, "No key usage extension (KU) in server certificate");
    } else if (rc != 0) {
        CAPPLOG_ERROR_RC("COpenSSLCertUtils::GetKUFromCert", rc);
        return rc;
    } else {
        eCertKeyType keyType = CERT_KEY_INVALID;
        uint32_t keySize = 0;
        uint32_t signatureSize = 0;
        rc = GetKeyInfo(keyType, keySize, signatureSize);
        if (rc != 0) {
            CAPPLOG_ERROR_RC("COpenSSLCertificate::GetKeyInfo", rc);
            return rc;
        }
        if (keyType == CERT_KEY_RSA) {
            // The bits are digitalSignature (0x80), keyEncipherment (0x20) and keyAgreement
            // (0x08). An RSA key needs the first and at least one of the other two: 0xA0 passes,
            // 0x80 alone fails because 0x80 & 0x28 is 0, and 0x28 fails for want of 0x80.
            if ((keyUsage & 0x80) == 0 || (keyUsage & (0x20 | 0x08)) == 0) {
                CAPPLOG_DEBUG(DBG_Warning, "Unacceptable key usage extension (KU=0x%lx) in RSA server certificate",
                              keyUsage);
                return CERTIFICATE_ERROR_VERIFY_POLICY_FAILED;
            }
        } else if (keyType == CERT_KEY_ECDSA) {
            // An ECDSA key needs digitalSignature only, so a mask of 0x80, refused for RSA above,
            // passes here.
            if ((keyUsage & 0x80) == 0) {
                CAPPLOG_DEBUG(DBG_Warning, "Unacceptable key usage extension (KU=0x%lx) in ECDSA server certificate",
                              keyUsage);
                return CERTIFICATE_ERROR_VERIFY_POLICY_FAILED;
            }
        } else {
            CAPPLOG_DEBUG(DBG_Error, "Unable to determine server certificate key type - %d", static_cast<int>(keyType));
            return CERTIFICATE_ERROR_VERIFY_POLICY_FAILED;
        }
    }
    // Assigning rc afresh matters: it may still hold CERTIFICATE_ERROR_NO_SUCH_ENTRY from the key
    // usage read, which was accepted and must not become the result. SSL asks for serverAuth
    // alone, while IKEv2 names ikeIntermediate as well.
    rc = certContextID == CERT_CONTEXT_SSL
             ? COpenSSLCertUtils::VerifyExtKeyUsage(m_pX509, "serverAuth", true)
             : COpenSSLCertUtils::VerifyExtKeyUsage(m_pX509, "serverAuth,ikeIntermediate", false);
    // A server certificate without extended usages is accepted. The VerifyExtKeyUsage member makes
    // no such exception and hands this code on to its caller.
    if (rc == CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND) {
        CAPPLOG_DEBUG(DBG_Informational, "No enhanced key usage extension (EKU) in server certificate");
        return 0;
    }
    if (rc == CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED) {
        return CERTIFICATE_ERROR_VERIFY_POLICY_FAILED;
    }
    if (rc != 0) {
        CAPPLOG_ERROR_RC("COpenSSLCertUtils::VerifyExtKeyUsage", rc);
    }
    return rc;
}

// The result only tells whether the check could run: a certificate with findings still gives 0, so
// callers must look at ruiConfirmReason. Bits are added and never cleared here, so the caller has
// to start from a known value. With both findings, 0x1100 and 0x2100 combine to 0x3100.
long COpenSSLCertificate::IsFIPSCompliant(X509* pX509, uint32_t& ruiConfirmReason)
{
    if (pX509 == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "NULL X509 object pointer");
        ruiConfirmReason |= CERT_CONFIRM_NOT_FIPS;
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    // Any non-zero result from the helper counts as a finding, not just a digest outside the list.
    // The key size test below works the same way, and runs even when this one has already added
    // its bits.
    if (COpenSSLCertUtils::VerifyDigest(pX509, kFipsDigests) != 0) {
        ruiConfirmReason |= CERT_CONFIRM_SIGNATURE_ALGORITHM | CERT_CONFIRM_NOT_FIPS;
    }
    if (COpenSSLCertUtils::VerifyKeySize(pX509, 2048) != 0) {
        ruiConfirmReason |= CERT_CONFIRM_KEY_SIZE | CERT_CONFIRM_NOT_FIPS;
    }
    return 0;
}

// An empty certificate passes its null pointer on, so it takes the null branch of the static
// overload.
long COpenSSLCertificate::IsFIPSCompliant(uint32_t& ruiConfirmReason) const
{
    return IsFIPSCompliant(m_pX509, ruiConfirmReason);
}

long COpenSSLCertificate::VerifyKeySize(int iMinKeySize)
{
    // A negative minimum is turned into 0 before the cast. Otherwise -1 would become 4294967295
    // and no key could be long enough.
    const long rc = COpenSSLCertUtils::VerifyKeySize(m_pX509, iMinKeySize > 0 ? static_cast<unsigned int>(iMinKeySize) : 0);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("COpenSSLCertUtils::VerifyKeySize", rc);
    }
    return rc;
}

// Both outputs are cleared first, so the caller never sees values from an earlier call. The names
// are gathered before hashing so that the later failure logs can say which certificate was
// involved. On a pin mismatch both outputs are still filled, while a failure before the hash is
// ready leaves the hash empty.
long COpenSSLCertificate::VerifyCertificatePinPolicy(const std::list<std::string>& rlCertificatePins,
                                                     std::string& rtstrSubPubKeyInfoHash, std::string& rtstrCertCN)
{
    rtstrSubPubKeyInfoHash.clear();
    rtstrCertCN.clear();
    // An empty list is reported as a bad parameter; without this test the loop at the end would
    // find no match and report a pin failure instead. Callers should call only when there are pins
    // to compare.
    if (rlCertificatePins.empty()) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (m_pX509 == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "X509 pointer has not been initialized");
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    std::list<std::string> commonNames;
    long rc = GetCNList(commonNames);
    // Failing to read the names does not fail the check, since they serve only the log. The
    // placeholder goes out instead, and rc is overwritten by the next step.
    if (rc != 0) {
        rtstrCertCN = "Indeterminate";
    } else {
        for (const std::string& name : commonNames) {
            // The separator is added only once there is text before it, so the names "a" and "b"
            // give "a, b".
            rtstrCertCN += (rtstrCertCN.empty() ? "" : ", ") + name;
        }
    }
    // The pin covers the SubjectPublicKeyInfo and not the whole certificate, so a certificate
    // renewed with the same key keeps matching its pin.
    std::vector<unsigned char> spki;
    rc = COpenSSLCertUtils::GetSubjectPublicKeyInfo(m_pX509, spki);
    if (rc != 0) {
        CAPPLOG_RC(DBG_Error, "COpenSSLCertUtils::GetSubjectPublicKeyInfo", rc, "CN: %s", rtstrCertCN.c_str());
        return rc;
    }
    // Through the hash component, so that the library's FIPS state decides
    // and its status says why a digest could not be had.
    COpenSSLHash hash(rc, "sha512");
    if (rc != 0) {
        CAPPLOG_RC(DBG_Error, "COpenSSLHash", rc, "CN: %s", rtstrCertCN.c_str());
        return rc;
    }
    rc = hash.Update(spki.data(), static_cast<unsigned int>(spki.size()));
    if (rc != 0) {
        CAPPLOG_RC(DBG_Error, "COpenSSLHash::Update", rc, "CN: %s", rtstrCertCN.c_str());
        return rc;
    }
    std::string text;
    // The qualified call selects the GetHash of CHash that writes text, the form in which the pins
    // are compared below.
    rc = hash.CHash::GetHash(text);
    if (rc != 0) {
        CAPPLOG_RC(DBG_Error, "CHash::GetHash", rc, "CN: %s", rtstrCertCN.c_str());
        return rc;
    }
    rtstrSubPubKeyInfoHash = text;
    // One match is enough, so a list may carry the pin of a replacement key beside the current
    // one.
    for (const std::string& pin : rlCertificatePins) {
        if (pin == rtstrSubPubKeyInfoHash) {
            return 0;
        }
    }
    return CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED;
}

// Works from the ASN.1 length and not from a C string length, which is what lets it see past a
// NUL: in "a.example\0.b.example" a C string reader stops after "a.example". Absent or empty text
// holds no NUL and gives false.
bool COpenSSLCertificate::nullPrefixExists(const ASN1_STRING* pASN1Str)
{
    if (pASN1Str == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "Bad Parameter");
        return false;
    }
    const int length = ASN1_STRING_length(pASN1Str);
    const unsigned char* pData = ASN1_STRING_get0_data(pASN1Str);
    if (length <= 0 || pData == nullptr) {
        return false;
    }
    // Any NUL unit, a trailing one included: a name whose length differs
    // from its text length is read differently by different readers.
    if (ASN1_STRING_type(pASN1Str) == V_ASN1_BMPSTRING) {
        if (length % 2 != 0) {
            CAPPLOG_DEBUG(DBG_Error, "Bad Parameter");
            return false;
        }
        // A BMPString stores each character in two bytes, high byte first, so "A" is 00 41 and a
        // single zero byte is normal. Only a pair of zeros starting at an even offset is a NUL. In
        // 41 00 00 42 the zeros belong to two different characters and are passed over. The even
        // length checked above keeps i + 1 in range.
        for (int i = 0; i < length; i += 2) {
            if (pData[i] == 0 && pData[i + 1] == 0) {
                return true;
            }
        }
        return false;
    }
    return std::memchr(pData, 0, static_cast<size_t>(length)) != nullptr;
}

// The subject is examined as printed text, the alternative names as raw bytes. The subject part
// therefore depends on NAME_PRINT_FLAGS escaping control characters; changing those flags could
// leave this scan with nothing to find.
long COpenSSLCertificate::AnalyzeForSecurityThreat()
{
    if (m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const X509_NAME* pSubject = X509_get_subject_name(m_pX509);
    if (pSubject == nullptr) {
        CAPPLOG_ERROR_RC("X509_get_subject_name", CERTIFICATE_ERROR_PROVIDER_ERROR);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    std::string subject;
    long rc = COpenSSLCertUtils::GetX509NameString(pSubject, COpenSSLCertUtils::NAME_PRINT_FLAGS, subject);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("COpenSSLCertUtils::GetX509NameString", rc);
        return rc;
    }
    // Control characters 0x00 to 0x0F print as a backslash, 0 and a digit;
    // an escaped backslash ("\\") is skipped so that it is not mistaken for one.
    for (size_t i = 0; i + 1 < subject.size(); ++i) {
        if (subject[i] != '\\') {
            continue;
        }
        if (subject[i + 1] == '0') {
            CAPPLOG_DEBUG(DBG_Error, "Null character prefix attack detected");
            return CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED;
        }
        // Steps over the second character of an escape. For the text \\0, an escaped backslash
        // followed by a plain 0, the scan goes from index 0 to index 2 and finds nothing. Without
        // the step, index 1 would look like the start of \0 and raise a false alarm.
        ++i;
    }
    // The decoded names belong to this method. The loop therefore ends through rc instead of
    // returning, so that the release after it is always reached.
    GENERAL_NAMES* pNames =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(m_pX509, NID_subject_alt_name, nullptr, nullptr));
    rc = 0;
    for (int i = 0; pNames != nullptr && i < sk_GENERAL_NAME_num(pNames) && rc == 0; ++i) {
        const GENERAL_NAME* pName = sk_GENERAL_NAME_value(pNames, i);
        if (pName == nullptr || (pName->type != GEN_DNS && pName->type != GEN_EMAIL)) {
            continue;
        }
        const ASN1_STRING* pText = pName->type == GEN_DNS ? pName->d.dNSName : pName->d.rfc822Name;
        if (nullPrefixExists(pText)) {
            CAPPLOG_DEBUG(DBG_Error, "Null character prefix attack detected");
            rc = CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED;
        }
    }
    GENERAL_NAMES_free(pNames);
    return rc;
}

// Reads the dates through GetProperties, so a certificate whose record cannot be filled fails here
// with that error, even if its dates are readable.
long COpenSSLCertificate::VerifySignDate(uint64_t uTimestamp) const
{
    CERT_PROPERTIES* pProps = nullptr;
    const long rc = GetProperties(pProps);
    if (rc != 0) {
        // GetProperties hands out the record even when it fails, so it has to be released on this
        // path too.
        if (pProps != nullptr) {
            FreeProperties(pProps);
        }
        return rc;
    }
    // The rule chain verification applies: expired from the NotAfter second on.
    const bool bInside = pProps->ulValidNotBefore <= uTimestamp && uTimestamp < pProps->ulValidNotAfter;
    FreeProperties(pProps);
    return bInside ? 0L : static_cast<long>(CERTIFICATE_ERROR_INVALID_TIMESTAMP);
}

// Takes the data itself and not its digest; both branches hash it. The key type in the certificate
// picks the branch, and the key size is passed on because the ECDSA branch chooses its digest by
// it.
long COpenSSLCertificate::VerifySignature(const uint8_t* pDataBlob, uint32_t uiDataBlobLen, const uint8_t* pSignature,
                                          uint32_t uiSignatureLen) const
{
    if (pDataBlob == nullptr || pSignature == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    eCertKeyType keyType = CERT_KEY_INVALID;
    uint32_t keySize = 0;
    uint32_t signatureSize = 0;
    const long rc = GetKeyInfo(keyType, keySize, signatureSize);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("COpenSSLCertificate::GetKeyInfo", rc);
        return rc;
    }
    if (keyType == CERT_KEY_ECDSA) {
        return verifySignature_ECDSA(pDataBlob, uiDataBlobLen, pSignature, uiSignatureLen, keySize);
    }
    if (keyType == CERT_KEY_RSA) {
        return verifySignature_RSA(pDataBlob, uiDataBlobLen, pSignature, uiSignatureLen);
    }
    CAPPLOG_DEBUG(DBG_Error, "Invalid key type for signature");
    return CERTIFICATE_ERROR_SIGN_VERIFY_FAILED;
}

// Recovers the DigestInfo from the signature, reads which digest it names, hashes the data with
// that digest and compares the two. It relies on VerifySignature having ruled out null pointers
// and an empty certificate.
long COpenSSLCertificate::verifySignature_RSA(const uint8_t* pDataBlob, uint32_t uiDataBlobLen,
                                              const uint8_t* pSignature, uint32_t uiSignatureLen) const
{
    // This key is borrowed from the certificate, so it must not be freed here.
    EVP_PKEY* pKey = X509_get0_pubkey(m_pX509);
    if (pKey == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "Could not retrieve key");
        COpensslUtility::GetLastOpenSSLError();
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    if (COpenSSLCertUtils::GetKeyType(pKey) != CERT_KEY_RSA) {
        CAPPLOG_DEBUG(DBG_Error, "Could not retrieve signature");
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    // An RSA signature is exactly as long as the modulus, 256 bytes for a 2048-bit key. The same
    // length then sizes the recovery buffer.
    if (uiSignatureLen != static_cast<uint32_t>(EVP_PKEY_get_size(pKey))) {
        CAPPLOG_DEBUG(DBG_Error, "Invalid signature length");
        return CERTIFICATE_ERROR_INVALID_SIGNATURE;
    }
    // The public operation with PKCS#1 type-1 padding recovers the DigestInfo.
    std::vector<unsigned char> block(uiSignatureLen);
    size_t blockLength = block.size();
    EVP_PKEY_CTX* pCtx = EVP_PKEY_CTX_new(pKey, nullptr);
    // The calls depend on one another in this order, and the chain stops at the first that fails,
    // a null context included. No digest is set on the context: with one set, OpenSSL would return
    // the bare digest, and the DigestInfo parsed below would be missing.
    const bool recovered = pCtx != nullptr && EVP_PKEY_verify_recover_init(pCtx) == 1 &&
                           EVP_PKEY_CTX_set_rsa_padding(pCtx, RSA_PKCS1_PADDING) == 1 &&
                           EVP_PKEY_verify_recover(pCtx, block.data(), &blockLength, pSignature, uiSignatureLen) == 1 &&
                           blockLength > 0;
    EVP_PKEY_CTX_free(pCtx);
    if (!recovered) {
        CAPPLOG_RC(DBG_Error, "RSA_public_decrypt", CERTIFICATE_ERROR_INVALID_SIGNATURE, "%s",
                   COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTIFICATE_ERROR_INVALID_SIGNATURE;
    }
    const unsigned char* p = block.data();
    X509_SIG* pSig = d2i_X509_SIG(nullptr, &p, static_cast<long>(blockLength));
    // d2i_X509_SIG moves p past what it has parsed, so p must end exactly at the end of the block.
    // A SHA-256 DigestInfo takes 51 bytes; in a block of 60 the 9 left over cause a refusal.
    // Dropping this comparison would let extra bytes ride along after a well-formed DigestInfo.
    if (pSig == nullptr || p != block.data() + blockLength) {
        X509_SIG_free(pSig);
        CAPPLOG_RC(DBG_Error, "d2i_X509_SIG", CERTIFICATE_ERROR_UNEXPECTED, "d2i_X509_SIG %s",
                   COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    const X509_ALGOR* pAlg = nullptr;
    const ASN1_OCTET_STRING* pDigest = nullptr;
    // The algorithm and digest pointers lend parts of pSig, so pSig may be released only after the
    // final comparison.
    X509_SIG_get0(pSig, &pAlg, &pDigest);
    const ASN1_OBJECT* pObject = nullptr;
    int paramType = V_ASN1_UNDEF;
    X509_ALGOR_get0(&pObject, &paramType, nullptr, pAlg);
    long rc = 0;
    const int nid = OBJ_obj2nid(pObject);
    const EVP_MD* pMD = nullptr;
    // The algorithm parameters must be an explicit ASN.1 NULL; leaving them out is refused as
    // well. The branch after this one also assigns pMD, so pMD is set whenever rc is still 0.
    if (paramType != V_ASN1_NULL) {
        CAPPLOG_DEBUG(DBG_Error, "Invalid parameter for signature algorithm");
        rc = CERTIFICATE_ERROR_INVALID_SIGNATURE;
    } else if (!acceptedDigestInfoNid(nid) || (pMD = EVP_get_digestbynid(nid)) == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "Could not retrieve digest algorithm");
        rc = CERTIFICATE_ERROR_INVALID_SIGNATURE;
    }
    unsigned char computed[EVP_MAX_MD_SIZE];
    unsigned int computedLength = 0;
    // From here on each step runs only while rc is 0, and failures set rc instead of returning, so
    // that pSig is released in one place.
    if (rc == 0 && EVP_Digest(pDataBlob, uiDataBlobLen, computed, &computedLength, pMD, nullptr) != 1) {
        CAPPLOG_RC(DBG_Error, "EVP_Digest", CERTIFICATE_ERROR_INVALID_SIGNATURE, "%s",
                   COpensslUtility::GetLastOpenSSLError().c_str());
        rc = CERTIFICATE_ERROR_INVALID_SIGNATURE;
    }
    // The length has to be compared first, because the comparison after it reads computedLength
    // bytes from both sides. A DigestInfo that names SHA-256 but carries 20 bytes would otherwise
    // be read 12 bytes past its end.
    if (rc == 0 && static_cast<unsigned int>(ASN1_STRING_length(pDigest)) != computedLength) {
        CAPPLOG_DEBUG(DBG_Error, "Invalid signature length");
        rc = CERTIFICATE_ERROR_SIGN_VERIFY_FAILED;
    } else if (rc == 0 && CRYPTO_memcmp(ASN1_STRING_get0_data(pDigest), computed, computedLength) != 0) {
        CAPPLOG_DEBUG(DBG_Error, "Signature verification failed");
        rc = CERTIFICATE_ERROR_SIGN_VERIFY_FAILED;
    }
    X509_SIG_free(pSig);
    return rc;
}

long COpenSSLCertificate::verifySignature_ECDSA(const uint8_t* pDataBlob, uint32_t uiDataBlobLen,
                                                const uint8_t* pSignature, uint32_t uiSignatureLen,
                                                uint32_t uiKeySize) const
{
    EVP_PKEY* pKey = X509_get0_pubkey(m_pX509);
    if (pKey == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "Could not retreive public key");
        COpensslUtility::GetLastOpenSSLError();
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    // The digest follows the key size: 256 bits use SHA-256, 384 use SHA-384 and 521 (not 512) use
    // SHA-512. Other sizes, such as 224, stop here, since a null digest passed to
    // EVP_DigestVerifyInit can make OpenSSL fall back to a default one.
    const EVP_MD* pMD = uiKeySize == 256 ? EVP_sha256() : uiKeySize == 384 ? EVP_sha384() : uiKeySize == 521 ? EVP_sha512() : nullptr;
    if (pMD == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "Invalid or unsupported key length");
        return CERTIFICATE_ERROR_INVALID_KEY_LENGTH;
    }
    MdCtx ctx;
    if (ctx.p == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "Could not create MD_CTX");
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    std::vector<uint8_t> der;
    // OpenSSL expects an ECDSA signature as a DER structure, so the raw r and s, 32 bytes each for
    // a 256-bit key, are converted first.
    long rc = COpenSSLCertUtils::GetECDSASigFromRawSig(std::vector<uint8_t>(pSignature, pSignature + uiSignatureLen), der);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("COpenSSLCertUtils::GetECDSASigFromRawSig", rc);
        return rc;
    }
    const int result = EVP_DigestVerifyInit(ctx.p, nullptr, pMD, nullptr, pKey) == 1
                           ? EVP_DigestVerify(ctx.p, der.data(), der.size(), pDataBlob, uiDataBlobLen)
                           : -1;
    // Only 1 means a valid signature. OpenSSL gives 0 for a mismatch and may give a negative value
    // for other errors, and -1 also marks a failed start here, so testing for non-zero would
    // accept failures.
    if (result != 1) {
        CAPPLOG_RC(DBG_Error, "EVP_DigestVerify", CERTIFICATE_ERROR_SIGN_VERIFY_FAILED, "%d: %s", result,
                   COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTIFICATE_ERROR_SIGN_VERIFY_FAILED;
    }
    return 0;
}

// Uses SHA-256 whatever the key size and takes an ECDSA signature in DER form. It is therefore not
// interchangeable with VerifySignature, which for a 384-bit key uses SHA-384 and expects raw r and
// s. Empty data is refused here as well.
long COpenSSLCertificate::VerifyBufferSignature(const uint8_t* pBuffer, uint32_t nBufferLen, const uint8_t* pSignature,
                                                uint32_t nSignatureLen)
{
    if (pBuffer == nullptr || nBufferLen == 0 || pSignature == nullptr || nSignatureLen == 0) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    MdCtx ctx;
    if (ctx.p == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "Could not create MD_CTX");
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    EVP_PKEY* pKey = X509_get0_pubkey(m_pX509);
    if (pKey == nullptr) {
        CAPPLOG_RC(DBG_Error, "X509_get_pubkey", CERTIFICATE_ERROR_PROVIDER_ERROR, "%s",
                   COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    int result = EVP_DigestVerifyInit(ctx.p, nullptr, EVP_sha256(), nullptr, pKey);
    // Verification runs only after a successful start; otherwise result keeps the value of the
    // failed start for the log below.
    if (result == 1) {
        result = EVP_DigestVerify(ctx.p, pSignature, nSignatureLen, pBuffer, nBufferLen);
    }
    if (result != 1) {
        CAPPLOG_RC(DBG_Error, "EVP_VerifyFinal", CERTIFICATE_ERROR_SIGN_VERIFY_FAILED, "err (%d)", result);
        COpensslUtility::GetLastOpenSSLError();  // leave nothing in the queue for the next caller
        return CERTIFICATE_ERROR_SIGN_VERIFY_FAILED;
    }
    return 0;
}

// A null rule and an empty certificate give the same code, so the caller cannot tell them apart by
// it. The same holds for the two methods below.
long COpenSSLCertificate::VerifyKeyUsage(const char* pKeyUsage) const
{
    if (pKeyUsage == nullptr || m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const long rc = COpenSSLCertUtils::VerifyKeyUsage(m_pX509, pKeyUsage);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("COpenSSLCertUtils::VerifyKeyUsage", rc);
    }
    return rc;
}

// Hands back the helper's result unchanged, so a certificate without extended usages is not
// excused here as it is in VerifyUsagePolicy.
long COpenSSLCertificate::VerifyExtKeyUsage(const char* pExtKeyUsage) const
{
    if (pExtKeyUsage == nullptr || m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const long rc = COpenSSLCertUtils::VerifyExtKeyUsage(m_pX509, pExtKeyUsage, true);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("COpenSSLCertUtils::VerifyExtKeyUsage", rc);
    }
    return rc;
}

// The matching is done by CVerifyDistName, which is lent the certificate held here. Its result is
// returned unchanged, and unlike the two methods above this one logs nothing on failure.
long COpenSSLCertificate::VerifyDistName(const char* pDistName) const
{
    if (pDistName == nullptr || m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    return CVerifyDistName::Verify(pDistName, m_pX509);
}

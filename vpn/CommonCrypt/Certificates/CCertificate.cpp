/*
 * Answers questions about one X.509 certificate by passing them to an inner OpenSSL certificate,
 * and builds texts, descriptions and data signatures on top of those answers. OpenOpenSSLCert sets
 * the inner certificate and has to succeed first; until then the forwarded questions fail with
 * CERTIFICATE_ERROR_NULL_POINTER. Status codes travel back unchanged, and a failure is logged
 * unless it is an expected answer such as a size query or a failed match. The private key is not
 * touched here: HashAndSignData makes the digest and leaves the signing to the SignHash of the
 * concrete kind.
 */
#include "CommonCrypt/Certificates/CCertificate.h"

#include <new>
#include <openssl/evp.h>

#include "Common/Logging/CAppLog.h"
#include "Common/TLV/CCertificateInfoTlv.h"
#include "Common/Utility/CBinHex.h"
#include "CommonCrypt/Certificates/CCertDistName.h"
#include "CommonCrypt/Certificates/COpenSSLCertUtils.h"
#include "CommonCrypt/Certificates/COpenSSLCertificate.h"
#include "CommonCrypt/Hash/CHash.h"

// The inner certificate is held by a raw pointer, and this destructor does not delete it. A
// derived kind that opened one has to release it itself.
CCertificate::~CCertificate() = default;

// Forwarding to the inner certificate: no inner certificate is
// CERTIFICATE_ERROR_NULL_POINTER; a failure is logged here once, except the
// answers listed at each member.
#define FORWARD_TO_INNER(name, call, quiet)                          \
    do {                                                             \
        if (m_pOSSLCert == nullptr) {                                \
            return CERTIFICATE_ERROR_NULL_POINTER;                   \
        }                                                            \
        const long forwarded = m_pOSSLCert->call;                    \
        if (forwarded != 0 && !(quiet)) {                            \
            CAPPLOG_ERROR_RC("COpenSSLCertificate::" name, forwarded); \
        }                                                            \
        return forwarded;                                            \
    } while (0)

// The member is set only after both construction and parsing succeeded, so m_pOSSLCert is either
// null or a fully opened certificate, and the null test in the forwarding macro is enough.
long CCertificate::OpenOpenSSLCert(uint32_t nCertLen, const uint8_t* pCertDER)
{
    // The old certificate goes before the new bytes are read, so a failed reopen leaves none
    // rather than the former one. For the same reason pCertDER must not point into memory the old
    // inner certificate owns.
    delete m_pOSSLCert;
    m_pOSSLCert = nullptr;
    long rc = 0;
    // The constructor reports failure through rc, not by an exception, so a non-null pointer alone
    // does not mean a usable object. Both have to be checked, and the object deleted when rc is
    // set.
    COpenSSLCertificate* pCert = new (std::nothrow) COpenSSLCertificate(rc);
    if (pCert == nullptr) {
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    if (rc != 0) {
        CAPPLOG_ERROR_RC("COpenSSLCertificate::COpenSSLCertificate", rc);
        delete pCert;
        return rc;
    }
    rc = pCert->Open(nCertLen, pCertDER);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("COpenSSLCertificate::Open", rc);
        delete pCert;
        return rc;
    }
    m_pOSSLCert = pCert;
    return 0;
}

// CERTIFICATE_ERROR_INSUFFICIENT_BUFFER is the normal answer to the first call of a size query, so
// it is returned without a log line. The two name getters with a caller's buffer do the same.
long CCertificate::GetCertDER(uint32_t& rnCertLen, uint8_t* pCertDER) const
{
    FORWARD_TO_INNER("GetCertDER", GetCertDER(rnCertLen, pCertDER), forwarded == CERTIFICATE_ERROR_INSUFFICIENT_BUFFER);
}

long CCertificate::GetCertDERAlloc(uint32_t& rnCertLen, uint8_t*& rpCertDER) const
{
    FORWARD_TO_INNER("GetCertDERAlloc", GetCertDERAlloc(rnCertLen, rpCertDER), false);
}

long CCertificate::GetSubjDistNameDER(uint32_t& rnNameLen, uint8_t* pNameDER) const
{
    FORWARD_TO_INNER("GetSubjDistNameDER", GetSubjDistNameDER(rnNameLen, pNameDER),
                     forwarded == CERTIFICATE_ERROR_INSUFFICIENT_BUFFER);
}

long CCertificate::GetSubjDistNameDERAlloc(uint32_t& rnNameLen, uint8_t*& rpNameDER) const
{
    FORWARD_TO_INNER("GetSubjDistNameDERAlloc", GetSubjDistNameDERAlloc(rnNameLen, rpNameDER), false);
}

long CCertificate::GetIssuerDistNameDER(uint32_t& rnNameLen, uint8_t* pNameDER) const
{
    FORWARD_TO_INNER("GetIssuerDistNameDER", GetIssuerDistNameDER(rnNameLen, pNameDER),
                     forwarded == CERTIFICATE_ERROR_INSUFFICIENT_BUFFER);
}

long CCertificate::GetIssuerDistNameDERAlloc(uint32_t& rnNameLen, uint8_t*& rpNameDER) const
{
    FORWARD_TO_INNER("GetIssuerDistNameDERAlloc", GetIssuerDistNameDERAlloc(rnNameLen, rpNameDER), false);
}

long CCertificate::GetProperties(CERT_PROPERTIES*& rpCertProps) const
{
    FORWARD_TO_INNER("GetProperties", GetProperties(rpCertProps), false);
}

// The record is released by the inner certificate that made it, so it should be freed before
// OpenOpenSSLCert replaces that certificate.
long CCertificate::FreeProperties(CERT_PROPERTIES*& rpCertProps) const
{
    if (m_pOSSLCert == nullptr) {
        // Without the inner certificate the call fails, yet the record is
        // still released: nothing else ever could.
        delete rpCertProps;
        rpCertProps = nullptr;
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    FORWARD_TO_INNER("FreeProperties", FreeProperties(rpCertProps), false);
}

// Written out instead of using the forwarding macro, because a step follows success: the inner
// certificate does not stand for the store that wraps it, so the store type is put in here from
// the virtual GetStoreType.
long CCertificate::GetEntry(CERT_ENTRY*& rpCertEntry) const
{
    if (m_pOSSLCert == nullptr) {
        rpCertEntry = nullptr;
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    const long rc = m_pOSSLCert->GetEntry(rpCertEntry);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("COpenSSLCertificate::GetEntry", rc);
        return rc;
    }
    rpCertEntry->ulCertStoreType = GetStoreType();
    return 0;
}

long CCertificate::GetFingerprint(CERT_HASH& rCertHash, eHashAlg hashAlg) const
{
    FORWARD_TO_INNER("GetFingerprint", GetFingerprint(rCertHash, hashAlg), false);
}

long CCertificate::GetCertType(eCertType& reCertType) const
{
    // Set before forwarding, so a caller that ignores the status still reads an invalid type when
    // there is no inner certificate.
    reCertType = CERT_TYPE_INVALID;
    FORWARD_TO_INNER("GetCertType", GetCertType(reCertType), false);
}

// A signature that does not match is an answer for the caller to judge, so no failure of the inner
// call is logged. Null data or a null signature gives CERTIFICATE_ERROR_BAD_PARAMETER, which a
// caller can tell apart from a missing inner certificate.
long CCertificate::VerifySignature(const uint8_t* pDataBlob, uint32_t uiDataBlobLen, const uint8_t* pSignature,
                                   uint32_t uiSignatureLen) const
{
    if (pDataBlob == nullptr || pSignature == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    FORWARD_TO_INNER("VerifySignature", VerifySignature(pDataBlob, uiDataBlobLen, pSignature, uiSignatureLen), true);
}

// A certificate without the usage asked for is an ordinary outcome while certificates are being
// selected, so that one status stays out of the log. A null text and a missing inner certificate
// both give CERTIFICATE_ERROR_NULL_POINTER.
long CCertificate::VerifyKeyUsage(const char* pKeyUsage) const
{
    if (pKeyUsage == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    FORWARD_TO_INNER("VerifyKeyUsage", VerifyKeyUsage(pKeyUsage), forwarded == CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED);
}

long CCertificate::VerifyExtKeyUsage(const char* pExtKeyUsage) const
{
    if (pExtKeyUsage == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    FORWARD_TO_INNER("VerifyExtKeyUsage", VerifyExtKeyUsage(pExtKeyUsage),
                     forwarded == CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED);
}

long CCertificate::VerifyDistName(const char* pDistName) const
{
    if (pDistName == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    FORWARD_TO_INNER("VerifyDistName", VerifyDistName(pDistName), forwarded == CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED);
}

long CCertificate::VerifySignDate(uint64_t uTimestamp) const
{
    FORWARD_TO_INNER("VerifySignDate", VerifySignDate(uTimestamp), false);
}

// Neither the status nor the reasons are logged. A caller has to look at both, as the FIPS filter
// of the collective store's Enumerate does.
long CCertificate::IsFIPSCompliant(uint32_t& ruiConfirmReason) const
{
    FORWARD_TO_INNER("IsFIPSCompliant", IsFIPSCompliant(ruiConfirmReason), true);
}

long CCertificate::GetEKUFromCert(std::list<std::string>& rltstrExtKeyUsage) const
{
    rltstrExtKeyUsage.clear();
    FORWARD_TO_INNER("GetEKUFromCert", GetEKUFromCert(rltstrExtKeyUsage), false);
}

long CCertificate::GetKUFromCert(unsigned long& rulKeyUsage) const
{
    FORWARD_TO_INNER("GetKUFromCert", GetKUFromCert(rulKeyUsage), false);
}

long CCertificate::GetClientSignCapabilities(std::string& rstrSigalgList, bool& rbTLS13Supported,
                                             eRSADigestFormat& rnRSADigestFormat) const
{
    // The three results are reset before anything can fail, so an error leaves an empty list, no
    // TLS 1.3 and an invalid digest format instead of values from an earlier certificate.
    rstrSigalgList.clear();
    rbTLS13Supported = false;
    rnRSADigestFormat = DIGEST_RSA_INVALID;
    // The macro below makes the same test but returns silently. This one comes first so that the
    // missing certificate is logged, while failures of the inner call stay unlogged.
    if (m_pOSSLCert == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "Unexpected NULL m_pOSSLCert");
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    FORWARD_TO_INNER("GetClientSignCapabilities",
                     GetClientSignCapabilities(rstrSigalgList, rbTLS13Supported, rnRSADigestFormat), true);
}

// The data is hashed before SignHash sees the buffer, so a size query costs a full pass over the
// data as well. Callers with large input gain by passing a big enough buffer at once.
long CCertificate::HashAndSignData(const uint8_t* pData, uint32_t uiDataLen, uint8_t* pSignature,
                                   uint32_t& ruiSignatureLen, eHashAlg hashAlg, eRSAPaddingType /*nRSAPadding*/)
{
    const char* pszName = nullptr;
    switch (hashAlg) {
    case HASH_MD5:
        pszName = "md5";
        break;
    case HASH_SHA1:
        pszName = "sha1";
        break;
    case HASH_SHA256:
        pszName = "sha256";
        break;
    case HASH_SHA384:
        pszName = "sha384";
        break;
    case HASH_SHA512:
        pszName = "sha512";
        break;
    default:
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    long rc = 0;
    COpenSSLHash hash(rc, pszName);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("COpenSSLHash", rc);
        return rc;
    }
    rc = hash.Update(const_cast<uint8_t*>(pData), uiDataLen);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("COpenSSLHash::Update", rc);
        return rc;
    }
    // 64 bytes hold a SHA-512 digest, the longest of the five accepted; MD5 needs 16, SHA-1 20,
    // SHA-256 32 and SHA-384 48. A longer algorithm added to the switch would need a larger array.
    // digestLen goes in as the capacity and is then used as the digest's real length.
    uint8_t digest[64];
    unsigned int digestLen = sizeof digest;
    rc = hash.GetHash(digest, digestLen);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("COpenSSLHash::GetHash", rc);
        return rc;
    }
    // Every signature made over whole data is PKCS#1 v1.5, whatever padding
    // the caller names: the agent and the gateway check it as such.
    rc = SignHash(digest, digestLen, pSignature, ruiSignatureLen, hashAlg, PADDING_RSA_PKCS1);
    if (rc != 0 && rc != CERTIFICATE_ERROR_INSUFFICIENT_BUFFER) {
        CAPPLOG_ERROR_RC("CCertificate::SignHash", rc);
    }
    return rc;
}

// The store type is compared as a whole value, not as a mask, so a value with two store bits set
// gives "Unknown".
std::string CCertificate::GetStoreTypeText()
{
    switch (GetStoreType()) {
    case CERT_STORE_MS_USER:
        return "Microsoft User";
    case CERT_STORE_MS_MACHINE:
        return "Microsoft Machine";
    case CERT_STORE_MAC_USER:
        return "Mac Keychain User";
    case CERT_STORE_FIREFOX:
        return "Firefox";
    case CERT_STORE_OPENSSL:
        return "OpenSSL";
    case CERT_STORE_OPENSSL_P12:
        return "OpenSSL P12";
    case CERT_STORE_MS_SMARTCARD_USER:
        return "Microsoft Smartcard User";
    case CERT_STORE_MS_SMARTCARD_MACHINE:
        return "Microsoft Smartcard Machine";
    case CERT_STORE_MAC_SMARTCARD:
        return "Mac Keychain Smartcard";
    case CERT_STORE_MAC_NONSTANDARD:
        return "Mac Keychain Non-Standard";
    case CERT_STORE_PEM_USER:
        return "PEM File User";
    case CERT_STORE_PEM_MACHINE:
        return "PEM File Machine";
    case CERT_STORE_THIRD_PARTY:
        return "3rd Party";
    case CERT_STORE_MAC_SYSTEM:
        return "Mac Keychain System";
    case CERT_STORE_WINDOWS_PHONE:
        return "Windows Phone";
    default:
        return "Unknown";
    }
}

// Stops at the first step that fails, and the fields set before it stay in the description. The
// thumbprint is SHA-1 hexadecimal text, the form by which the collective store's DeleteCertificate
// looks a certificate up.
long CCertificate::GetCertificateInfo(CCertificateInfoTlv& rCertificateInfo)
{
    std::string thumbprint;
    long rc = GetFingerprint(thumbprint, HASH_SHA1);
    CAPPLOG_RETURN_IF_FAILED("CCertificate::GetFingerprint", rc);
    rc = rCertificateInfo.SetThumbprint(thumbprint);
    CAPPLOG_RETURN_IF_FAILED("CCertificateInfoTlv::SetThumbprint", rc);
    rc = rCertificateInfo.SetCertStore(GetStoreType());
    CAPPLOG_RETURN_IF_FAILED("CCertificateInfoTlv::SetCertStore", rc);
    bool bFromSmartcard = false;
    rc = FromSmartcard(bFromSmartcard);
    CAPPLOG_RETURN_IF_FAILED("CCertificate::FromSmartcard", rc);
    rc = rCertificateInfo.SetFromSmartcard(bFromSmartcard);
    CAPPLOG_RETURN_IF_FAILED("CCertificateInfoTlv::SetFromSmartcard", rc);
    return 0;
}

std::string CCertificate::ToString(uint32_t uiMask)
{
    std::string text;
    for (const std::string& line : GetDetailStrings(uiMask)) {
        // The separator goes in front of each line but the first, so none trails: the lines
        // "Store: OpenSSL" and "Serial: 01" become "Store: OpenSSL, Serial: 01". No lines give an
        // empty string.
        text += (text.empty() ? "" : ", ") + line;
    }
    return text;
}

std::list<std::string> CCertificate::GetDetailStrings(uint32_t uiMask)
{
    std::list<std::string> lines;
    // Comes before the properties are read because it needs nothing from the inner certificate, so
    // this line survives when the read below fails.
    if ((uiMask & CERT_DETAIL_STORE) != 0) {
        lines.push_back("Store: " + GetStoreTypeText());
    }
    CERT_PROPERTIES* pProps = nullptr;
    if (GetProperties(pProps) != 0) {
        // A failed read may still leave a record behind, and that record has to go back through
        // FreeProperties too.
        if (pProps != nullptr) {
            FreeProperties(pProps);
        }
        return lines;
    }
    // Single values that are empty give no line, so a subject without, say, a department leaves no
    // bare label. The list form below has no such test and adds one line for each entry.
    auto add = [&lines](const char* label, const std::string& value) {
        if (!value.empty()) {
            lines.push_back(label + value);
        }
    };
    auto addAll = [&lines](const char* label, const std::list<std::string>& values) {
        for (const std::string& value : values) {
            lines.push_back(label + value);
        }
    };
    if ((uiMask & CERT_DETAIL_SUBJECT) != 0) {
        add("Subject: ", pProps->tstrSubjName);
    }
    if ((uiMask & CERT_DETAIL_SUBJECT_PARTS) != 0) {
        add("Common Name: ", pProps->tstrSubjCommonName);
        add("Email: ", pProps->tstrSubjEmail);
        add("Domain: ", pProps->tstrSubjDomain);
        add("Dept: ", pProps->tstrSubjDept);
        add("Company: ", pProps->tstrSubjCompany);
        add("State/Province: ", pProps->tstrSubjState);
        add("Country: ", pProps->tstrSubjCountry);
        add("IPAddr: ", pProps->tstrSubjIPAddr);
    }
    if ((uiMask & CERT_DETAIL_ISSUER) != 0) {
        add("Issuer: ", pProps->tstrIssuerName);
    }
    if ((uiMask & CERT_DETAIL_VALIDITY) != 0) {
        add("Not Valid Before: ", pProps->tstrValidNotBefore);
        add("Not Valid After: ", pProps->tstrValidNotAfter);
    }
    if ((uiMask & CERT_DETAIL_SERIAL) != 0) {
        add("Serial: ", pProps->tstrSerialNum);
    }
    if ((uiMask & CERT_DETAIL_SHA1) != 0) {
        add("SHA1 Fingerprint: ", pProps->tstrSHA1FingerPrint);
    }
    if ((uiMask & CERT_DETAIL_MD5) != 0) {
        add("MD5 Fingerprint: ", pProps->tstrMD5FingerPrint);
    }
    if ((uiMask & CERT_DETAIL_ALT_DNS) != 0) {
        addAll("DNS Name: ", pProps->tstrAltNameDNS);
    }
    if ((uiMask & CERT_DETAIL_ALT_IP) != 0) {
        addAll("IP Address: ", pProps->tstrAltNameIPAddr);
    }
    if ((uiMask & CERT_DETAIL_ALT_EMAIL) != 0) {
        addAll("Email: ", pProps->tstrAltNameEmail);
    }
    if ((uiMask & CERT_DETAIL_CDP) != 0) {
        addAll("CDP: ", pProps->tstrCRLDistPointList);
    }
    // The lines hold their own copies of the text, so the record can go now. An early return added
    // above this point would have to release it as well.
    FreeProperties(pProps);
    return lines;
}

// On success the caller owns the new name; on failure the pointer is null. The DER array is this
// method's own and is freed on both paths once the constructor has run, so the holder cannot rely
// on it afterwards.
long CCertificate::GetIssuerDistName(CCertDistName*& rpName) const
{
    rpName = nullptr;
    uint32_t length = 0;
    uint8_t* pDER = nullptr;
    long rc = GetIssuerDistNameDERAlloc(length, pDER);
    if (rc != 0) {
        return rc;
    }
    rpName = new (std::nothrow) CCertDistName(rc, pDER, length);
    // When the allocation fails the constructor never runs and rc is still 0 from the step before,
    // so the error has to be set here or the caller would see success with a null name.
    if (rpName == nullptr) {
        rc = CERTIFICATE_ERROR_MEMALLOC_FAILED;
    } else if (rc != 0) {
        CAPPLOG_ERROR_RC("CCertDistName::CCertDistName", rc);
        delete rpName;
        rpName = nullptr;
    }
    delete[] pDER;
    return rc;
}

long CCertificate::GetFingerprint(std::string& rtstrCertTp, eHashAlg hashAlg) const
{
    // Cleared first, so that after a failure the caller holds an empty string and not the
    // thumbprint of another certificate.
    rtstrCertTp.clear();
    CERT_HASH hash;
    long rc = GetFingerprint(hash, hashAlg);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CCertificate::GetFingerprint", rc);
        return rc;
    }
    // Two hexadecimal digits for each byte of the largest digest, plus the terminating zero. A
    // SHA-1 digest of 20 bytes fills 40 characters and the terminator.
    char text[2 * sizeof hash.hashData + 1];
    unsigned int textLength = sizeof text;
    rc = CBinHex::bin2hex(hash.hashData, hash.uiHashLen, text, textLength);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CBinHex::bin2hex", rc);
        return rc;
    }
    rtstrCertTp = text;
    return 0;
}

// False means either that the two differ or that one of them has no inner certificate, so it does
// not prove a difference. CompareX509 follows the memcmp manner, where 0 means equal.
bool CCertificate::IsX509Same(const CCertificate* pCert) const
{
    if (pCert == nullptr || m_pOSSLCert == nullptr || pCert->m_pOSSLCert == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "Invalid parameter");
        return false;
    }
    return COpenSSLCertUtils::CompareX509(m_pOSSLCert, pCert->m_pOSSLCert) == 0;
}

// A null name is skipped, so a caller can pass the result of a lookup unchecked. Adding "A" to an
// empty list gives "A", and adding "B" then gives "A:B".
void CCertificate::AddSigalgToList(const char* pszSigalg, std::string& rstrSigalgList)
{
    if (pszSigalg == nullptr) {
        return;
    }
    if (!rstrSigalgList.empty()) {
        rstrSigalgList += ":";
    }
    rstrSigalgList += pszSigalg;
}

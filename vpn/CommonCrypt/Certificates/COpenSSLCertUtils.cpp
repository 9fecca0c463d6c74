// The RSA padding helpers exist only in the RSA interface that OpenSSL 3
// marks deprecated; EVP has no call that pads without signing.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "CommonCrypt/Certificates/COpenSSLCertUtils.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "Common/Logging/CAppLog.h"
#include "Common/Utility/CBinHex.h"
#include "CommonCrypt/Certificates/COpenSSLCertificate.h"
#include "CommonCrypt/Certificates/COpensslUtility.h"
#include "CommonCrypt/Certificates/CSubjectAltNameParser.h"
#include "CommonCrypt/Certificates/CVerifyExtKeyUsage.h"
#include "CommonCrypt/Certificates/CVerifyKeyUsage.h"
#include "CommonCrypt/Certificates/CVerifyServerName.h"
#include "errors/CERTSTOREErrors.h"

// Helpers over OpenSSL's certificate, key and name objects: they convert signatures, digests,
// certificates and times between encodings, read fields out of a certificate, and check one
// property of it at a time. A check usually first reads the value through a getter here, then
// hands it to a matcher class or compares it itself. The long results are 0 on success and an
// error code otherwise, with outputs mostly cleared before the work starts. The methods keep
// nothing between calls, so no call order is needed, but ownership differs: some results are
// borrowed pointers, others must be freed by the caller.
eHashAlg COpenSSLCertUtils::HashEnumFromDigestLength(size_t digestLength)
{
    switch (digestLength) {
    case 16:
        return HASH_MD5;
    case 20:
        return HASH_SHA1;
    case 32:
        return HASH_SHA256;
    // 36 bytes is an MD5 digest (16) followed by a SHA-1 digest (20), the pair that older TLS
    // versions sign with RSA.
    case 36:
        return HASH_SSL_SHAMD5;
    case 48:
        return HASH_SHA384;
    case 64:
        return HASH_SHA512;
    default:
        return HASH_ALG_INVALID;
    }
}

// Sorts by the key's base id, so a null key and anything but plain RSA or EC, an Ed25519 key for
// example, come out as CERT_KEY_INVALID. Callers here rely on the null case and pass keys on
// without a check of their own.
eCertKeyType COpenSSLCertUtils::GetKeyType(const EVP_PKEY* pKey)
{
    if (pKey == nullptr) {
        return CERT_KEY_INVALID;
    }
    switch (EVP_PKEY_get_base_id(pKey)) {
    case EVP_PKEY_RSA:
        return CERT_KEY_RSA;
    case EVP_PKEY_EC:
        return CERT_KEY_ECDSA;
    default:
        return CERT_KEY_INVALID;
    }
}

// Turns a digest into the full padded block, as long as the RSA modulus, that a raw private key
// operation can then sign. rDigest is both input and output: on success it holds the block. A
// failure inside the padding calls empties it, while the earlier refusals leave the digest as it
// was.
long COpenSSLCertUtils::AddRSAPaddingToDigest(std::vector<uint8_t>& rDigest, EVP_PKEY* pKey, eHashAlg hashAlg,
                                              eRSAPaddingType padding)
{
    if (pKey == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "Unexpected NULL parameter");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // The RSA key type is passed because it also admits MD5 and the MD5 with SHA-1 pair, which the
    // lookup refuses for ECDSA.
    const EVP_MD* pMD = HashEnumToOpenSSLMD(hashAlg, CERT_KEY_RSA);
    // A digest of another length than its algorithm's would be signed as a
    // claim about data nobody digested.
    if (pMD == nullptr || GetKeyType(pKey) != CERT_KEY_RSA ||
        rDigest.size() != static_cast<size_t>(EVP_MD_get_size(pMD))) {
        CAPPLOG_ERROR_RC("COpenSSLCertUtils::AddRSAPaddingToDigest", CERTIFICATE_ERROR_BAD_PARAMETER);
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // Borrowed from pKey, so it is not freed here and must not outlive the key.
    const RSA* pRSA = EVP_PKEY_get0_RSA(pKey);
    const int keySize = EVP_PKEY_get_size(pKey);
    if (pRSA == nullptr || keySize <= 0) {
        CAPPLOG_DEBUG(DBG_Error, "Failed to retrieve RSA key");
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    // Both padding calls write exactly one modulus length into this buffer: 256 bytes for a
    // 2048-bit key.
    std::vector<uint8_t> block(static_cast<size_t>(keySize));
    if (padding == PADDING_RSA_PSS) {
        // The same digest serves for the message hash and for the mask generation, and the salt is
        // as long as the digest, 32 bytes for SHA-256. A verifier that expects a fixed salt length
        // must use that same value.
        if (RSA_padding_add_PKCS1_PSS_mgf1(const_cast<RSA*>(pRSA), block.data(), rDigest.data(), pMD, pMD,
                                           static_cast<int>(rDigest.size())) != 1) {
            CAPPLOG_RC(DBG_Error, "RSA_padding_add_PKCS1_PSS_mgf1", CERTIFICATE_ERROR_UNEXPECTED,
                       "Failed to add PSS padding: %s", COpensslUtility::GetLastOpenSSLError().c_str());
            rDigest.clear();
            return CERTIFICATE_ERROR_UNEXPECTED;
        }
    } else if (padding == PADDING_RSA_PKCS1) {
        std::vector<uint8_t> encoded;
        // PKCS#1 v1.5 pads not the bare digest but a DER structure that also names the algorithm.
        // PSS has no such wrapper, which is why only this branch builds one.
        long rc = GetX509SIGFromHashInfo(rDigest.size(), rDigest.data(), hashAlg, encoded);
        if (rc != 0) {
            CAPPLOG_ERROR_RC("COpenSSLCertUtils::GetX509SIGFromHashInfo", rc);
            return rc;
        }
        // The padding takes at least 11 bytes: 00 01, eight FF bytes and a closing 00. With a
        // 2048-bit key the limit is 256 - 11 = 245; a SHA-256 digest encodes to 51 bytes, which
        // fits and leaves 256 - 51 - 3 = 202 bytes of FF.
        if (encoded.size() > static_cast<size_t>(keySize) - 11) {
            CAPPLOG_DEBUG(DBG_Error, "Encoded digest is too big to sign");
            return CERTIFICATE_ERROR_UNEXPECTED;
        }
        if (RSA_padding_add_PKCS1_type_1(block.data(), keySize, encoded.data(), static_cast<int>(encoded.size())) !=
            1) {
            CAPPLOG_RC(DBG_Error, "RSA_padding_add_PKCS1_type_1", CERTIFICATE_ERROR_UNEXPECTED,
                       "Failed to add PKCS1 padding: %s", COpensslUtility::GetLastOpenSSLError().c_str());
            rDigest.clear();
            return CERTIFICATE_ERROR_UNEXPECTED;
        }
    } else {
        CAPPLOG_DEBUG(DBG_Error, "Invalid padding type");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    rDigest.swap(block);
    return 0;
}

// Converts a signature given as r followed by s, both of the same width, to the DER sequence of
// two integers that OpenSSL and X.509 use. The halves are found by length alone, so an odd or
// empty input is refused.
long COpenSSLCertUtils::GetECDSASigFromRawSig(const std::vector<uint8_t>& raw, std::vector<uint8_t>& rDER)
{
    rDER.clear();
    if (raw.empty() || raw.size() % 2 != 0) {
        CAPPLOG_ERROR_RC("COpenSSLCertUtils::GetECDSASigFromRawSig", CERTIFICATE_ERROR_BAD_PARAMETER);
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const int half = static_cast<int>(raw.size() / 2);
    ECDSA_SIG* pSig = ECDSA_SIG_new();
    BIGNUM* r = BN_bin2bn(raw.data(), half, nullptr);
    BIGNUM* s = BN_bin2bn(raw.data() + half, half, nullptr);
    unsigned char* pDER = nullptr;
    int length = -1;
    // ECDSA_SIG_set0 takes r and s over only when it succeeds. Clearing both pointers afterwards
    // keeps the BN_free calls below from freeing them a second time, and on failure those same
    // calls release them.
    if (pSig != nullptr && r != nullptr && s != nullptr && ECDSA_SIG_set0(pSig, r, s) == 1) {
        r = s = nullptr;  // owned by the signature now
        length = i2d_ECDSA_SIG(pSig, &pDER);
    }
    BN_free(r);
    BN_free(s);
    ECDSA_SIG_free(pSig);
    if (length <= 0) {
        CAPPLOG_RC(DBG_Error, "i2d_ECDSA_SIG", CERTIFICATE_ERROR_PROVIDER_ERROR, "%s",
                   COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    rDER.assign(pDER, pDER + length);
    OPENSSL_free(pDER);
    return 0;
}

// The reverse of GetECDSASigFromRawSig: DER integers drop leading zeros and may gain a sign byte,
// whereas the raw form needs both numbers at the full field width. The key size in bits decides
// that width.
long COpenSSLCertUtils::GetRawSigFromECDSASig(unsigned int nKeySize, const std::vector<uint8_t>& der,
                                              std::vector<uint8_t>& rRaw)
{
    rRaw.clear();
    const unsigned char* p = der.data();
    ECDSA_SIG* pSig = der.empty() ? nullptr : d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
    // The decoder moves p past what it consumed, so a p short of the end means extra bytes after
    // the signature, and those are refused too.
    if (pSig == nullptr || p != der.data() + der.size()) {
        ECDSA_SIG_free(pSig);
        CAPPLOG_RC(DBG_Error, "d2i_ECDSA_SIG", CERTIFICATE_ERROR_PROVIDER_ERROR, "d2i_ECDSA_SIG returned NULL: %s",
                   COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    int half = 0;
    switch (nKeySize) {
    case 256:
        half = 32;
        break;
    case 384:
        half = 48;
        break;
    case 521:
        // 521 bits do not fill whole bytes: 65 bytes hold 520 bits, so 66 are needed and the raw
        // signature is 132 bytes long.
        half = 66;
        break;
    default:
        ECDSA_SIG_free(pSig);
        CAPPLOG_DEBUG(DBG_Error, "Unknown key size: %u", nKeySize);
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // Built in a local buffer and swapped in at the end, so that rRaw stays empty if either number
    // fails to fit. A value r of 31 bytes on a 256-bit curve gets one leading zero byte here.
    std::vector<uint8_t> raw(static_cast<size_t>(half) * 2);
    // BN_bn2binpad refuses a number longer than the field.
    const bool ok = BN_bn2binpad(ECDSA_SIG_get0_r(pSig), raw.data(), half) == half &&
                    BN_bn2binpad(ECDSA_SIG_get0_s(pSig), raw.data() + half, half) == half;
    ECDSA_SIG_free(pSig);
    if (!ok) {
        CAPPLOG_DEBUG(DBG_Error, "ECDSA signature value longer than the field size");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    rRaw.swap(raw);
    return 0;
}

// Takes the field size from the key itself instead of from the caller. A null key is refused by
// the type check, since GetKeyType reports it as invalid.
long COpenSSLCertUtils::GetRawSigFromECDSASig(const std::vector<uint8_t>& der, EVP_PKEY* pKey,
                                              std::vector<uint8_t>& rRaw)
{
    rRaw.clear();
    if (GetKeyType(pKey) != CERT_KEY_ECDSA) {
        CAPPLOG_ERROR_RC("COpenSSLCertUtils::GetRawSigFromECDSASig", CERTIFICATE_ERROR_BAD_PARAMETER);
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    return GetRawSigFromECDSASig(static_cast<unsigned int>(EVP_PKEY_get_bits(pKey)), der, rRaw);
}

long COpenSSLCertUtils::X509ToDER(const X509* pCert, std::vector<uint8_t>& rDER)
{
    rDER.clear();
    if (pCert == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    // With a null pointer passed in, i2d_X509 allocates the buffer itself; it belongs to this
    // method and must be released with OPENSSL_free, not delete.
    unsigned char* pDER = nullptr;
    const int length = i2d_X509(pCert, &pDER);
    if (length <= 0) {
        CAPPLOG_RC(DBG_Error, "i2d_X509", CERTIFICATE_ERROR_PROVIDER_ERROR, "%s",
                   COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    rDER.assign(pDER, pDER + length);
    OPENSSL_free(pDER);
    return 0;
}

// Hashes the certificate's whole DER encoding and returns the digest as hex text. The RSA key type
// in the lookup has nothing to do with the certificate's own key: it merely lets MD5 through as
// well.
long COpenSSLCertUtils::GetThumbprint(const X509* pCert, eHashAlg hashAlg, std::string& rThumbprint)
{
    rThumbprint.clear();
    const EVP_MD* pMD = HashEnumToOpenSSLMD(hashAlg, CERT_KEY_RSA);
    if (pCert == nullptr || pMD == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(pCert, pMD, digest, &length) != 1) {
        CAPPLOG_RC(DBG_Error, "X509_digest", CERTIFICATE_ERROR_PROVIDER_ERROR, "%s",
                   COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    // Two hex digits per byte and a terminator. The largest digest is 64 bytes, so 129 characters
    // are enough; a SHA-1 thumbprint uses 40 of them and the terminator.
    char text[2 * EVP_MAX_MD_SIZE + 1];
    unsigned textLength = sizeof text;
    CBinHex::bin2hex(digest, length, text, textLength);
    rThumbprint = text;
    return 0;
}

// ---- Names -----------------------------------------------------------------

long COpenSSLCertUtils::GetDistNameStringByNID(const X509_NAME* pX509Name, int NID, std::string& rtstrNameStr,
                                               int& rnPosition)
{
    rtstrNameStr.clear();
    if (pX509Name == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // The search begins after rnPosition, not at it, which is why -1 finds an entry at index 0.
    rnPosition = X509_NAME_get_index_by_NID(pX509Name, NID, rnPosition);
    // OpenSSL reports an unknown NID with a different negative number than a missing entry. Both
    // become -1 here, so the cursor is always a valid start for another search.
    if (rnPosition < 0) {
        rnPosition = -1;
        return CERTIFICATE_ERROR_NO_SUCH_ENTRY;
    }
    const X509_NAME_ENTRY* pEntry = X509_NAME_get_entry(pX509Name, rnPosition);
    const ASN1_STRING* pData = pEntry != nullptr ? X509_NAME_ENTRY_get_data(pEntry) : nullptr;
    if (pData == nullptr) {
        CAPPLOG_ERROR_RC("X509_NAME_ENTRY_get_data", CERTSTORE_ERROR_NULL_POINTER);
        return CERTSTORE_ERROR_NULL_POINTER;
    }
    unsigned char* pUtf8 = nullptr;
    // Name entries come in several ASN.1 string types. Converting them all to UTF-8 lets callers
    // compare values without knowing the type; the buffer is OpenSSL's and is freed on both paths
    // below.
    const int length = ASN1_STRING_to_UTF8(&pUtf8, pData);
    if (length < 0) {
        CAPPLOG_ERROR_RC("ASN1_STRING_to_UTF8", CERTSTORE_ERROR_UNEXPECTED);
        return CERTSTORE_ERROR_UNEXPECTED;
    }
    // A value whose text is shorter than its length (a NUL inside) would be
    // read by anything that stops at the NUL as another name: refused, never cut.
    if (std::memchr(pUtf8, 0, static_cast<size_t>(length)) != nullptr) {
        OPENSSL_free(pUtf8);
        CAPPLOG_RC(DBG_Error, "COpenSSLCertUtils::GetDistNameStringByNID", CERTIFICATE_ERROR_VERIFY_INVALID_NAME,
                   "name entry with an embedded NUL refused (%d bytes)", length);
        return CERTIFICATE_ERROR_VERIFY_INVALID_NAME;
    }
    rtstrNameStr.assign(reinterpret_cast<const char*>(pUtf8), static_cast<size_t>(length));
    OPENSSL_free(pUtf8);
    return 0;
}

// Collects every entry of one kind by driving GetDistNameStringByNID until it reports no further
// entry. An entry that cannot be read ends the walk with its error, and the values found before it
// stay in the list, so the list counts only when the result is 0.
long COpenSSLCertUtils::GetDistNameListByNID(const X509_NAME* pX509Name, int NID,
                                             std::list<std::string>& rltstrNameList)
{
    rltstrNameList.clear();
    if (pX509Name == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    int position = -1;
    std::string value;
    while (true) {
        const long rc = GetDistNameStringByNID(pX509Name, NID, value, position);
        if (rc == CERTIFICATE_ERROR_NO_SUCH_ENTRY) {
            // Running out of entries is the normal end of the loop. It is an error only if nothing
            // was found at all.
            return rltstrNameList.empty() ? rc : 0;
        }
        if (rc != 0) {
            CAPPLOG_ERROR_RC("COpenSSLCertUtils::GetDistNameStringByNID", rc);
            return rc;
        }
        rltstrNameList.push_back(value);
    }
}

long COpenSSLCertUtils::GetDistNameListByNID(const X509* pCert, int NID, std::list<std::string>& rltstrNameList)
{
    rltstrNameList.clear();
    if (pCert == nullptr) {
        CAPPLOG_ERROR_RC("COpenSSLCertUtils::GetDistNameListByNID", CERTIFICATE_ERROR_BAD_PARAMETER);
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const long rc = GetDistNameListByNID(X509_get_subject_name(pCert), NID, rltstrNameList);
    // A subject without such an entry is an ordinary answer, so it is returned without being
    // logged.
    if (rc != 0 && rc != CERTIFICATE_ERROR_NO_SUCH_ENTRY) {
        CAPPLOG_ERROR_RC("COpenSSLCertUtils::GetDistNameListByNID", rc);
    }
    return rc;
}

// Prints a whole name through a memory BIO, in the layout that flags select. A name that prints as
// nothing gives an empty string and still returns 0.
long COpenSSLCertUtils::GetX509NameString(const X509_NAME* pX509Name, unsigned long flags, std::string& rtstrNameStr)
{
    rtstrNameStr.clear();
    if (pX509Name == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    BIO* pBio = BIO_new(BIO_s_mem());
    if (pBio == nullptr) {
        CAPPLOG_ERROR_RC("BIO_new", CERTIFICATE_ERROR_MEMALLOC_FAILED);
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    long rc = 0;
    if (X509_NAME_print_ex(pBio, pX509Name, 0, flags) < 0) {
        rc = CERTIFICATE_ERROR_PROVIDER_ERROR;
        CAPPLOG_ERROR_RC("X509_NAME_print_ex", rc);
    } else {
        char* pData = nullptr;
        // pData points into the BIO's own memory, so the text has to be copied before BIO_free.
        const long length = BIO_get_mem_data(pBio, &pData);
        if (length > 0 && pData != nullptr) {
            rtstrNameStr.assign(pData, static_cast<size_t>(length));
        }
    }
    BIO_free(pBio);
    return rc;
}

// Takes a name as DER, decodes it and prints it with NAME_PRINT_FLAGS through the other overload.
// The decoded name is a temporary owned here and freed whatever the printing returns.
long COpenSSLCertUtils::GetX509NameString(unsigned int nNameLen, const unsigned char* pNameDER,
                                          std::string& rtstrNameStr)
{
    rtstrNameStr.clear();
    if (pNameDER == nullptr || nNameLen == 0) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const unsigned char* p = pNameDER;
    X509_NAME* pName = d2i_X509_NAME(nullptr, &p, static_cast<long>(nNameLen));
    if (pName == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "d2i_X509_NAME failed");
        COpensslUtility::GetLastOpenSSLError();
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    const long rc = GetX509NameString(pName, NAME_PRINT_FLAGS, rtstrNameStr);
    X509_NAME_free(pName);
    return rc;
}

long COpenSSLCertUtils::GetCNList(const X509* pCert, std::list<std::string>& rltstrCommonNames)
{
    rltstrCommonNames.clear();
    if (pCert == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "X509 is NULL");
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    const long rc = GetDistNameListByNID(X509_get_subject_name(pCert), NID_commonName, rltstrCommonNames);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("COpenSSLCertUtils::GetDistNameListByNID", rc);
    }
    return rc;
}

// Checks that the certificate names the given server. The names come from the subject alternative
// names, and CVerifyServerName does the actual matching; this method decides which names it may
// see.
long COpenSSLCertUtils::VerifyCertName(const X509* pCertContext, const std::string& rtstrServerIDStr)
{
    if (pCertContext == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "X509 is NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (rtstrServerIDStr.empty()) {
        CAPPLOG_DEBUG(DBG_Error, "Server name is empty");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    CSubjectAltName san;
    long rc = CSubjectAltNameParser<x509_st>::ParseContext(san, pCertContext);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CSubjectAltNameParser::ParseContext", rc);
        return rc;
    }
    std::list<std::string> commonNames;
    // The common name is a fallback only. Once the certificate lists a DNS name or an IP address
    // there, commonNames stays empty, so a common name that happens to match cannot rescue a
    // certificate whose alternative names do not.
    if (san.GetDnsName().empty() && san.GetIpAddress().empty()) {
        rc = GetCNList(pCertContext, commonNames);
        if (rc == CERTIFICATE_ERROR_NO_SUCH_ENTRY) {
            // A certificate that names nothing names no server: a mismatch.
            CAPPLOG_DEBUG(DBG_Warning, "Common name is not present.");
            return CERTIFICATE_ERROR_VERIFY_NAME_FAILED;
        }
        if (rc == CERTIFICATE_ERROR_VERIFY_INVALID_NAME) {
            // A common name that cannot be read names no host either.
            return CERTIFICATE_ERROR_VERIFY_NAME_FAILED;
        }
        if (rc != 0) {
            CAPPLOG_ERROR_RC("COpenSSLCertUtils::GetCNList", rc);
            return rc;
        }
    }
    rc = CVerifyServerName::VerifyCertName(rtstrServerIDStr, san, commonNames);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CVerifyServerName::VerifyCertName", rc);
    }
    return rc;
}

// ---- Usages ----------------------------------------------------------------

long COpenSSLCertUtils::GetKUFromCert(const X509* pCert, unsigned long& rulKeyUsage)
{
    rulKeyUsage = 0;
    if (pCert == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    ASN1_BIT_STRING* pUsage =
        static_cast<ASN1_BIT_STRING*>(X509_get_ext_d2i(pCert, NID_key_usage, nullptr, nullptr));
    // A null result covers an absent extension and also one that occurs twice or does not decode,
    // so CERTIFICATE_ERROR_NO_SUCH_ENTRY stands for all of these.
    if (pUsage == nullptr) {
        return CERTIFICATE_ERROR_NO_SUCH_ENTRY;
    }
    const int length = ASN1_STRING_length(pUsage);
    const unsigned char* pData = ASN1_STRING_get0_data(pUsage);
    long rc = 0;
    if (length <= 0 || pData == nullptr) {
        rc = CERTIFICATE_ERROR_NO_SUCH_ENTRY;
    } else {
        rulKeyUsage = pData[0];
        // Only the ninth usage bit, decipher only, needs a second byte: 80 there becomes 0x8000.
        // DER drops trailing zero bits, so most certificates carry one byte.
        if (length > 1) {
            rulKeyUsage |= static_cast<unsigned long>(pData[1]) << 8;
        }
    }
    ASN1_BIT_STRING_free(pUsage);
    return rc;
}

long COpenSSLCertUtils::VerifyKeyUsage(const X509* pCertContext, std::string tstrKeyUsage)
{
    if (pCertContext == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "X509 is NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (tstrKeyUsage.empty()) {
        CAPPLOG_DEBUG(DBG_Error, "Key Usage is empty");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    unsigned long usage = 0;
    long rc = GetKUFromCert(pCertContext, usage);
    // Translated so that a caller can tell a certificate without key usage from one whose usage
    // does not match, and can treat the two differently.
    if (rc == CERTIFICATE_ERROR_NO_SUCH_ENTRY) {
        return CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND;
    }
    if (rc == 0) {
        rc = CVerifyKeyUsage::Verify(tstrKeyUsage, usage);
    }
    // A mismatch or a missing usage is an expected outcome of the check and is left to the caller
    // to report; only other errors are logged.
    if (rc != 0 && rc != CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED && rc != CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND) {
        CAPPLOG_ERROR_RC("CVerifyKeyUsage::Verify", rc);
    }
    return rc;
}

// Lists the extended key usages as dotted numbers. Success can still come with an empty list,
// because entries that cannot be turned into text are skipped with a warning.
long COpenSSLCertUtils::GetEKUFromCert(const X509* pCert, std::list<std::string>& rltstrExtKeyUsage)
{
    rltstrExtKeyUsage.clear();
    if (pCert == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "X509 is NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    EXTENDED_KEY_USAGE* pUsages =
        static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(pCert, NID_ext_key_usage, nullptr, nullptr));
    if (pUsages == nullptr) {
        return CERTIFICATE_ERROR_NO_SUCH_ENTRY;
    }
    char text[128];
    for (int i = 0; i < sk_ASN1_OBJECT_num(pUsages); ++i) {
        const ASN1_OBJECT* pObject = sk_ASN1_OBJECT_value(pUsages, i);
        if (pObject == nullptr) {
            CAPPLOG_DEBUG(DBG_Warning, "EKU object is NULL");
            continue;
        }
        // The last argument asks for the numeric form even where OpenSSL knows a name: server
        // authentication reads 1.3.6.1.5.5.7.3.1. Patterns to match against must therefore be
        // numeric too.
        const int length = OBJ_obj2txt(text, sizeof text, pObject, 1);
        // The returned length is that of the full text, not of what fitted. A value of 128 or more
        // means the text was cut, and a cut identifier could be mistaken for another one.
        if (length <= 0 || static_cast<size_t>(length) >= sizeof text) {
            CAPPLOG_DEBUG(DBG_Warning, "Error while reading EKU object");
            continue;
        }
        rltstrExtKeyUsage.emplace_back(text, static_cast<size_t>(length));
    }
    EXTENDED_KEY_USAGE_free(pUsages);
    return 0;
}

// Compares the certificate's usages with the wanted ones; bMatchAll selects which of the two
// matchers decides. A certificate without the extension gets its own result code before either
// matcher runs.
long COpenSSLCertUtils::VerifyExtKeyUsage(const X509* pCertContext, std::string tstrExtKeyUsage, bool bMatchAll)
{
    if (pCertContext == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "X509 is NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (tstrExtKeyUsage.empty()) {
        CAPPLOG_DEBUG(DBG_Error, "Extended Key Usage to verify is empty");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    std::list<std::string> certUsages;
    long rc = GetEKUFromCert(pCertContext, certUsages);
    if (rc == CERTIFICATE_ERROR_NO_SUCH_ENTRY) {
        return CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND;
    }
    if (rc != 0) {
        CAPPLOG_ERROR_RC("COpenSSLCertUtils::GetEKUFromCert", rc);
        return rc;
    }
    rc = bMatchAll ? CVerifyExtKeyUsage::Verify(tstrExtKeyUsage, certUsages)
                   : CVerifyExtKeyUsage::VerifyMatchOne(tstrExtKeyUsage, certUsages);
    if (rc != 0 && rc != CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED &&
        rc != CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND) {
        CAPPLOG_ERROR_RC(bMatchAll ? "CVerifyExtKeyUsage::Verify" : "CVerifyExtKeyUsage::VerifyMatchOne", rc);
    }
    return rc;
}

// ---- Conversions -------------------------------------------------------------

long COpenSSLCertUtils::GetX509FromDER(unsigned int nCertLen, const unsigned char* pCertDER, X509*& rpX509)
{
    if (rpX509 != nullptr) {
        CAPPLOG_DEBUG(DBG_Warning, "COpenSSLCertUtils::GetX509FromDER given an object to decode into");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (pCertDER == nullptr || nCertLen == 0) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const unsigned char* p = pCertDER;
    X509* pX509 = d2i_X509(nullptr, &p, static_cast<long>(nCertLen));
    if (pX509 == nullptr) {
        CAPPLOG_RC(DBG_Error, "d2i_X509", CERTIFICATE_ERROR_PROVIDER_ERROR, "d2i_X509 return NULL: %s",
                   COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    rpX509 = pX509;
    return 0;
}

// Goes by way of the DER encoding, so the result is an independent OpenSSL object that shares
// nothing with pCert. As in GetX509FromDER, rpX509 must start out null and the caller frees what
// it receives.
long COpenSSLCertUtils::GetX509(CCertificate* pCert, X509*& rpX509)
{
    if (pCert == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    uint32_t length = 0;
    uint8_t* pDER = nullptr;
    long rc = pCert->GetCertDERAlloc(length, pDER);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CCertificate::GetCertDERAlloc", rc);
        return rc;
    }
    rc = GetX509FromDER(length, pDER, rpX509);
    // GetCertDERAlloc hands over an array, and the decoded certificate does not refer to it, so it
    // can go before the result is examined.
    delete[] pDER;
    if (rc != 0) {
        CAPPLOG_ERROR_RC("COpenSSLCertUtils::GetX509FromDER", rc);
    }
    return rc;
}

// Like X509ToDER, but the result is an array from new[], which the caller releases with delete[].
// That is why the length is asked for first and the encoding written into our own buffer, instead
// of letting OpenSSL allocate one.
long COpenSSLCertUtils::GetDERFromX509(X509* pX509, unsigned int& rnCertLen, unsigned char*& rpCertDER)
{
    rnCertLen = 0;
    rpCertDER = nullptr;
    if (pX509 == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const int length = i2d_X509(pX509, nullptr);
    if (length < 1) {
        CAPPLOG_RC(DBG_Error, "i2d_X509", CERTIFICATE_ERROR_PROVIDER_ERROR, "%s",
                   COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    unsigned char* pDER = new (std::nothrow) unsigned char[length];
    if (pDER == nullptr) {
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    // i2d_X509 advances the pointer it is given to the end of the output, so a copy is passed and
    // pDER keeps the start of the array.
    unsigned char* p = pDER;
    if (i2d_X509(pX509, &p) != length) {
        delete[] pDER;
        CAPPLOG_ERROR_RC("i2d_X509", CERTIFICATE_ERROR_PROVIDER_ERROR);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    rpCertDER = pDER;
    rnCertLen = static_cast<unsigned int>(length);
    return 0;
}

// Creates a COpenSSLCertificate and opens it on the DER. If construction or Open reports an error
// the object is still in pOSSLCert, so the caller has one to delete on those paths as well; only a
// failed allocation leaves it null.
long COpenSSLCertUtils::GetOpenSSLCertFromDER(unsigned int nCertLen, const unsigned char* pCertDER,
                                              COpenSSLCertificate*& pOSSLCert)
{
    long rc = 0;
    pOSSLCert = new (std::nothrow) COpenSSLCertificate(rc);
    if (pOSSLCert == nullptr) {
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    if (rc != 0) {
        CAPPLOG_ERROR_RC("COpenSSLCertificate::COpenSSLCertificate", rc);
        return rc;
    }
    rc = pOSSLCert->Open(nCertLen, pCertDER);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("COpenSSLCertificate::Open", rc);
    }
    return rc;
}

// ---- Chains and stacks ---------------------------------------------------------

long COpenSSLCertUtils::IsSelfSigned(X509* pX509, bool& rbSelfSigned)
{
    rbSelfSigned = false;
    if (pX509 == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    // Asks whether the certificate could be its own issuer, going by names, key identifiers and
    // key usage. The signature itself is not verified here, so the answer serves chain building
    // and is no proof of authenticity.
    rbSelfSigned = X509_check_issued(pX509, pX509) == X509_V_OK;
    return 0;
}

// Returns the first certificate in the stack that matches as issuer, by the same test as
// IsSelfSigned. The pointer is borrowed: it stays owned by the stack, takes no extra reference and
// is valid only as long as the stack keeps it. A self-signed x may find itself.
X509* COpenSSLCertUtils::FindIssuer(stack_st_X509* sk, X509* x)
{
    if (sk == nullptr || x == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < sk_X509_num(sk); ++i) {
        X509* pCandidate = sk_X509_value(sk, i);
        if (pCandidate != nullptr && X509_check_issued(pCandidate, x) == X509_V_OK) {
            return pCandidate;
        }
    }
    return nullptr;
}

// Walks from the certificate to its issuers and appends a copy of each to rpCertChain, leaf first.
// The stack must already exist, for example from CreateX509Stack, and the caller frees it with
// FreeX509Stack. A chain whose issuer is missing simply ends and still returns 0; after an error
// the copies made so far remain in it.
long COpenSSLCertUtils::GetCertChain(X509* pX509, stack_st_X509* pCertsInStore, stack_st_X509*& rpCertChain)
{
    if (pX509 == nullptr || pCertsInStore == nullptr || rpCertChain == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    // The stack may already hold certificates. The loop check below looks only at those added from
    // here on, so an earlier entry cannot end the walk.
    const int firstOfOurs = sk_X509_num(rpCertChain);
    X509* pCurrent = pX509;
    while (pCurrent != nullptr) {
        // The chain gets its own copies because FreeX509Stack frees each element, while pCurrent
        // is borrowed from the caller or from pCertsInStore.
        X509* pCopy = X509_dup(pCurrent);
        if (pCopy == nullptr || sk_X509_push(rpCertChain, pCopy) <= 0) {
            X509_free(pCopy);
            CAPPLOG_ERROR_RC("sk_X509_push", CERTIFICATE_ERROR_PROVIDER_ERROR);
            return CERTIFICATE_ERROR_PROVIDER_ERROR;
        }
        bool bSelfSigned = false;
        const long rc = IsSelfSigned(pCurrent, bSelfSigned);
        if (rc != 0) {
            CAPPLOG_ERROR_RC("COpenSSLCertUtils::IsSelfSigned", rc);
            return rc;
        }
        // A root is its own issuer, so the walk stops once it has been added.
        if (bSelfSigned) {
            break;
        }
        pCurrent = FindIssuer(pCertsInStore, pCurrent);
        // Two certificates that issue each other would chain for ever.
        for (int i = firstOfOurs; pCurrent != nullptr && i < sk_X509_num(rpCertChain); ++i) {
            // If A and B issue each other, the walk adds A, then B, then finds A again. It equals
            // the first entry, so pCurrent becomes null and the chain ends as A, B.
            if (X509_cmp(sk_X509_value(rpCertChain, i), pCurrent) == 0) {
                pCurrent = nullptr;
            }
        }
    }
    return 0;
}

// Overwrites the pointer without looking at it, so a stack it already held must be freed first.
long COpenSSLCertUtils::CreateX509Stack(stack_st_X509*& rpX509Stack)
{
    rpX509Stack = sk_X509_new_null();
    if (rpX509Stack == nullptr) {
        CAPPLOG_RC(DBG_Error, "sk_X509_new_null", CERTIFICATE_ERROR_PROVIDER_ERROR, "sk_X509_new_null %s",
                   COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    return 0;
}

// Decodes the certificates and appends them to the stack, which then owns them. Empty and
// undecodable entries are skipped and the result is still 0, so a caller that needs them all has
// to compare counts.
long COpenSSLCertUtils::AddToX509Stack(std::list<std::vector<unsigned char>> lvCerts, stack_st_X509* pX509Stack)
{
    if (pX509Stack == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "Stack is NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    for (const std::vector<unsigned char>& der : lvCerts) {
        if (der.empty()) {
            continue;
        }
        const unsigned char* p = der.data();
        X509* pCert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
        if (pCert == nullptr) {
            COpensslUtility::GetLastOpenSSLError();
            continue;
        }
        if (sk_X509_push(pX509Stack, pCert) <= 0) {
            // A certificate that was not added still belongs to this method, so it is freed here.
            X509_free(pCert);
        }
    }
    return 0;
}

// Frees the stack together with its certificates, so it must not be used on a stack that merely
// borrows them. The pointer is cleared, which makes a second call harmless.
void COpenSSLCertUtils::FreeX509Stack(stack_st_X509*& rpX509Stack)
{
    if (rpX509Stack != nullptr) {
        sk_X509_pop_free(rpX509Stack, X509_free);
        rpX509Stack = nullptr;
    }
}

// ---- Others ----------------------------------------------------------------------

int COpenSSLCertUtils::CompareX509(COpenSSLCertificate* pCert1, COpenSSLCertificate* pCert2)
{
    if (pCert1 == nullptr || pCert2 == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "Invalid parameter");
        return -2;
    }
    if (pCert1->GetX509Cert() == nullptr || pCert2->GetX509Cert() == nullptr) {
        return -2;
    }
    return X509_cmp(pCert1->GetX509Cert(), pCert2->GetX509Cert());
}

// Appends the certificate's OCSP responder addresses to the list without clearing it first, so
// entries already there stay. The result tells whether this certificate contributed any.
long COpenSSLCertUtils::GetOCSPExtensions(X509* pX509, std::list<std::string>& rOcspUrls)
{
    if (pX509 == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    STACK_OF(OPENSSL_STRING)* pUrls = X509_get1_ocsp(pX509);
    const int count = pUrls != nullptr ? sk_OPENSSL_STRING_num(pUrls) : 0;
    for (int i = 0; i < count; ++i) {
        rOcspUrls.emplace_back(sk_OPENSSL_STRING_value(pUrls, i));
    }
    // X509_get1_ocsp returns a stack of copied strings, and this call frees both strings and
    // stack. It accepts null, so the case without addresses needs no branch.
    X509_email_free(pUrls);
    return count > 0 ? 0 : static_cast<long>(CERTIFICATE_ERROR_OCSP_RESPONDER_NOT_FOUND);
}

// Returns the DER of the whole public key structure, algorithm identifier included, not just the
// key bits. Only RSA and EC keys are accepted.
long COpenSSLCertUtils::GetSubjectPublicKeyInfo(X509* pX509, std::vector<unsigned char>& rvSubPublicKeyInfo)
{
    rvSubPublicKeyInfo.clear();
    if (pX509 == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "X509 pointer is NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // The key is borrowed from the certificate, so no path below frees it.
    EVP_PKEY* pKey = X509_get0_pubkey(pX509);
    if (pKey == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "X509_get_pubkey returned NULL");
        COpensslUtility::GetLastOpenSSLError();
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    const eCertKeyType keyType = GetKeyType(pKey);
    if (keyType == CERT_KEY_INVALID) {
        CAPPLOG_DEBUG(DBG_Error, "Invalid key type: %d", EVP_PKEY_get_base_id(pKey));
        return CERTIFICATE_ERROR_BAD_KEYTYPE;
    }
    unsigned char* pDER = nullptr;
    const int length = i2d_PUBKEY(pKey, &pDER);
    if (length < 1) {
        CAPPLOG_DEBUG(DBG_Error, keyType == CERT_KEY_RSA ? "Invalid RSA key length: %d" : "Invalid EC key length: %d",
                      length);
        return CERTIFICATE_ERROR_INVALID_KEY_LENGTH;
    }
    rvSubPublicKeyInfo.assign(pDER, pDER + length);
    OPENSSL_free(pDER);
    return 0;
}

// ---- Digests ---------------------------------------------------------------------

int COpenSSLCertUtils::HashEnumToOpenSSLNid(eHashAlg hashAlg, eCertKeyType keyType)
{
    if (keyType != CERT_KEY_RSA && keyType != CERT_KEY_ECDSA) {
        CAPPLOG_DEBUG(DBG_Error, "Unknown key type: %d", static_cast<int>(keyType));
        return -1;
    }
    switch (hashAlg) {
    case HASH_SSL_SHAMD5:
        if (keyType == CERT_KEY_RSA) {
            return NID_md5_sha1;
        }
        break;
    case HASH_MD5:
        if (keyType == CERT_KEY_RSA) {
            return NID_md5;
        }
        break;
    case HASH_SHA1:
        return NID_sha1;
    case HASH_SHA256:
        return NID_sha256;
    case HASH_SHA384:
        return NID_sha384;
    case HASH_SHA512:
        return NID_sha512;
    default:
        break;
    }
    CAPPLOG_DEBUG(DBG_Error, "Unknown SSL hash algorithm: %d", static_cast<int>(hashAlg));
    return -1;
}

// The digest returned belongs to the library and is not freed by the caller. Null means the hash
// is unknown or does not go with the key type.
const EVP_MD* COpenSSLCertUtils::HashEnumToOpenSSLMD(eHashAlg hashAlg, eCertKeyType keyType)
{
    const int nid = HashEnumToOpenSSLNid(hashAlg, keyType);
    if (nid == -1) {
        CAPPLOG_DEBUG(DBG_Error, "Unknown SSL hash algorithm: %d", static_cast<int>(hashAlg));
        return nullptr;
    }
    return EVP_get_digestbynid(nid);
}

// Builds the DER DigestInfo that PKCS#1 v1.5 signs: the algorithm identifier and then the hash.
// The hash length is checked only against zero and the overall maximum, so the caller must pass a
// hash of the algorithm's own length, as AddRSAPaddingToDigest makes sure of.
long COpenSSLCertUtils::GetX509SIGFromHashInfo(unsigned long nHashLen, const unsigned char* pHashData, eHashAlg hashAlg,
                                               std::vector<unsigned char>& vDigestInfo)
{
    vDigestInfo.clear();
    if (pHashData == nullptr || nHashLen == 0 || nHashLen > EVP_MAX_MD_SIZE) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // The MD5 with SHA-1 pair is signed bare in the older TLS versions, with no algorithm
    // identifier around it, so its 36 bytes are returned as they are.
    if (hashAlg == HASH_SSL_SHAMD5) {
        vDigestInfo.assign(pHashData, pHashData + nHashLen);
        return 0;
    }
    const int nid = HashEnumToOpenSSLNid(hashAlg, CERT_KEY_RSA);
    if (nid == -1) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const EVP_MD* pMD = EVP_get_digestbynid(nid);
    if (pMD == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "EVP_get_digestbynid failed : %d", nid);
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    if (EVP_MD_get_size(pMD) <= 0) {
        CAPPLOG_DEBUG(DBG_Error, "EVP_MD_size failed : %d", nid);
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    X509_SIG* pSig = X509_SIG_new();
    if (pSig == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "Memory allocation failure.");
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    X509_ALGOR* pAlg = nullptr;
    ASN1_OCTET_STRING* pData = nullptr;
    // Both pointers lead into pSig: they are filled in place below and go away with X509_SIG_free.
    X509_SIG_getm(pSig, &pAlg, &pData);
    unsigned char* pDER = nullptr;
    int length = -1;
    // The algorithm parameters must be an explicit ASN.1 NULL, because verifiers compare these
    // bytes exactly. For SHA-256 the result is 19 bytes of header and 32 of hash, 51 in all.
    if (X509_ALGOR_set0(pAlg, OBJ_nid2obj(nid), V_ASN1_NULL, nullptr) == 1 &&
        ASN1_OCTET_STRING_set(pData, pHashData, static_cast<int>(nHashLen)) == 1) {
        length = i2d_X509_SIG(pSig, &pDER);
    }
    X509_SIG_free(pSig);
    if (length <= 0) {
        CAPPLOG_DEBUG(DBG_Error, "OBJ_nid2obj failed : %d", nid);
        COpensslUtility::GetLastOpenSSLError();
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    vDigestInfo.assign(pDER, pDER + length);
    OPENSSL_free(pDER);
    return 0;
}

// Brings a digest to the length wanted for the curve, in place. The hash algorithm is not used,
// since the lengths alone decide. An unsupported key size leaves the digest untouched.
long COpenSSLCertUtils::AdjustECDSADigest(std::vector<unsigned char>& vDigest, unsigned long nKeySize,
                                          eHashAlg /*hashAlg*/)
{
    size_t wanted = 0;
    switch (nKeySize) {
    case 256:
        wanted = 32;
        break;
    case 384:
        wanted = 48;
        break;
    case 521:
        // 64 and not the 66 bytes of the field: SHA-512 is the longest digest in use here, and it
        // is shorter than the curve's order.
        wanted = 64;
        break;
    default:
        CAPPLOG_DEBUG(DBG_Error, "Unsupported ECDSA key size %ul", static_cast<unsigned>(nKeySize));
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    // ECDSA uses the leftmost bits of a digest that is too long, so the end is cut: a SHA-384
    // digest for a 256-bit key keeps its first 32 of 48 bytes. A shorter one gets zeros in front,
    // which leaves its value as a number unchanged: SHA-1 for that key gets 12.
    if (vDigest.size() > wanted) {
        vDigest.resize(wanted);
    } else if (vDigest.size() < wanted) {
        vDigest.insert(vDigest.begin(), wanted - vDigest.size(), 0);
    }
    return 0;
}

// Names the digest inside a combined signature algorithm. Only RSA PKCS#1 v1.5 and ECDSA with
// SHA-1 or SHA-2 are listed; others, such as MD5 with RSA or RSA-PSS, return an error, and
// VerifyDigest therefore fails for them whatever its list allows.
long COpenSSLCertUtils::GetDigestNidFromSigAlgNid(int iSigAlgNid, int& riDigestNid)
{
    riDigestNid = 0;
    switch (iSigAlgNid) {
    case NID_sha1WithRSAEncryption:
    case NID_ecdsa_with_SHA1:
        riDigestNid = NID_sha1;
        return 0;
    case NID_sha256WithRSAEncryption:
    case NID_ecdsa_with_SHA256:
        riDigestNid = NID_sha256;
        return 0;
    case NID_sha384WithRSAEncryption:
    case NID_ecdsa_with_SHA384:
        riDigestNid = NID_sha384;
        return 0;
    case NID_sha512WithRSAEncryption:
    case NID_ecdsa_with_SHA512:
        riDigestNid = NID_sha512;
        return 0;
    default:
        CAPPLOG_DEBUG(DBG_Error, "Unexpected signature algorithm: %d", iSigAlgNid);
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
}

// Finds the digest used in the signature on this certificate, which its issuer chose; the
// certificate's own key plays no part. The result points to the library's digest object and is not
// freed.
long COpenSSLCertUtils::GetDigest(const X509* pX509, const EVP_MD*& rpEvpmd)
{
    rpEvpmd = nullptr;
    if (pX509 == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "X509 is NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const int sigNid = X509_get_signature_nid(pX509);
    if (sigNid == NID_undef) {
        CAPPLOG_DEBUG(DBG_Error, "OBJ_obj2nid failed");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    int digestNid = 0;
    const long rc = GetDigestNidFromSigAlgNid(sigNid, digestNid);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("COpenSSLCertUtils::GetDigestNidFromSigAlgNid", rc);
        return rc;
    }
    rpEvpmd = EVP_get_digestbynid(digestNid);
    if (rpEvpmd == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "EVP_get_digestbynid failed");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    return 0;
}

// Passes only if the signature's digest is in the list. The entries must be digest NIDs such as
// NID_sha256, not signature algorithms such as NID_sha256WithRSAEncryption, and an empty list
// allows nothing.
long COpenSSLCertUtils::VerifyDigest(const X509* pX509, std::list<int> allowedAlgorithmNIDList)
{
    if (pX509 == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const EVP_MD* pMD = nullptr;
    const long rc = GetDigest(pX509, pMD);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("COpenSSLCertUtils::GetDigest", rc);
        return rc;
    }
    const int nid = EVP_MD_get_type(pMD);
    return std::find(allowedAlgorithmNIDList.begin(), allowedAlgorithmNIDList.end(), nid) !=
                   allowedAlgorithmNIDList.end()
               ? 0L
               : static_cast<long>(CERTIFICATE_ERROR_VERIFY_SIGNATURE_ALGORITHM_FAILED);
}

// Returns the RSA modulus size in bytes, not bits: 256 for a 2048-bit key. A key of another type
// is an error here, unlike in VerifyKeySize.
long COpenSSLCertUtils::GetModulusSize(const X509* pX509, unsigned int& ruiModulusSize)
{
    ruiModulusSize = 0;
    if (pX509 == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "X509 pointer has not be initialized");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    EVP_PKEY* pKey = X509_get0_pubkey(pX509);
    if (pKey == nullptr || GetKeyType(pKey) != CERT_KEY_RSA) {
        CAPPLOG_ERROR_RC("X509_get0_pubkey", CERTIFICATE_ERROR_PROVIDER_ERROR);
        COpensslUtility::GetLastOpenSSLError();
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    const int size = EVP_PKEY_get_size(pKey);
    ruiModulusSize = size > 0 ? static_cast<unsigned int>(size) : 0;
    return 0;
}

// uiMinKeySize is in bits and applies to RSA alone. Keys of other types pass whatever the minimum,
// because their sizes are not comparable: a 256-bit EC key would fail any usual RSA limit.
long COpenSSLCertUtils::VerifyKeySize(const X509* pX509, unsigned int uiMinKeySize)
{
    if (pX509 == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "X509 is NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    EVP_PKEY* pKey = X509_get0_pubkey(pX509);
    if (pKey == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "EVP_PKEY is NULL");
        COpensslUtility::GetLastOpenSSLError();
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    if (GetKeyType(pKey) != CERT_KEY_RSA) {
        return 0;
    }
    // The modulus is measured in whole bytes: a 2047-bit modulus takes 256
    // bytes and counts as 2048 bits.
    const int bytes = EVP_PKEY_get_size(pKey);
    if (bytes < 1) {
        CAPPLOG_DEBUG(DBG_Error, "Invalid modulus size");
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    // With a minimum of 2048, a 1024-bit key gives 128 * 8 = 1024 and is refused.
    if (static_cast<unsigned int>(bytes) * 8u < uiMinKeySize) {
        CAPPLOG_DEBUG(DBG_Error,
                      "The server certificate's RSA public key does not meet the minimum key size requirement.");
        return CERTIFICATE_ERROR_VERIFY_KEYSIZE_FAILED;
    }
    return 0;
}

// ---- Times -----------------------------------------------------------------------

namespace {

// The Gregorian rule: 2000 is a leap year because 400 divides it, 2100 is not.
bool isLeapYear(long year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Days of the year that lie before each month, indexed by leap year and by month from 0. March is
// 59 in a common year and 60 in a leap year.
const int kDaysBeforeMonth[2][13] = {{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
                                     {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366}};

// Two decimal digits at the text's position; -1 for anything else.
int twoDigits(const unsigned char* p)
{
    if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9') {
        return -1;
    }
    return (p[0] - '0') * 10 + (p[1] - '0');
}

}  // namespace

// Turns broken-down UTC time into seconds since 1970 without consulting the local time zone. Null
// or a month outside 0..11 gives -1, and years before 1970 give 0. The other fields are not
// range-checked and carry over, so 31 April counts as 1 May.
int64_t COpenSSLCertUtils::TimeGM(const struct tm* pTm)
{
    if (pTm == nullptr || pTm->tm_mon < 0 || pTm->tm_mon > 11) {
        return -1;
    }
    if (pTm->tm_year < 70) {
        return 0;
    }
    const long year = 1900L + pTm->tm_year;
    int64_t days = 0;
    for (long y = 1970; y < year; ++y) {
        days += isLeapYear(y) ? 366 : 365;
    }
    days += kDaysBeforeMonth[isLeapYear(year) ? 1 : 0][pTm->tm_mon];
    // For 2000-03-01 00:00:00 the years 1970 to 1999 give 10957 days and the leap-year table adds
    // 60. The day of the month counts from 1, hence the - 1, so the sum is 11017 days or 951868800
    // seconds.
    return (((days + pTm->tm_mday - 1) * 24 + pTm->tm_hour) * 60 + pTm->tm_min) * 60 + pTm->tm_sec;
}

// The inverse of TimeGM, writing into the caller's structure and returning it. A null, zero or
// negative time gives the start of 1970. The weekday and the day of the year are not computed and
// stay 0.
struct tm* COpenSSLCertUtils::GMTime(const int64_t* pInputTime, struct tm* pResult)
{
    if (pResult == nullptr) {
        return nullptr;
    }
    *pResult = tm{};
    int64_t seconds = pInputTime != nullptr && *pInputTime > 0 ? *pInputTime : 0;
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    long year = 1970;
    // Takes off whole years while a full one remains, so days ends as a zero-based day within
    // year. The 951868800 seconds from TimeGM's example are 11017 days, which leaves day 60 of
    // 2000.
    while (days >= (isLeapYear(year) ? 366 : 365)) {
        days -= isLeapYear(year) ? 366 : 365;
        ++year;
    }
    const int* pBefore = kDaysBeforeMonth[isLeapYear(year) ? 1 : 0];
    int month = 0;
    // Moves on while the next month has already begun. Day 60 of a leap year passes 31 and 60 but
    // not 91, so month is 2, March, and the day is 60 - 60 + 1 = 1. The bound of 11 keeps the
    // result at December.
    while (month < 11 && pBefore[month + 1] <= days) {
        ++month;
    }
    pResult->tm_year = static_cast<int>(year - 1900);
    pResult->tm_mon = month;
    pResult->tm_mday = static_cast<int>(days - pBefore[month] + 1);
    pResult->tm_hour = static_cast<int>(rest / 3600);
    pResult->tm_min = static_cast<int>(rest % 3600 / 60);
    pResult->tm_sec = static_cast<int>(rest % 60);
    return pResult;
}

// Parses either ASN.1 time type, despite the name, into seconds since 1970. Anything unreadable
// gives 0, which is also the result for dates before 1970 in UTC, so a caller cannot tell these
// apart.
int64_t COpenSSLCertUtils::ASN1_UTCTIME_get(const ASN1_TIME* pAsnTime)
{
    if (pAsnTime == nullptr) {
        return 0;
    }
    const int type = ASN1_STRING_type(pAsnTime);
    const int length = ASN1_STRING_length(pAsnTime);
    const unsigned char* p = ASN1_STRING_get0_data(pAsnTime);
    size_t minimum = 0;
    if (type == V_ASN1_UTCTIME) {
        // The shortest accepted texts are YYMMDDHHMMSSZ with 13 characters and YYYYMMDDHHMMSSZ
        // with 15. Checking this first is what lets the fixed offsets below be read without
        // further bounds checks.
        minimum = 13;
    } else if (type == V_ASN1_GENERALIZEDTIME) {
        minimum = 15;
    } else {
        return 0;
    }
    if (p == nullptr || length < 0 || static_cast<size_t>(length) < minimum) {
        return 0;
    }
    struct tm fields {};
    const unsigned char* pFields = p;
    if (type == V_ASN1_UTCTIME) {
        const int yy = twoDigits(p);
        if (yy < 0) {
            return 0;
        }
        // Two-digit years follow the X.509 rule: 49 becomes 149, the year 2049, and 50 stays 50,
        // the year 1950. tm_year counts from 1900.
        fields.tm_year = yy < 50 ? yy + 100 : yy;
        pFields = p + 2;
    } else {
        const int century = twoDigits(p);
        const int yy = twoDigits(p + 2);
        if (century < 0 || yy < 0) {
            return 0;
        }
        // The year 2024 reads as 20 and 24 and gives 20 * 100 + 24 - 1900 = 124.
        fields.tm_year = century * 100 + yy - 1900;
        pFields = p + 4;
    }
    const int month = twoDigits(pFields);
    const int day = twoDigits(pFields + 2);
    const int hour = twoDigits(pFields + 4);
    const int minute = twoDigits(pFields + 6);
    const int second = twoDigits(pFields + 8);
    // A malformed time is no time: a month outside 1..12 would index past the
    // month table, and the other fields must at least be numbers in range.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 60) {
        return 0;
    }
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // The zone sign or Z is the last character of the minimum form, at index 12 or 14. A numeric
    // offset adds four digits after it, which is what the length test below makes sure of.
    const size_t zoneAt = minimum - 1;
    const unsigned char zone = p[zoneAt];
    int64_t offset = 0;
    if (zone != 'Z' && static_cast<size_t>(length) >= minimum + 4 && (zone == '+' || zone == '-')) {
        const int offHours = twoDigits(p + zoneAt + 1);
        const int offMinutes = twoDigits(p + zoneAt + 3);
        if (offHours < 0 || offMinutes < 0) {
            return 0;
        }
        offset = (offHours * 60 + offMinutes) * 60;
        if (zone == '-') {
            offset = -offset;
        }
    }
    // The text is local time at the offset, so UTC is found by subtracting: 12:00 at +0130 has an
    // offset of (1 * 60 + 30) * 60 = 5400 seconds and means 10:30 UTC.
    return TimeGM(&fields) - offset;
}

// Compares a certificate time with the given time, or with the clock if that is null. A positive
// result means ctm is later, and a negative one that it is earlier or the same. 0 never means
// equal: it reports a null or unreadable time.
int COpenSSLCertUtils::CompareTime(const ASN1_TIME* ctm, const int64_t* cmp_time)
{
    if (ctm == nullptr) {
        return 0;
    }
    time_t when = cmp_time != nullptr ? static_cast<time_t>(*cmp_time) : time(nullptr);
    return X509_cmp_time(ctm, &when);
}

// Checks the validity period against the current clock. Because equality counts as earlier, a
// certificate is valid from the very second of its start and already expired in the second of its
// end. The start is tested first and so decides the code when both limits fail.
long COpenSSLCertUtils::VerifyCertDate(const X509* pCert)
{
    if (pCert == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    int cmp = CompareTime(X509_get0_notBefore(pCert), nullptr);
    if (cmp == 0) {
        return CERTIFICATE_ERROR_INVALID_TIMESTAMP;
    }
    if (cmp > 0) {
        return CERTIFICATE_ERROR_NOT_VALID_YET;
    }
    cmp = CompareTime(X509_get0_notAfter(pCert), nullptr);
    if (cmp == 0) {
        return CERTIFICATE_ERROR_INVALID_TIMESTAMP;
    }
    if (cmp < 0) {
        return CERTIFICATE_ERROR_EXPIRED;
    }
    return 0;
}

// ---- PKCS#12 ---------------------------------------------------------------------

long COpenSSLCertUtils::ChangeCSPName(unsigned int nP12DataLen, const unsigned char* pP12Data,
                                      const std::string& tstrP12Pass, const std::string& tstrCSPName,
                                      std::vector<unsigned char>& vNewP12Data)
{
    vNewP12Data.clear();
    if (pP12Data == nullptr || nP12DataLen == 0) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const unsigned char* p = pP12Data;
    PKCS12* pP12 = d2i_PKCS12(nullptr, &p, static_cast<long>(nP12DataLen));
    if (pP12 == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "d2i_PKCS12_bio failed");
        COpensslUtility::GetLastOpenSSLError();
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    EVP_PKEY* pKey = nullptr;
    X509* pCert = nullptr;
    STACK_OF(X509)* pCAs = nullptr;
    long rc = 0;
    PKCS12* pNew = nullptr;
    // A file without a private key is refused as well, since there would be nothing to attach the
    // name to.
    if (PKCS12_parse(pP12, tstrP12Pass.c_str(), &pKey, &pCert, &pCAs) != 1 || pKey == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "PKCS12_parse failed");
        rc = CERTIFICATE_ERROR_PROVIDER_ERROR;
    } else if (EVP_PKEY_add1_attr_by_NID(pKey, NID_ms_csp_name, MBSTRING_ASC,
                                         reinterpret_cast<const unsigned char*>(tstrCSPName.c_str()),
                                         static_cast<int>(tstrCSPName.size())) != 1) {
        CAPPLOG_DEBUG(DBG_Error, "X509at_add1_attr_by_NID failed");
        rc = CERTIFICATE_ERROR_PROVIDER_ERROR;
    } else {
        // The zeros leave the key encryption, both iteration counts and the key type to the
        // library's defaults; only the encryption of the certificates is chosen here. The friendly
        // name is left out.
        pNew = PKCS12_create(tstrP12Pass.c_str(), nullptr, pKey, pCert, pCAs, 0, NID_pbe_WithSHA1And3_Key_TripleDES_CBC,
                             0, 0, 0);
        if (pNew == nullptr) {
            CAPPLOG_DEBUG(DBG_Error, "PKCS12_create failed");
            rc = CERTIFICATE_ERROR_PROVIDER_ERROR;
        } else {
            unsigned char* pDER = nullptr;
            const int length = i2d_PKCS12(pNew, &pDER);
            if (length <= 0) {
                CAPPLOG_DEBUG(DBG_Error, "i2d_PKCS12 failed");
                rc = CERTIFICATE_ERROR_PROVIDER_ERROR;
            } else {
                vNewP12Data.assign(pDER, pDER + length);
                OPENSSL_free(pDER);
            }
        }
    }
    COpensslUtility::GetLastOpenSSLError();
    // All paths after decoding meet here, so each object is freed once. These calls accept null,
    // which covers whatever a failed step never created.
    PKCS12_free(pNew);
    EVP_PKEY_free(pKey);
    X509_free(pCert);
    sk_X509_pop_free(pCAs, X509_free);
    PKCS12_free(pP12);
    return rc;
}

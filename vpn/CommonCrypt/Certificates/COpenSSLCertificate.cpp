/*
 * Wraps one parsed X.509 certificate and answers questions about it: DER forms, names, key,
 * usages, fingerprint, and filled records for display and listing. Open puts a certificate into
 * m_pX509, either decoded from DER or as a shared reference, and the other instance methods that
 * read it depend on that pointer. Most decoding is delegated to COpenSSLCertUtils and the
 * alternative-name parser. GetProperties gathers the individual readers into one heap record, and
 * GetEntry builds on it to make a smaller one. Results are status codes with 0 for success, and
 * allocated outputs pass to the caller.
 */
#include "CommonCrypt/Certificates/COpenSSLCertificate.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "Common/Logging/CAppLog.h"
#include "Common/Utility/CBinHex.h"
#include "Common/Utility/CIPAddr.h"
#include "CommonCrypt/Certificates/COpenSSLCertUtils.h"
#include "CommonCrypt/Certificates/COpensslUtility.h"
#include "CommonCrypt/Certificates/CSubjectAltNameParser.h"
#include "CommonCrypt/Certificates/CVerifyDistName.h"

namespace {

// Returns OpenSSL's readable form of the time, or an empty string when the time is null, cannot be
// printed or no memory is left. The text is copied out before BIO_free, because pData points into
// the BIO's own buffer.
std::string printedTime(const ASN1_TIME* pTime)
{
    std::string text;
    BIO* pBio = BIO_new(BIO_s_mem());
    if (pBio != nullptr && pTime != nullptr && ASN1_TIME_print(pBio, pTime) == 1) {
        char* pData = nullptr;
        const long length = BIO_get_mem_data(pBio, &pData);
        if (length > 0 && pData != nullptr) {
            text.assign(pData, static_cast<size_t>(length));
        }
    }
    BIO_free(pBio);
    return text;
}

// Upper-case hexadecimal without leading zeros; "0" for zero, "-" before a
// negative number.
bool serialText(const ASN1_INTEGER* pSerial, std::string& rText)
{
    BIGNUM* pNumber = ASN1_INTEGER_to_BN(pSerial, nullptr);
    if (pNumber == nullptr) {
        return false;
    }
    char* pHex = BN_bn2hex(pNumber);
    BN_free(pNumber);
    if (pHex == nullptr) {
        return false;
    }
    // BN_bn2hex writes whole bytes, so the number 2623 arrives as "0A3F" and -5 as "-05". The sign
    // is set aside before the zeros are stripped, giving "A3F" and "-5". The OpenSSL string is
    // copied and released first, so no later return has to free it.
    std::string hex(pHex);
    OPENSSL_free(pHex);
    const bool bNegative = !hex.empty() && hex[0] == '-';
    std::string digits = bNegative ? hex.substr(1) : hex;
    const size_t first = digits.find_first_not_of('0');
    digits = first == std::string::npos ? "0" : digits.substr(first);
    rText = (bNegative && digits != "0" ? "-" : "") + digits;
    return true;
}

// The content octets of a DER INTEGER (no tag, no length).
bool integerContent(const ASN1_INTEGER* pInteger, std::vector<unsigned char>& rContent)
{
    unsigned char* pDER = nullptr;
    // With pDER null, OpenSSL allocates the buffer, which is why OPENSSL_free releases it on both
    // paths. Fewer than two bytes cannot hold a tag and a length.
    const int length = i2d_ASN1_INTEGER(pInteger, &pDER);
    if (length < 2) {
        OPENSSL_free(pDER);
        return false;
    }
    size_t header = 2;
    // A set high bit in the length byte means the long form, where the low seven bits count the
    // length bytes that follow. Serial 128 encodes as 02 02 00 80, so the header is 2 and the
    // content 00 80. Content of 128 bytes starts 02 81 80, so the header is 3.
    if ((pDER[1] & 0x80) != 0) {
        header += pDER[1] & 0x7F;
    }
    const bool ok = header <= static_cast<size_t>(length);
    if (ok) {
        rContent.assign(pDER + header, pDER + length);
    }
    OPENSSL_free(pDER);
    return ok;
}

}  // namespace

// Prepares the library and leaves the object without a certificate. One of the Open methods must
// succeed before the readers give anything but an error.
COpenSSLCertificate::COpenSSLCertificate(long& status)
{
    COpensslUtility::InitOpenSSL(true);
    status = 0;
}

// Shares the caller's certificate through Open, so the caller still owns and frees its own
// reference. A constructor returns nothing, so status must be checked: a null certificate reports
// CERTIFICATE_ERROR_BAD_PARAMETER there.
COpenSSLCertificate::COpenSSLCertificate(X509* x509, long& status)
{
    status = Open(x509);
}

COpenSSLCertificate::~COpenSSLCertificate()
{
    // Drops this object's reference only. A certificate shared with another holder lives on until
    // the last reference is freed.
    X509_free(m_pX509);
}

long COpenSSLCertificate::Open(uint32_t nCertLen, const uint8_t* pCertDER)
{
    if (pCertDER == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // The old certificate goes before the new one is decoded, so bytes that fail to decode leave
    // the object empty rather than holding the previous certificate. A null pointer returns
    // earlier and leaves it as it was.
    X509_free(m_pX509);
    m_pX509 = nullptr;
    const unsigned char* p = pCertDER;
    X509* pX509 = d2i_X509(nullptr, &p, static_cast<long>(nCertLen));
    if (pX509 == nullptr) {
        CAPPLOG_RC(DBG_Error, "d2i_X509", CERTIFICATE_ERROR_PROVIDER_ERROR, "d2i_X509 %s",
                   COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    m_pX509 = pX509;
    return 0;
}

long COpenSSLCertificate::Open(const X509* x509)
{
    if (x509 == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // Nothing here changes a certificate once parsed, so a reference serves
    // as well as a copy, without decoding the certificate (and its key) again.
    X509* pShared = const_cast<X509*>(x509);
    // The new reference is taken before the old one is dropped. Opening the certificate already
    // held therefore moves its count from 1 to 2 and back to 1; the reverse order could free it
    // first. If taking the reference fails, the previous certificate stays in place.
    if (X509_up_ref(pShared) != 1) {
        CAPPLOG_RC(DBG_Error, "X509_up_ref", CERTIFICATE_ERROR_PROVIDER_ERROR, "Failed to share X509 certificate.");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    X509_free(m_pX509);
    m_pX509 = pShared;
    return 0;
}

// ---- DER forms ---------------------------------------------------------------

long COpenSSLCertificate::GetCertDERAlloc(uint32_t& rnCertLen, uint8_t*& rpCertDER) const
{
    // Both outputs are cleared first, so an early return leaves no stale length or pointer. On
    // success the array belongs to the caller, who releases it with delete[].
    rnCertLen = 0;
    rpCertDER = nullptr;
    if (m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    unsigned int length = 0;
    const long rc = COpenSSLCertUtils::GetDERFromX509(m_pX509, length, rpCertDER);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("COpenSSLCertUtils::GetDERFromX509", rc);
        return rc;
    }
    rnCertLen = length;
    return 0;
}

// Encodes the issuer or subject name in two passes, the first with a null buffer to learn the size
// and the second to write into a new array. The outputs are set only after the second pass
// succeeds. An empty name is no failure, since it still encodes as the two bytes 30 00.
long COpenSSLCertificate::nameDERAlloc(bool bIssuer, uint32_t& rnNameLen, uint8_t*& rpNameDER) const
{
    rnNameLen = 0;
    rpNameDER = nullptr;
    if (m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    const X509_NAME* pName = bIssuer ? X509_get_issuer_name(m_pX509) : X509_get_subject_name(m_pX509);
    const int length = pName != nullptr ? i2d_X509_NAME(pName, nullptr) : 0;
    if (length <= 0) {
        CAPPLOG_ERROR_RC("i2d_X509_NAME", CERTIFICATE_ERROR_PROVIDER_ERROR);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    uint8_t* pDER = new (std::nothrow) uint8_t[length]();
    if (pDER == nullptr) {
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    // i2d_X509_NAME moves the pointer it is given past the written bytes. The copy p takes that
    // move, so pDER still marks the start for the caller and for delete[].
    unsigned char* p = pDER;
    if (i2d_X509_NAME(pName, &p) <= 0) {
        delete[] pDER;
        CAPPLOG_ERROR_RC("i2d_X509_NAME", CERTIFICATE_ERROR_PROVIDER_ERROR);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    rpNameDER = pDER;
    rnNameLen = static_cast<uint32_t>(length);
    return 0;
}

long COpenSSLCertificate::GetSubjDistNameDERAlloc(uint32_t& rnNameLen, uint8_t*& rpNameDER) const
{
    return nameDERAlloc(false, rnNameLen, rpNameDER);
}

long COpenSSLCertificate::GetIssuerDistNameDERAlloc(uint32_t& rnNameLen, uint8_t*& rpNameDER) const
{
    return nameDERAlloc(true, rnNameLen, rpNameDER);
}

// Adapts the allocating getters to callers that bring their own buffer, building the whole
// encoding on each call. For a 900-byte certificate, a null buffer or a length of 500 yields
// CERTIFICATE_ERROR_INSUFFICIENT_BUFFER with rnDERLen set to 900. A second call with 900 bytes
// copies the data and returns 0. On other errors rnDERLen is left unchanged.
long COpenSSLCertificate::callDERFunction(eOSSLDERAllocFN allocFN, uint32_t& rnDERLen, uint8_t* pDER,
                                          void* /*pParam*/) const
{
    if (m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    uint32_t length = 0;
    uint8_t* pWhole = nullptr;
    long rc = 0;
    switch (allocFN) {
    case CERTDERALLOC:
        rc = GetCertDERAlloc(length, pWhole);
        break;
    case SUBJDISTNAMEDERALLOC:
        rc = GetSubjDistNameDERAlloc(length, pWhole);
        break;
    case ISSUERDISTNAMEDERALLOC:
        rc = GetIssuerDistNameDERAlloc(length, pWhole);
        break;
    default:
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (rc != 0) {
        CAPPLOG_ERROR_RC("COpenSSLCertificate::callDERFunction", rc);
        return rc;
    }
    // The size query is answered before the buffer is looked at.
    if (pDER == nullptr || rnDERLen < length) {
        rnDERLen = length;
        rc = CERTIFICATE_ERROR_INSUFFICIENT_BUFFER;
    } else {
        std::memcpy(pDER, pWhole, length);
        rnDERLen = length;
    }
    delete[] pWhole;
    return rc;
}

long COpenSSLCertificate::GetCertDER(uint32_t& rnCertLen, uint8_t* pCertDER) const
{
    return callDERFunction(CERTDERALLOC, rnCertLen, pCertDER, nullptr);
}

long COpenSSLCertificate::GetSubjDistNameDER(uint32_t& rnNameLen, uint8_t* pNameDER) const
{
    return callDERFunction(SUBJDISTNAMEDERALLOC, rnNameLen, pNameDER, nullptr);
}

long COpenSSLCertificate::GetIssuerDistNameDER(uint32_t& rnNameLen, uint8_t* pNameDER) const
{
    return callDERFunction(ISSUERDISTNAMEDERALLOC, rnNameLen, pNameDER, nullptr);
}

// ---- Properties and identity -------------------------------------------------

long COpenSSLCertificate::GetProperties(CERT_PROPERTIES*& rpCertProps) const
{
    if (m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    // The pointer must come in null, because a record already in it would be overwritten and lost.
    if (rpCertProps != nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    CERT_PROPERTIES* pProps = new (std::nothrow) CERT_PROPERTIES;
    if (pProps == nullptr) {
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    // The record is handed over before it is filled. If a later step fails, the caller holds a
    // partly filled record and must still pass it to FreeProperties, as GetEntry does.
    rpCertProps = pProps;

    eCertKeyType keyType = CERT_KEY_INVALID;
    uint32_t keySize = 0;
    uint32_t signatureSize = 0;
    // An unreadable or unsupported key does not fail the record; the key fields just keep their
    // initial values.
    if (GetKeyInfo(keyType, keySize, signatureSize) == 0) {
        pProps->keyType = keyType;
        pProps->ulKeySize = keySize;
    }
    long rc = COpenSSLCertUtils::GetX509NameString(X509_get_subject_name(m_pX509),
                                                   COpenSSLCertUtils::NAME_PRINT_FLAGS, pProps->tstrSubjName);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("COpenSSLCertUtils::GetX509NameString", rc);
        return rc;
    }
    const X509_NAME* pIssuer = X509_get_issuer_name(m_pX509);
    if (pIssuer == nullptr || X509_NAME_entry_count(pIssuer) <= 0) {
        // A record without its issuer and the fields after it is no record
        // of this certificate.
        CAPPLOG_ERROR_RC("COpenSSLCertificate::X509_NAME_entry_count", CERTIFICATE_ERROR_UNEXPECTED);
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    rc = COpenSSLCertUtils::GetX509NameString(pIssuer, COpenSSLCertUtils::NAME_PRINT_FLAGS, pProps->tstrIssuerName);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("COpenSSLCertUtils::GetX509NameString", rc);
        return rc;
    }
    const X509_NAME* pSubject = X509_get_subject_name(m_pX509);
    // Pairs each subject attribute with the record field that receives it, so another attribute
    // needs only another row here.
    const struct {
        int nid;
        std::string CERT_PROPERTIES::*field;
    } parts[] = {
        {NID_commonName, &CERT_PROPERTIES::tstrSubjCommonName},
        {NID_pkcs9_emailAddress, &CERT_PROPERTIES::tstrSubjEmail},
        {NID_domainComponent, &CERT_PROPERTIES::tstrSubjDomain},
        {NID_organizationalUnitName, &CERT_PROPERTIES::tstrSubjDept},
        {NID_organizationName, &CERT_PROPERTIES::tstrSubjCompany},
        {NID_stateOrProvinceName, &CERT_PROPERTIES::tstrSubjState},
        {NID_countryName, &CERT_PROPERTIES::tstrSubjCountry},
    };
    for (const auto& part : parts) {
        // Starting again at -1 for each attribute makes the lookup return its first entry. A
        // subject with two organizational units therefore shows only the first in name order.
        int position = -1;
        rc = COpenSSLCertUtils::GetDistNameStringByNID(pSubject, part.nid, pProps->*part.field, position);
        // Subject attributes are optional, so a missing one leaves its field empty and the loop
        // goes on. Other errors end the call.
        if (rc == CERTIFICATE_ERROR_NO_SUCH_ENTRY) {
            rc = 0;
        } else if (rc != 0) {
            CAPPLOG_ERROR_RC("COpenSSLCertUtils::GetDistNameStringByNID", rc);
            return rc;
        }
    }

    CSubjectAltName san;
    rc = GetAltNameExtensions(san);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("COpenSSLCertificate::GetAltNameExtensions", rc);
        return rc;
    }
    pProps->tstrAltNameDNS = san.GetDnsName();
    pProps->tstrAltNameEmail = san.GetEmail();
    pProps->tstrAltNameIPAddr = san.GetIpAddress();
    rc = processCRLDistributionPoint(m_pX509, pProps);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("COpenSSLCertificate::processCRLDistributionPoint", rc);
        return rc;
    }
    // The strict dotted-decimal reading that checks an address also reads it.
    if (!pProps->tstrSubjCommonName.empty() && CIPAddr::IsIPv4Address(pProps->tstrSubjCommonName.c_str()) &&
        std::memchr(pProps->tstrSubjCommonName.data(), 0, pProps->tstrSubjCommonName.size()) == nullptr) {
        pProps->tstrSubjIPAddr = pProps->tstrSubjCommonName;
    }

    const int64_t notBefore = COpenSSLCertUtils::ASN1_UTCTIME_get(X509_get0_notBefore(m_pX509));
    const int64_t notAfter = COpenSSLCertUtils::ASN1_UTCTIME_get(X509_get0_notAfter(m_pX509));
    // A negative time is stored as 0, because the cast to an unsigned type would turn -1 into a
    // huge date. Times before 1970 and unreadable ones thus both count as 0.
    pProps->ulValidNotBefore = notBefore > 0 ? static_cast<uint64_t>(notBefore) : 0;
    pProps->ulValidNotAfter = notAfter > 0 ? static_cast<uint64_t>(notAfter) : 0;
    pProps->tstrValidNotBefore = printedTime(X509_get0_notBefore(m_pX509));
    pProps->tstrValidNotAfter = printedTime(X509_get0_notAfter(m_pX509));
    COpensslUtility::GetLastOpenSSLError();

    if (!serialText(X509_get0_serialNumber(m_pX509), pProps->tstrSerialNum)) {
        CAPPLOG_ERROR_RC("ASN1_INTEGER_to_BN", CERTIFICATE_ERROR_PROVIDER_ERROR);
        COpensslUtility::GetLastOpenSSLError();
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }

    const ASN1_BIT_STRING* pSignature = nullptr;
    // The bit string returned here still belongs to the certificate. The record gets its own copy
    // so that it can outlive this object.
    X509_get0_signature(&pSignature, nullptr, m_pX509);
    const int signatureLength = pSignature != nullptr ? ASN1_STRING_length(pSignature) : 0;
    if (signatureLength > 0) {
        pProps->pSignature = new (std::nothrow) uint8_t[signatureLength];
        if (pProps->pSignature == nullptr) {
            return CERTIFICATE_ERROR_MEMALLOC_FAILED;
        }
        std::memcpy(pProps->pSignature, ASN1_STRING_get0_data(pSignature), static_cast<size_t>(signatureLength));
    }

    unsigned long keyUsage = 0;
    // A certificate without a key usage extension is ordinary, so a failure here leaves the field
    // alone and is not reported.
    if (COpenSSLCertUtils::GetKUFromCert(m_pX509, keyUsage) == 0) {
        pProps->ulKeyUsage = static_cast<uint32_t>(keyUsage);
    }
    eCertType certType = CERT_TYPE_INVALID;
    rc = GetCertType(certType);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("COpenSSLCertificate::GetCertType", rc);
        return rc;
    }
    pProps->certType = certType;
    // Uses the same condition under which the CERT_HASH form of GetFingerprint refuses MD5. In
    // those modes the MD5 text stays unset and the record still completes with SHA-1.
    if (!InFipsMode() && !InStrictMode()) {
        rc = GetFingerprint(pProps->tstrMD5FingerPrint, HASH_MD5);
        if (rc != 0) {
            return rc;
        }
    }
    return GetFingerprint(pProps->tstrSHA1FingerPrint, HASH_SHA1);
}

// Releases a record made by GetProperties and nulls the caller's pointer. A second call with the
// same variable returns CERTIFICATE_ERROR_BAD_PARAMETER instead of deleting twice.
long COpenSSLCertificate::FreeProperties(CERT_PROPERTIES*& rpCertProps) const
{
    if (rpCertProps == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    delete rpCertProps;  // the record releases its signature copy
    rpCertProps = nullptr;
    return 0;
}

long COpenSSLCertificate::processCRLDistributionPoint(const X509* pX509, CERT_PROPERTIES* pCertProps) const
{
    if (pX509 == nullptr || pCertProps == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    CRL_DIST_POINTS* pPoints =
        static_cast<CRL_DIST_POINTS*>(X509_get_ext_d2i(pX509, NID_crl_distribution_points, nullptr, nullptr));
    // A certificate without this extension is normal and adds nothing to the list. OpenSSL also
    // returns null for an extension that does not decode or occurs twice, and those cases end here
    // the same way.
    if (pPoints == nullptr) {
        return 0;
    }
    for (int i = 0; i < sk_DIST_POINT_num(pPoints); ++i) {
        const DIST_POINT* pPoint = sk_DIST_POINT_value(pPoints, i);
        // The name part is absent when a point carries only reasons or a CRL issuer. Type 1 is a
        // name relative to the issuer, which holds no URL.
        if (pPoint == nullptr || pPoint->distpoint == nullptr || pPoint->distpoint->type != 0) {
            continue;  // only full names
        }
        const GENERAL_NAMES* pNames = pPoint->distpoint->name.fullname;
        for (int j = 0; j < sk_GENERAL_NAME_num(pNames); ++j) {
            const GENERAL_NAME* pName = sk_GENERAL_NAME_value(pNames, j);
            if (pName == nullptr || pName->type != GEN_URI || ASN1_STRING_length(pName->d.uniformResourceIdentifier) <= 0) {
                continue;
            }
            const std::string uri(reinterpret_cast<const char*>(ASN1_STRING_get0_data(pName->d.uniformResourceIdentifier)),
                                  static_cast<size_t>(ASN1_STRING_length(pName->d.uniformResourceIdentifier)));
            // Only this copy is lowered for the comparison. The list receives the original
            // spelling, since the path of a URL can be case-sensitive.
            std::string lower = uri;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (lower.find("http") != std::string::npos ||
                (lower.find("ldap") != std::string::npos && lower.find("ldap:///") == std::string::npos)) {
                pCertProps->tstrCRLDistPointList.push_back(uri);
            }
        }
    }
    CRL_DIST_POINTS_free(pPoints);
    return 0;
}

// Builds a short listing record from the full properties and a SHA-1 hash of the serial number.
// The temporary properties are freed on each path, and rpCertEntry is set only at the end, so a
// failure leaves it null. The caller owns the entry.
long COpenSSLCertificate::GetEntry(CERT_ENTRY*& rpCertEntry) const
{
    rpCertEntry = nullptr;
    if (m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    CERT_PROPERTIES* pProps = nullptr;
    long rc = GetProperties(pProps);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("COpenSSLCertificate::GetProperties", rc);
        // GetProperties can fail with or without having created its record, so the pointer decides
        // whether there is something to free.
        if (pProps != nullptr) {
            FreeProperties(pProps);
        }
        return rc;
    }
    std::vector<unsigned char> serial;
    unsigned int digestLength = 0;
    CERT_ENTRY* pEntry = new (std::nothrow) CERT_ENTRY{};
    if (pEntry == nullptr) {
        FreeProperties(pProps);
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    pEntry->ulCertStoreType = m_storeType;
    // The hash covers the serial's content bytes, including a leading sign byte: serial 128 is
    // hashed as 00 80. Hashing the printed serial text, or the encoding with tag and length, would
    // give a different value.
    if (!integerContent(X509_get0_serialNumber(m_pX509), serial) ||
        EVP_Digest(serial.data(), serial.size(), pEntry->serialHash.hashData, &digestLength, EVP_sha1(), nullptr) !=
            1) {
        CAPPLOG_ERROR_RC("EVP_Digest", CERTIFICATE_ERROR_PROVIDER_ERROR);
        delete pEntry;
        FreeProperties(pProps);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    pEntry->serialHash.hashAlg = HASH_SHA1;
    pEntry->serialHash.uiHashLen = digestLength;
    // The identity texts are cut to their fields; they name, they do not match.
    pProps->tstrSubjName.copy(pEntry->szSubjName, sizeof pEntry->szSubjName - 1);
    // std::string::copy adds no terminator and is held to one byte less than the field. The end of
    // the text thus relies on the entry having been value-initialised when it was created.
    pProps->tstrSubjCommonName.copy(pEntry->szCommonName, sizeof pEntry->szCommonName - 1);
    FreeProperties(pProps);
    rpCertEntry = pEntry;
    return 0;
}

long COpenSSLCertificate::GetFingerprint(CERT_HASH& rCertHash, eHashAlg hashAlg) const
{
    // Clearing the result first means a refused or failed request cannot leave an earlier hash
    // behind.
    rCertHash = CERT_HASH();
    if (m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    if (hashAlg == HASH_MD5 && (InFipsMode() || InStrictMode())) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // The RSA key type is passed whatever key the certificate has. It only selects the digest, and
    // a fingerprint hashes the certificate's DER form without using the key.
    const EVP_MD* pMD = COpenSSLCertUtils::HashEnumToOpenSSLMD(hashAlg, CERT_KEY_RSA);
    if (pMD == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    unsigned int length = 0;
    if (X509_digest(m_pX509, pMD, rCertHash.hashData, &length) != 1) {
        // The digest is written straight into the caller's record, so a failure resets the record
        // to hide partial bytes.
        rCertHash = CERT_HASH();
        CAPPLOG_RC(DBG_Error, "X509_digest", CERTIFICATE_ERROR_PROVIDER_ERROR, "%s",
                   COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    rCertHash.hashAlg = hashAlg;
    rCertHash.uiHashLen = length;
    return 0;
}

long COpenSSLCertificate::GetCertType(eCertType& rCertType) const
{
    rCertType = CERT_TYPE_INVALID;
    if (m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    bool bSelfSigned = false;
    const long rc = COpenSSLCertUtils::IsSelfSigned(m_pX509, bSelfSigned);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("IsSelfSigned", rc);
        return rc;
    }
    // This test comes before the CA test, so a self-signed certificate is reported as a root even
    // when nothing in it marks it as a CA.
    if (bSelfSigned) {
        rCertType = CERT_TYPE_ROOT;
    } else if (X509_check_ca(m_pX509) != 0) {
        // X509_check_ca has several nonzero answers, such as 1 for a CA flag in basic constraints
        // and 4 for a signing key usage without basic constraints. Each of them counts as a CA
        // here.
        rCertType = CERT_TYPE_CA;
    } else {
        rCertType = CERT_TYPE_ENDENTITY;
    }
    return 0;
}

long COpenSSLCertificate::GetKeyInfo(eCertKeyType& rKeyType, uint32_t& ruiKeySize, uint32_t& ruiSignatureSize) const
{
    rKeyType = CERT_KEY_INVALID;
    ruiKeySize = 0;
    ruiSignatureSize = 0;
    if (m_pX509 == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "X509 pointer has not been initialized");
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    // The get0 form lends the certificate's own key, so it must not be freed here.
    EVP_PKEY* pKey = X509_get0_pubkey(m_pX509);
    if (pKey == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "X509_get_pubkey returned NULL");
        COpensslUtility::GetLastOpenSSLError();
        return CERTIFICATE_ERROR_BAD_KEYTYPE;
    }
    const eCertKeyType keyType = COpenSSLCertUtils::GetKeyType(pKey);
    if (keyType == CERT_KEY_INVALID) {
        return CERTIFICATE_ERROR_BAD_KEYTYPE;
    }
    rKeyType = keyType;
    // The key size is in bits and the signature size in bytes, the latter being an upper limit. An
    // RSA key of 2048 bits gives 2048 and 256; a P-256 key gives 256 and 72, as its DER signatures
    // vary in length. Negative answers become 0 before the unsigned cast.
    ruiKeySize = static_cast<uint32_t>(std::max(0, EVP_PKEY_get_bits(pKey)));
    ruiSignatureSize = static_cast<uint32_t>(std::max(0, EVP_PKEY_get_size(pKey)));
    return 0;
}

long COpenSSLCertificate::GetKUFromCert(unsigned long& rulKeyUsage) const
{
    rulKeyUsage = 0;
    if (m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    const long rc = COpenSSLCertUtils::GetKUFromCert(m_pX509, rulKeyUsage);
    // A missing extension is an expected answer, so it is returned to the caller but not logged.
    if (rc != 0 && rc != CERTIFICATE_ERROR_NO_SUCH_ENTRY) {
        CAPPLOG_ERROR_RC("COpenSSLCertUtils::GetKUFromCert", rc);
    }
    return rc;
}

long COpenSSLCertificate::GetEKUFromCert(std::list<std::string>& rltstrExtKeyUsage) const
{
    rltstrExtKeyUsage.clear();
    if (m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    const long rc = COpenSSLCertUtils::GetEKUFromCert(m_pX509, rltstrExtKeyUsage);
    if (rc != 0 && rc != CERTIFICATE_ERROR_NO_SUCH_ENTRY) {
        CAPPLOG_ERROR_RC("COpenSSLCertUtils::GetEKUFromCert", rc);
    }
    return rc;
}

long COpenSSLCertificate::GetCNList(std::list<std::string>& rltstrCommonNames) const
{
    rltstrCommonNames.clear();
    if (m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    const long rc = COpenSSLCertUtils::GetCNList(m_pX509, rltstrCommonNames);
    // Logs any nonzero result, without the exception for CERTIFICATE_ERROR_NO_SUCH_ENTRY that the
    // two usage readers make.
    if (rc != 0) {
        CAPPLOG_ERROR_RC("COpenSSLCertUtils::GetCNList", rc);
    }
    return rc;
}

// Returns the parser's own status and leaves a null certificate for the parser to judge.
// GetAltNameExtensions uses the same parser but checks for null itself and reduces parser failures
// to one code.
long COpenSSLCertificate::GetSubjectAltName(CSubjectAltName& rSubjectAltName) const
{
    rSubjectAltName.Clear();
    const long rc = CSubjectAltNameParser<x509_st>::ParseContext(rSubjectAltName, m_pX509);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CSubjectAltNameParser::ParseContext", rc);
    }
    return rc;
}

long COpenSSLCertificate::GetAltNameExtensions(CSubjectAltName& rSubjectAltName) const
{
    rSubjectAltName.Clear();
    if (m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    // One reader for names and properties: what the user is shown is what
    // the server name is matched against.
    return CSubjectAltNameParser<x509_st>::ParseContext(rSubjectAltName, m_pX509) == 0
               ? 0L
               : static_cast<long>(CERTIFICATE_ERROR_PROVIDER_ERROR);
}

// Derives the offered signature algorithms from the key type alone; key size, curve and key usage
// play no part. The outputs start as empty, false and invalid, and stay so on failure.
long COpenSSLCertificate::GetClientSignCapabilities(std::string& rstrSigalgList, bool& rbTLS13Supported,
                                                    eRSADigestFormat& rnRSADigestFormat) const
{
    rstrSigalgList.clear();
    rbTLS13Supported = false;
    rnRSADigestFormat = DIGEST_RSA_INVALID;
    eCertKeyType keyType = CERT_KEY_INVALID;
    uint32_t keySize = 0;
    uint32_t signatureSize = 0;
    const long rc = GetKeyInfo(keyType, keySize, signatureSize);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("COpenSSLCertificate::GetKeyInfo", rc);
        // The specific key error goes only to the log, and callers see
        // CERTIFICATE_ERROR_UNEXPECTED.
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    if (keyType == CERT_KEY_RSA) {
        // Both RSA schemes are listed because TLS 1.3 handshake signatures require PSS, while TLS
        // 1.2 peers may accept only the PKCS#1 v1.5 forms.
        for (const char* pszSigalg :
             {"RSA-PSS+SHA256", "RSA-PSS+SHA384", "RSA-PSS+SHA512", "RSA+SHA256", "RSA+SHA384", "RSA+SHA512"}) {
            AddSigalgToList(pszSigalg, rstrSigalgList);
        }
        rbTLS13Supported = true;
        rnRSADigestFormat = DIGEST_RSA_ENCODED_PADDED;
        return 0;
    }
    if (keyType == CERT_KEY_ECDSA) {
        for (const char* pszSigalg : {"ECDSA+SHA256", "ECDSA+SHA384", "ECDSA+SHA512"}) {
            AddSigalgToList(pszSigalg, rstrSigalgList);
        }
        // The RSA digest format keeps its invalid value for these keys, since no RSA padding
        // applies.
        rbTLS13Supported = true;
        return 0;
    }
    // GetKeyInfo has already rejected CERT_KEY_INVALID, so only a recognised type other than RSA
    // and ECDSA gets here.
    CAPPLOG_DEBUG(DBG_Warning, "Unknown key type %d", static_cast<int>(keyType));
    return CERTIFICATE_ERROR_UNEXPECTED;
}

bool COpenSSLCertificate::InFipsMode()
{
    // The null argument selects OpenSSL's default library context. The answer is whether its
    // default properties demand FIPS algorithms, and it is read anew on each call.
    return EVP_default_properties_is_fips_enabled(nullptr) != 0;
}

bool COpenSSLCertificate::InStrictMode()
{
    // A separate switch from the OpenSSL property above; either one alone is enough to rule out
    // MD5 fingerprints.
    return COpensslUtility::IsStrictFips();
}

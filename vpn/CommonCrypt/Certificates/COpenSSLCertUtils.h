#pragma once
// Static helpers over OpenSSL's certificate objects: names and the server-name
// check, key usages, DER forms, chains and stacks, digests and the RSA and
// ECDSA signature forms a bare-digest signer needs, key-size and digest rules,
// certificate times, and the rewrite of a PKCS#12 container. Holds no data.
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "CertificateTypes.h"
#include "StatusCode.h"
#include "errors/CERTIFICATEErrors.h"

typedef struct x509_st X509;
typedef struct X509_name_st X509_NAME;
typedef struct asn1_string_st ASN1_TIME;
typedef struct evp_md_st EVP_MD;
typedef struct evp_pkey_st EVP_PKEY;
struct stack_st_X509;
struct tm;
class CCertificate;
class COpenSSLCertificate;

class COpenSSLCertUtils {
public:
    COpenSSLCertUtils() = delete;

    // Names. The next entry of a NID after rnPosition (-1: from the start),
    // as UTF-8; CERTIFICATE_ERROR_NO_SUCH_ENTRY (rnPosition -1) when none is
    // left.
    static long GetDistNameStringByNID(const X509_NAME* pX509Name, int NID, std::string& rtstrNameStr,
                                       int& rnPosition);
    // Every entry of the NID in name order; CERTIFICATE_ERROR_NO_SUCH_ENTRY
    // when there is none. The certificate form reads the subject.
    static long GetDistNameListByNID(const X509_NAME* pX509Name, int NID, std::list<std::string>& rltstrNameList);
    static long GetDistNameListByNID(const X509* pCert, int NID, std::list<std::string>& rltstrNameList);
    // The name printed with OpenSSL's name printer and the given flags; the
    // DER form prints with NAME_PRINT_FLAGS.
    static long GetX509NameString(const X509_NAME* pX509Name, unsigned long flags, std::string& rtstrNameStr);
    static long GetX509NameString(unsigned int nNameLen, const unsigned char* pNameDER, std::string& rtstrNameStr);
    // RFC 2253 escaping with quotes, ", " between components, short names.
    static const unsigned long NAME_PRINT_FLAGS = 0x2031F;
    // The subject's common names in name order.
    static long GetCNList(const X509* pCert, std::list<std::string>& rltstrCommonNames);
    // Whether the certificate names the server (a host name or an address
    // literal); the common names count only when the certificate has no DNS
    // and no IP alternative name.
    static long VerifyCertName(const X509* pCertContext, const std::string& rtstrServerIDStr);

    // Usages. Key usage: first bit-string byte low, second byte next
    // (decipherOnly 0x8000); CERTIFICATE_ERROR_NO_SUCH_ENTRY without one.
    static long GetKUFromCert(const X509* pCert, unsigned long& rulKeyUsage);
    static long VerifyKeyUsage(const X509* pCertContext, std::string tstrKeyUsage);
    // Dotted OIDs of the extended key usages, in certificate order.
    static long GetEKUFromCert(const X509* pCert, std::list<std::string>& rltstrExtKeyUsage);
    static long VerifyExtKeyUsage(const X509* pCertContext, std::string tstrExtKeyUsage, bool bMatchAll);

    // Conversions.
    // A new object decoded from the DER, handed back in rpX509 (the caller
    // frees it); null on failure. rpX509 must come in null: a failed decode
    // frees whatever object it was given, so a caller's own object would be
    // freed twice.
    static long GetX509FromDER(unsigned int nCertLen, const unsigned char* pCertDER, X509*& rpX509);
    static long GetX509(CCertificate* pCert, X509*& rpX509);
    // A new array (released with delete[]) holding the DER form.
    static long GetDERFromX509(X509* pX509, unsigned int& rnCertLen, unsigned char*& rpCertDER);
    // Hands a new certificate to the caller whatever the outcome; the caller
    // deletes it.
    static long GetOpenSSLCertFromDER(unsigned int nCertLen, const unsigned char* pCertDER,
                                      COpenSSLCertificate*& pOSSLCert);
    // DER copy of the certificate.
    static long X509ToDER(const X509* pCert, std::vector<uint8_t>& rDER);

    // Chains and stacks.
    static long IsSelfSigned(X509* pX509, bool& rbSelfSigned);
    // The first certificate of the stack that issued x (owned by the stack), or null.
    static X509* FindIssuer(stack_st_X509* sk, X509* x);
    // Copies of the certificate and its issuers found in the store stack,
    // pushed onto the caller's chain stack. The walk ends at a self-signed
    // certificate, a missing issuer, or an issuer already in the chain.
    static long GetCertChain(X509* pX509, stack_st_X509* pCertsInStore, stack_st_X509*& rpCertChain);
    static long CreateX509Stack(stack_st_X509*& rpX509Stack);
    // Appends every entry that decodes; the others are skipped.
    static long AddToX509Stack(std::list<std::vector<unsigned char>> lvCerts, stack_st_X509* pX509Stack);
    static void FreeX509Stack(stack_st_X509*& rpX509Stack);

    // 0 when equal; -2 for a missing certificate.
    static int CompareX509(COpenSSLCertificate* pCert1, COpenSSLCertificate* pCert2);
    // Appends the OCSP responder URLs of the authority information access.
    static long GetOCSPExtensions(X509* pX509, std::list<std::string>& rOcspUrls);
    // The DER SubjectPublicKeyInfo of an RSA or EC key.
    static long GetSubjectPublicKeyInfo(X509* pX509, std::vector<unsigned char>& rvSubPublicKeyInfo);

    // Digests. An OpenSSL NID, or -1 for a combination that has none.
    static int HashEnumToOpenSSLNid(eHashAlg hashAlg, eCertKeyType keyType);
    // OpenSSL's digest for the hash and key type, or null (HASH_SSL_SHAMD5 is
    // the MD5-and-SHA-1 digest, RSA only).
    static const EVP_MD* HashEnumToOpenSSLMD(eHashAlg hashAlg, eCertKeyType keyType);
    // The hash whose digest has this many bytes (36 is HASH_SSL_SHAMD5), or
    // HASH_ALG_INVALID.
    static eHashAlg HashEnumFromDigestLength(size_t digestLength);
    // The DER DigestInfo of a digest (HASH_SSL_SHAMD5: the bytes unchanged).
    static long GetX509SIGFromHashInfo(unsigned long nHashLen, const unsigned char* pHashData, eHashAlg hashAlg,
                                       std::vector<unsigned char>& vDigestInfo);

    // Replaces the digest by the block an RSA key of that size signs raw:
    // DigestInfo and PKCS#1 type-1 padding, or PSS encoding with a salt as
    // long as the digest.
    static long AddRSAPaddingToDigest(std::vector<uint8_t>& rDigest, EVP_PKEY* pKey, eHashAlg hashAlg,
                                      eRSAPaddingType padding);

    // ECDSA signatures: raw is r followed by s, each the field size of the
    // key (32, 48 or 66 bytes for 256, 384 and 521 bits).
    static long GetECDSASigFromRawSig(const std::vector<uint8_t>& raw, std::vector<uint8_t>& rDER);
    static long GetRawSigFromECDSASig(unsigned int nKeySize, const std::vector<uint8_t>& der,
                                      std::vector<uint8_t>& rRaw);
    static long GetRawSigFromECDSASig(const std::vector<uint8_t>& der, EVP_PKEY* pKey, std::vector<uint8_t>& rRaw);
    // Cuts or left-pads a digest to the length an ECDSA key of that size signs.
    static long AdjustECDSADigest(std::vector<unsigned char>& vDigest, unsigned long nKeySize, eHashAlg hashAlg);

    // Digest of a certificate signature algorithm.
    static long GetDigestNidFromSigAlgNid(int iSigAlgNid, int& riDigestNid);
    static long GetDigest(const X509* pX509, const EVP_MD*& rpEvpmd);
    // 0 when the signature's digest is one of the listed NIDs.
    static long VerifyDigest(const X509* pX509, std::list<int> allowedAlgorithmNIDList);
    // RSA modulus size in bytes.
    static long GetModulusSize(const X509* pX509, unsigned int& ruiModulusSize);
    // RSA keys below the minimum (bits) fail; other key types pass.
    static long VerifyKeySize(const X509* pX509, unsigned int uiMinKeySize);

    // Times. Seconds since 1970 of a broken-down UTC time (0 before 1970, -1
    // for null or a month outside 0..11).
    static int64_t TimeGM(const struct tm* pTm);
    // Fills the caller's record from seconds since 1970 (null or negative
    // counts as 0) and returns it.
    static struct tm* GMTime(const int64_t* pInputTime, struct tm* pResult);
    // Seconds since 1970 of a certificate time; 0 for a time that is absent
    // or malformed.
    static int64_t ASN1_UTCTIME_get(const ASN1_TIME* pAsnTime);
    // -1 when the time is at or before cmp_time (null: now), 1 when later, 0 on error.
    static int CompareTime(const ASN1_TIME* ctm, const int64_t* cmp_time);
    // 0 from the NotBefore second up to, not including, the NotAfter second.
    static long VerifyCertDate(const X509* pCert);

    // Rebuilds a PKCS#12 container with the key-provider name set on its key.
    static long ChangeCSPName(unsigned int nP12DataLen, const unsigned char* pP12Data, const std::string& tstrP12Pass,
                              const std::string& tstrCSPName, std::vector<unsigned char>& vNewP12Data);

    // Digest of the DER certificate as upper-case hexadecimal text.
    static long GetThumbprint(const X509* pCert, eHashAlg hashAlg, std::string& rThumbprint);
    static eCertKeyType GetKeyType(const EVP_PKEY* pKey);
};

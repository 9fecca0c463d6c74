// A server certificate as the peer sends it: bytes that do not parse are
// refused with a status, and a certificate that parses is verified for a TLS
// name without a crash, its thumbprint is 40 hexadecimal digits, and an
// untrusted one is never reported as trusted. Every reader of the
// certificate model runs over it: properties, identity, texts, usages,
// names, checks and DER forms with their size query.
#include <cstdint>
#include <list>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <string>
#include <vector>

#include "CommonCrypt/Certificates/CCertHelper.h"
#include "CommonCrypt/Certificates/CCertificate.h"
#include "CommonCrypt/Certificates/COpenSSLCertUtils.h"
#include "CommonCrypt/Certificates/COpenSSLCertificate.h"
#include "FuzzCheck.h"
#include "FuzzLogging.h"

namespace {

// Opens the bytes as one certificate object and calls its readers in turn. Where a getter has a
// firm contract the result goes through check; the other results are dropped, because the input
// decides them and the call only has to survive the bytes.
void readEverything(const std::vector<unsigned char>& der)
{
    long rc = 0;
    COpenSSLCertificate cert(rc);
    check(rc == 0);
    if (cert.Open(static_cast<uint32_t>(der.size()), der.data()) != 0) {
        uint32_t length = 0;
        // With no certificate open, the size query must report a null pointer, not the
        // insufficient buffer status that an open certificate gives further down.
        check(cert.GetCertDER(length, nullptr) == CERTIFICATE_ERROR_NULL_POINTER);
        return;
    }
    CERT_PROPERTIES* pProps = nullptr;
    cert.GetProperties(pProps);
    // The status of GetProperties is not looked at: the pointer, null before the call, tells
    // whether there is something to hand back to FreeProperties.
    if (pProps != nullptr) {
        check(cert.FreeProperties(pProps) == 0);
    }
    CERT_ENTRY* pEntry = nullptr;
    if (cert.GetEntry(pEntry) == 0) {
        // A subject that fills or exceeds the array must still leave a zero in its last byte, so
        // the field can be read as a C string.
        check(pEntry->szSubjName[sizeof pEntry->szSubjName - 1] == '\0');
        delete pEntry;
    }
    cert.GetDetailStrings(0xFFF);
    cert.ToString(0x9DF);
    for (eHashAlg hash : {HASH_MD5, HASH_SHA1, HASH_SHA256, HASH_SHA512}) {
        std::string text;
        // A hash may be refused, but success with an empty text may not happen.
        check(cert.GetFingerprint(text, hash) != 0 || !text.empty());
    }
    uint32_t length = 0;
    // First call: no buffer and length 0, which puts the needed size into length. The second gets
    // a buffer of exactly that size and must leave length as it was.
    if (cert.GetCertDER(length, nullptr) == CERTIFICATE_ERROR_INSUFFICIENT_BUFFER) {
        std::vector<uint8_t> copy(length);
        check(cert.GetCertDER(length, copy.data()) == 0 && copy.size() == length);
    }
    for (auto getter : {&CCertificate::GetSubjDistNameDER, &CCertificate::GetIssuerDistNameDER}) {
        // The previous query left its size here, so each getter starts again from 0.
        length = 0;
        if ((cert.*getter)(length, nullptr) == CERTIFICATE_ERROR_INSUFFICIENT_BUFFER) {
            std::vector<uint8_t> name(length);
            check((cert.*getter)(length, name.data()) == 0);
        }
    }
    eCertType type = CERT_TYPE_INVALID;
    cert.GetCertType(type);
    eCertKeyType keyType = CERT_KEY_INVALID;
    uint32_t keySize = 0;
    uint32_t signatureSize = 0;
    cert.GetKeyInfo(keyType, keySize, signatureSize);
    unsigned long keyUsage = 0;
    cert.GetKUFromCert(keyUsage);
    std::list<std::string> texts;
    cert.GetEKUFromCert(texts);
    cert.GetCNList(texts);
    CSubjectAltName san;
    cert.GetSubjectAltName(san);
    uint32_t reasons = 0;
    check(cert.IsFIPSCompliant(reasons) == 0);
    cert.VerifyUsagePolicy(CERT_CONTEXT_SSL);
    cert.VerifyUsagePolicy(CERT_CONTEXT_IKEv2);
    cert.VerifyKeySize(2048);
    cert.AnalyzeForSecurityThreat();
    cert.VerifyKeyUsage("8,6");
    cert.VerifyExtKeyUsage("serverAuth");
    cert.VerifyDistName("CN=gateway.test,ISSUER-O!x");
    cert.VerifySignDate(1700000000);
    std::string hash;
    std::string names;
    cert.VerifyCertificatePinPolicy({std::string(128, 'A')}, hash, names);
    std::list<std::string> urls;
    COpenSSLCertUtils::GetOCSPExtensions(cert.GetX509Cert(), urls);
    COpenSSLCertUtils::VerifyCertName(cert.GetX509Cert(), "gateway.test");
    COpenSSLCertUtils::VerifyCertName(cert.GetX509Cert(), "127.0.0.1");
    COpenSSLCertUtils::VerifyCertDate(cert.GetX509Cert());
    // The array includes its terminating zero, so sizeof passes 8 bytes for the 7 letters.
    const uint8_t payload[] = "payload";
    const uint8_t signature[64] = {};
    cert.VerifySignature(payload, sizeof payload, signature, sizeof signature);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    useDroppingLog("fuzz");
    std::vector<unsigned char> der(data, data + size);  // exact size
    long status = 0;
    CCertHelper helper(status, CERT_STORE_PEM_USER, "");
    check(status == 0);

    CCertificate* pCert = nullptr;
    const long opened = helper.OpenCertificate(static_cast<unsigned int>(der.size()), der.data(), pCert);
    // The pointer is set exactly when opening succeeded, so the delete below is right on both
    // paths; deleting null does nothing.
    check((opened == 0) == (pCert != nullptr));
    delete pCert;
    readEverything(der);

    // d2i_X509 moves the pointer it is given past what it parsed, hence a separate variable. Bytes
    // after the certificate do not make it fail.
    const unsigned char* p = der.data();
    X509* pX509 = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (pX509 == nullptr) {
        return 0;
    }
    X509_STORE* pStore = X509_STORE_new();
    X509_STORE_CTX* pCtx = X509_STORE_CTX_new();
    // The context borrows the store and the certificate without owning them, and gets no
    // intermediates. Both must outlive it, so the context is freed first at the end.
    check(X509_STORE_CTX_init(pCtx, pStore, pX509, nullptr) == 1);
    helper.SetCertificatePinList({std::string(128, 'A')});
    std::string thumbprint;
    unsigned int reasons = 0;
    const long rc = helper.VerifyServerCertificate(pCtx, CERT_CONTEXT_SSL, "gateway.test", thumbprint, reasons,
                                                   CERT_VERIFY_REVOCATION_SYSTEM, true, 0xFFFFFFFF);
    // No trust anchor exists here and the pin matches no key.
    check(rc != 0);
    // The thumbprint must be filled in although verification failed, and in upper case: "ab" in
    // place of "AB" would fail here.
    check(thumbprint.size() == 40 && thumbprint.find_first_not_of("0123456789ABCDEF") == std::string::npos);
    X509_STORE_CTX_free(pCtx);
    X509_STORE_free(pStore);
    X509_free(pX509);
    return 0;
}

#include "CommonCrypt/Certificates/CFileCertificate.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <new>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <vector>

#include "Common/Logging/CAppLog.h"
#include "CommonCrypt/Certificates/COpensslUtility.h"
#include "CommonCrypt/Certificates/COpenSSLCertUtils.h"
#include "CommonCrypt/Certificates/COpenSSLCertificate.h"

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct CtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};

// The password callback of the PEM reader: the certificate's password, or
// none, so that an encrypted key never waits for a terminal.
int passwordCallback(char* buffer, int size, int /*rwflag*/, void* userData)
{
    const std::string* pPassword = static_cast<const std::string*>(userData);
    if (pPassword == nullptr || pPassword->empty() || static_cast<int>(pPassword->size()) > size) {
        return -1;
    }
    std::copy(pPassword->begin(), pPassword->end(), buffer);
    return static_cast<int>(pPassword->size());
}

// Reads the key and tells whether its PEM form was encrypted (the password
// callback was consulted).
EVP_PKEY* readPrivateKey(BIO* pBio, const std::string& password, bool& rbEncrypted)
{
    struct Context {
        const std::string* pPassword;
        bool bAsked;
    } context{&password, false};
    EVP_PKEY* pKey = PEM_read_bio_PrivateKey(
        pBio, nullptr,
        [](char* buffer, int size, int rwflag, void* userData) -> int {
            Context* pContext = static_cast<Context*>(userData);
            pContext->bAsked = true;
            return passwordCallback(buffer, size, rwflag, const_cast<std::string*>(pContext->pPassword));
        },
        &context);
    rbEncrypted = context.bAsked;
    return pKey;
}

}  // namespace

CFileCertificate::CFileCertificate(long& rStatus, const std::string& tstrStoreRoot, uint32_t uiStoreType)
    : m_tstrStoreRoot(tstrStoreRoot), m_uiStoreType(uiStoreType)
{
    rStatus = 0;
    if (uiStoreType != CERT_STORE_PEM_USER && uiStoreType != CERT_STORE_PEM_MACHINE) {
        rStatus = CERTIFICATE_ERROR_BAD_PARAMETER;
    }
}

CFileCertificate::~CFileCertificate()
{
    delete m_pOSSLCert;
    m_pOSSLCert = nullptr;
}

long CFileCertificate::Open(uint32_t nCertLen, const uint8_t* pCertDER)
{
    long rc = 0;
    COpenSSLCertificate* pCert = new (std::nothrow) COpenSSLCertificate(rc);
    if (pCert == nullptr) {
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    rc = pCert->Open(nCertLen, pCertDER);
    if (rc != 0) {
        delete pCert;
        return rc;
    }
    delete m_pOSSLCert;
    m_pOSSLCert = pCert;
    return 0;
}

long CFileCertificate::GetSubjectAltName(CSubjectAltName& rSubjectAltName) const
{
    if (m_pOSSLCert == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    return m_pOSSLCert->GetSubjectAltName(rSubjectAltName);
}

long CFileCertificate::GetCNList(std::list<std::string>& rltstrCommonNames) const
{
    rltstrCommonNames.clear();
    if (m_pOSSLCert == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    return m_pOSSLCert->GetCNList(rltstrCommonNames);
}

long CFileCertificate::SetPassword(const char* pPassword)
{
    m_password = SecureString<std::string>(pPassword);
    return 0;
}

std::string CFileCertificate::GetPrivateKeyPath() const
{
    std::string thumbprint;
    if (GetFingerprint(thumbprint, HASH_SHA1) != 0) {
        return std::string();
    }
    std::transform(thumbprint.begin(), thumbprint.end(), thumbprint.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return m_tstrStoreRoot + "client/private/" + thumbprint + ".key";
}

long CFileCertificate::SignHash(const uint8_t* pHash, uint32_t nHashLen, uint8_t* pSignature,
                                uint32_t& rnSignatureLen, eHashAlg hashAlg, eRSAPaddingType nRSAPadding)
{
    if (pHash == nullptr || nHashLen == 0) {
        CAPPLOG_ERROR_RC("CFileCertificate::SignHash", CERTIFICATE_ERROR_BAD_PARAMETER);
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (m_pOSSLCert == nullptr || m_pOSSLCert->GetX509() == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    const std::string keyPath = GetPrivateKeyPath();
    BIO* pBio = BIO_new_file(keyPath.c_str(), "r");
    if (pBio == nullptr) {
        CAPPLOG_RC(DBG_Error, "BIO_new_file", CERTIFICATE_ERROR_CERT_KEY_NOT_FOUND, "%s",
                   COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTIFICATE_ERROR_CERT_KEY_NOT_FOUND;
    }
    const std::string& password = m_password;
    bool bEncrypted = false;
    std::unique_ptr<EVP_PKEY, KeyFree> key(readPrivateKey(pBio, password, bEncrypted));
    BIO_free(pBio);
    if (!key) {
        // An encrypted key that does not open is a password problem (OpenSSL
        // cannot tell a wrong password from damage); anything else is a
        // damaged file.
        const long rc = bEncrypted ? CERTIFICATE_ERROR_BAD_PASSWORD : CERTIFICATE_ERROR_PROVIDER_ERROR;
        CAPPLOG_RC(DBG_Error, "PEM_read_bio_PrivateKey", rc, "%s", COpensslUtility::GetLastOpenSSLError().c_str());
        ERR_clear_error();
        return rc;
    }
    if (X509_check_private_key(m_pOSSLCert->GetX509(), key.get()) != 1) {
        CAPPLOG_RC(DBG_Error, "X509_check_private_key", CERTIFICATE_ERROR_PRIVKEY_VERIFY_FAILED, "%s",
                   COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTIFICATE_ERROR_PRIVKEY_VERIFY_FAILED;
    }

    const eCertKeyType keyType = COpenSSLCertUtils::GetKeyType(key.get());
    const int keySize = EVP_PKEY_get_size(key.get());
    uint32_t needed = 0;
    if (keyType == CERT_KEY_RSA) {
        needed = static_cast<uint32_t>(keySize);
    } else if (keyType == CERT_KEY_ECDSA) {
        needed = static_cast<uint32_t>((EVP_PKEY_get_bits(key.get()) + 7) / 8 * 2);
    } else {
        CAPPLOG_ERROR_RC("CFileCertificate::SignHash", CERTIFICATE_ERROR_BAD_KEYTYPE);
        return CERTIFICATE_ERROR_BAD_KEYTYPE;
    }
    if (pSignature == nullptr || rnSignatureLen < needed) {
        rnSignatureLen = needed;
        return CERTIFICATE_ERROR_INSUFFICIENT_BUFFER;
    }

    std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    bool ok = ctx && EVP_PKEY_sign_init(ctx.get()) == 1;
    if (ok && keyType == CERT_KEY_RSA) {
        const EVP_MD* pMD = COpenSSLCertUtils::HashEnumToOpenSSLMD(hashAlg, CERT_KEY_RSA);
        switch (nRSAPadding) {
        case PADDING_RSA_NONE:
            ok = nHashLen == needed && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) == 1;
            break;
        case PADDING_RSA_PKCS1:
            ok = pMD != nullptr && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
                 EVP_PKEY_CTX_set_signature_md(ctx.get(), pMD) == 1;
            break;
        case PADDING_RSA_PSS:
            ok = pMD != nullptr && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PSS_PADDING) == 1 &&
                 EVP_PKEY_CTX_set_signature_md(ctx.get(), pMD) == 1 &&
                 EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), RSA_PSS_SALTLEN_DIGEST) == 1;
            break;
        default:
            ok = false;
        }
    }
    std::vector<uint8_t> signature(static_cast<size_t>(keySize));
    size_t length = signature.size();
    ok = ok && EVP_PKEY_sign(ctx.get(), signature.data(), &length, pHash, nHashLen) == 1;
    if (!ok) {
        CAPPLOG_RC(DBG_Error, "EVP_PKEY_sign", CERTIFICATE_ERROR_SIGN_FAILED, "%s",
                   COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTIFICATE_ERROR_SIGN_FAILED;
    }
    signature.resize(length);
    if (keyType == CERT_KEY_ECDSA) {
        std::vector<uint8_t> raw;
        long rc = COpenSSLCertUtils::GetRawSigFromECDSASig(signature, key.get(), raw);
        if (rc != 0) {
            return CERTIFICATE_ERROR_SIGN_FAILED;
        }
        signature.swap(raw);
    }
    std::copy(signature.begin(), signature.end(), pSignature);
    rnSignatureLen = static_cast<uint32_t>(signature.size());
    return 0;
}

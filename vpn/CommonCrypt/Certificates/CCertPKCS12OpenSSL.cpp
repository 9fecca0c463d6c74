/*
 * Opens, takes apart and rebuilds PKCS#12 containers with OpenSSL. A container comes in as DER, is
 * checked against its MAC and kept in m_pPKCS12, while its password goes to the base class.
 * GetPKCS12Cracked fetches that password again to decrypt the parts and sorts the extra
 * certificates with IsRootCert, which in turn uses CreateCertificate and ReleaseCertificate from
 * here. The OpenPKCS12 that takes parts does the reverse and replaces both container and password.
 * Container and stored password therefore have to change together, or later cracking fails.
 */
#include "CommonCrypt/Certificates/CCertPKCS12OpenSSL.h"

#include <mutex>
#include <new>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include "Common/Logging/CAppLog.h"
#include "CommonCrypt/Certificates/COpenSSLCertUtils.h"
#include "CommonCrypt/Certificates/COpenSSLCertificate.h"
#include "CommonCrypt/Certificates/COpensslUtility.h"

namespace {

// pszFormat must hold exactly one %s, which receives the OpenSSL error text. The fixed return
// value lets callers report and return in one statement.
long libraryFailure(const char* pszCall, const char* pszFormat)
{
    CAPPLOG_RC(DBG_Error, pszCall, CERTPKCS12_ERROR_OPENSSL_LIB, pszFormat,
               COpensslUtility::GetLastOpenSSLError().c_str());
    return CERTPKCS12_ERROR_OPENSSL_LIB;
}

// Containers written in the legacy form encrypt with RC2 or single DES,
// which OpenSSL 3 keeps in its legacy provider. It is loaded once, beside the
// default provider, which stays available.
// The provider stays loaded for the life of the process.
OSSL_PROVIDER* g_pLegacyProvider = nullptr;

void loadLegacyProvider()
{
    // The outcome of the first attempt holds for the whole process, with no retry. A failure is
    // only a warning, because containers with other ciphers open without this provider. The last
    // argument of the load, 1, keeps the default provider as a fallback, which an explicit load
    // would otherwise switch off.
    static std::once_flag once;
    std::call_once(once, [] {
        g_pLegacyProvider = OSSL_PROVIDER_try_load(nullptr, "legacy", 1);
        if (g_pLegacyProvider == nullptr) {
            CAPPLOG_DEBUG(DBG_Warning, "The legacy provider is not available: %s",
                          COpensslUtility::GetLastOpenSSLError().c_str());
        }
    });
}

// Whether the password passes the container's MAC. An empty password is
// tried as an empty string and as none, the two ways writers encode it.
bool passwordOpens(PKCS12* pP12, const std::string& password)
{
    if (!PKCS12_mac_present(pP12)) {
        return true;  // nothing to check against; parsing decides
    }
    // The length -1 makes OpenSSL measure the password as a C string.
    if (PKCS12_verify_mac(pP12, password.c_str(), -1) == 1) {
        return true;
    }
    // In the PKCS#12 key derivation an empty string still contributes a two-byte terminator and a
    // null password contributes nothing, so the two give different MACs.
    return password.empty() && PKCS12_verify_mac(pP12, nullptr, 0) == 1;
}

// DER of an object through an i2d function, sized exactly.
template <class T>
long encodeExactly(T* pObject, int (*i2d)(const T*, unsigned char**), const char* pszName,
                   std::vector<unsigned char>& rOut)
{
    rOut.clear();
    // With a null output pointer i2d only returns the size, which is then allocated in one piece.
    const int length = i2d(pObject, nullptr);
    if (length <= 0) {
        CAPPLOG_RC(DBG_Error, pszName, CERTPKCS12_ERROR_OPENSSL_LIB, "%s returned %d: %s", pszName, length,
                   COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTPKCS12_ERROR_OPENSSL_LIB;
    }
    rOut.resize(static_cast<size_t>(length));
    unsigned char* p = rOut.data();
    // i2d moves its pointer past the bytes written, so it gets the copy p. A second length that
    // differs from the first counts as failure, and the buffer is wiped because it may hold part
    // of a private key.
    if (i2d(pObject, &p) != length) {
        OPENSSL_cleanse(rOut.data(), rOut.size());
        rOut.clear();
        CAPPLOG_RC(DBG_Error, pszName, CERTPKCS12_ERROR_OPENSSL_LIB, "%s copy failed: %s", pszName,
                   COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTPKCS12_ERROR_OPENSSL_LIB;
    }
    return 0;
}

}  // namespace

CCertPKCS12OpenSSL::CCertPKCS12OpenSSL(long& rStatus, const std::vector<unsigned char>& rvPkcs12,
                                       const Password& rtstrPKCS12Password,
                                       IDataCrypt::PFDataCryptCreate pfDataCryptCreate)
    : CCertPKCS12Base(rStatus, pfDataCryptCreate)
{
    // Without a working IDataCrypt the base would store the password in clear, so nothing is
    // opened.
    if (rStatus != 0) {
        CAPPLOG_ERROR_RC("CCertPKCS12Base", rStatus);
        return;
    }
    COpensslUtility::InitOpenSSL(false);
    rStatus = OpenPKCS12(rtstrPKCS12Password, rvPkcs12);
    // A wrong password is an expected answer that the caller handles by asking again, so it is not
    // logged as an error here.
    if (rStatus != 0 && rStatus != CERTSTORE_ERROR_BAD_PKCS12_PASSWORD) {
        CAPPLOG_ERROR_RC("CCertPKCS12Base::OpenPKCS12", rStatus);
    }
}

CCertPKCS12OpenSSL::~CCertPKCS12OpenSSL()
{
    PKCS12_free(m_pPKCS12);
}

long CCertPKCS12OpenSSL::Create(CCertPKCS12Base*& rpPKCS12, const std::vector<unsigned char>& rvPkcs12,
                                const Password& rtstrPKCS12Password)
{
    if (rpPKCS12 != nullptr) {
        rpPKCS12->Release();
        rpPKCS12 = nullptr;
    }
    long rc = 0;
    CCertPKCS12OpenSSL* pNew = new (std::nothrow) CCertPKCS12OpenSSL(rc, rvPkcs12, rtstrPKCS12Password);
    if (pNew == nullptr) {
        return CERTPKCS12_ERROR_MEMALLOC_FAILED;
    }
    // The object exists even when its constructor reported a failure, so it has to be released
    // here before rc is returned.
    if (rc != 0) {
        pNew->Release();
        CAPPLOG_ERROR_RC("CCertPKCS12OpenSSL", rc);
        return rc;
    }
    rpPKCS12 = pNew;
    return 0;
}

long CCertPKCS12OpenSSL::Release()
{
    // Only for objects made with new, as in Create. No member may be used after this call.
    delete this;
    return 0;
}

long CCertPKCS12OpenSSL::OpenPKCS12(const Password& rtstrPKCS12Password, const std::vector<unsigned char>& rvPkcs12)
{
    if (rvPkcs12.empty()) {
        CAPPLOG_DEBUG(DBG_Error, "PKCS12 is empty");
        return CERTPKCS12_ERROR_BAD_PARAMETER;
    }
    // This has to come before PKCS12_parse decrypts any bags, which happens later in
    // GetPKCS12Cracked.
    loadLegacyProvider();
    // The BIO reads rvPkcs12 in place rather than copying it, and is freed as soon as the
    // structure has been decoded.
    BIO* pBio = BIO_new_mem_buf(rvPkcs12.data(), static_cast<int>(rvPkcs12.size()));
    if (pBio == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "BIO is NULL");
        return CERTPKCS12_ERROR_NULL_POINTER;
    }
    PKCS12* pP12 = d2i_PKCS12_bio(pBio, nullptr);
    BIO_free(pBio);
    if (pP12 == nullptr) {
        return libraryFailure("d2i_PKCS12_bio", "d2i_PKCS12_bio %s");
    }
    // A wrong password is told apart here, by the container's MAC, so that
    // the user can be asked again instead of being shown a parse failure.
    if (!passwordOpens(pP12, rtstrPKCS12Password)) {
        COpensslUtility::GetLastOpenSSLError();
        PKCS12_free(pP12);
        CAPPLOG_DEBUG(DBG_Warning, "The password does not open the PKCS12 container");
        return CERTSTORE_ERROR_BAD_PKCS12_PASSWORD;
    }
    // The old container is given up only now, so malformed DER or a wrong password leaves the
    // object as it was. If SetPassword then fails, the new container stays but no password is
    // stored with it.
    PKCS12_free(m_pPKCS12);
    m_pPKCS12 = pP12;
    const long rc = SetPassword(rtstrPKCS12Password);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CCertPKCS12Base::SetPassword", rc);
    }
    return rc;
}

long CCertPKCS12OpenSSL::GetPKCS12Der(std::vector<unsigned char>& rvPKCS12Der)
{
    rvPKCS12Der.clear();
    if (m_pPKCS12 == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "PKCS12 is NULL");
        return CERTPKCS12_ERROR_NOT_INITIALIZED;
    }
    // Measured first and written second, as in encodeExactly; the container is written out as it
    // stands, without its password being needed.
    const int length = i2d_PKCS12(m_pPKCS12, nullptr);
    if (length <= 0) {
        return libraryFailure("i2d_PKCS12", "i2d_PKCS12 %s");
    }
    rvPKCS12Der.resize(static_cast<size_t>(length));
    unsigned char* p = rvPKCS12Der.data();
    if (i2d_PKCS12(m_pPKCS12, &p) != length) {
        rvPKCS12Der.clear();
        return libraryFailure("i2d_PKCS12", "i2d_PKCS12 copy failed: %s");
    }
    return 0;
}

long CCertPKCS12OpenSSL::GetPKCS12Cracked(std::vector<unsigned char>& rvLeafCertDer,
                                          std::vector<unsigned char>& rvLeafPrivateKeyDer,
                                          std::list<std::vector<unsigned char>>& rlvCaCertsDer,
                                          std::list<std::vector<unsigned char>>& rlvRootCertsDer)
{
    rvLeafCertDer.clear();
    // clear() alone would leave the bytes of an earlier key in the vector's memory.
    OPENSSL_cleanse(rvLeafPrivateKeyDer.data(), rvLeafPrivateKeyDer.size());
    rvLeafPrivateKeyDer.clear();
    rlvCaCertsDer.clear();
    rlvRootCertsDer.clear();
    if (m_pPKCS12 == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "PKCS12 is NULL");
        return CERTPKCS12_ERROR_NOT_INITIALIZED;
    }
    Password password;
    long rc = GetPassword(password);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CCertPKCS12Base::GetPassword", rc);
        return rc;
    }
    EVP_PKEY* pKey = nullptr;
    X509* pCert = nullptr;
    STACK_OF(X509)* pCAs = nullptr;
    const std::string& text = password;
    // A container that parses but lacks a private key or a leaf certificate is refused as well,
    // since neither could be handed out.
    if (PKCS12_parse(m_pPKCS12, text.c_str(), &pKey, &pCert, &pCAs) != 1 || pKey == nullptr || pCert == nullptr) {
        // The MAC is checked again to tell a password that does not fit from other parse failures.
        // A container without a MAC always passes that check, so there a wrong password is
        // reported as a library failure.
        rc = passwordOpens(m_pPKCS12, text) ? libraryFailure("PKCS12_parse", "PKCS12_parse %s")
                                            : static_cast<long>(CERTSTORE_ERROR_BAD_PKCS12_PASSWORD);
        COpensslUtility::GetLastOpenSSLError();
    }
    if (rc == 0) {
        rc = encodeExactly<EVP_PKEY>(pKey, i2d_PrivateKey, "i2d_PrivateKey", rvLeafPrivateKeyDer);
    }
    if (rc == 0) {
        rc = encodeExactly<X509>(pCert, i2d_X509, "i2d_X509", rvLeafCertDer);
    }
    // The loop ends at the first failure and what was gathered before it stays in the output. The
    // private key is already filled in by then, so the caller has to wipe it after an error too.
    for (int i = 0; rc == 0 && pCAs != nullptr && i < sk_X509_num(pCAs); ++i) {
        std::vector<unsigned char> der;
        rc = encodeExactly<X509>(sk_X509_value(pCAs, i), i2d_X509, "i2d_X509", der);
        bool bRoot = false;
        if (rc == 0) {
            rc = IsRootCert(der, bRoot);
            if (rc != 0) {
                CAPPLOG_ERROR_RC("CCertPKCS12Base::IsRootCert", rc);
            }
        }
        if (rc == 0) {
            (bRoot ? rlvRootCertsDer : rlvCaCertsDer).push_back(der);
        }
    }
    // These OpenSSL functions accept null, so one exit serves every path, including a failed
    // parse.
    EVP_PKEY_free(pKey);
    X509_free(pCert);
    sk_X509_pop_free(pCAs, X509_free);
    return rc;
}

long CCertPKCS12OpenSSL::OpenPKCS12(const Password& rtstrPKCS12Password, const std::vector<unsigned char>& rvLeafCertDer,
                                    const std::vector<unsigned char>& rvLeafPrivateKeyDer,
                                    const std::list<std::vector<unsigned char>>& rlvCaCertsDer,
                                    const std::list<std::vector<unsigned char>>& rlvRootCertsDer)
{
    // The old container is dropped before the arguments are checked, so any failure up to
    // PKCS12_create leaves the object without one. Its old password stays stored until SetPassword
    // replaces it.
    PKCS12_free(m_pPKCS12);
    m_pPKCS12 = nullptr;
    if (rvLeafCertDer.empty()) {
        CAPPLOG_DEBUG(DBG_Error, "Leaf cert DER is empty");
        return CERTPKCS12_ERROR_BAD_PARAMETER;
    }
    if (rvLeafPrivateKeyDer.empty()) {
        CAPPLOG_DEBUG(DBG_Error, "Leaf cert private key DER is empty");
        return CERTPKCS12_ERROR_BAD_PARAMETER;
    }
    // The d2i functions advance p past what they read, which is why it is set again for the
    // certificate. d2i_AutoPrivateKey works out the key type from the DER.
    const unsigned char* p = rvLeafPrivateKeyDer.data();
    EVP_PKEY* pKey = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(rvLeafPrivateKeyDer.size()));
    p = rvLeafCertDer.data();
    X509* pLeaf = d2i_X509(nullptr, &p, static_cast<long>(rvLeafCertDer.size()));
    STACK_OF(X509)* pStack = nullptr;
    long rc = 0;
    if (pKey == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "Private key is NULL");
        rc = CERTPKCS12_ERROR_NULL_POINTER;
    } else if (pLeaf == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "Leaf cert is NULL");
        rc = CERTPKCS12_ERROR_NULL_POINTER;
    } else if ((rc = COpenSSLCertUtils::CreateX509Stack(pStack)) != 0) {
        CAPPLOG_ERROR_RC("COpenSSLCertUtils::CreateX509Stack", rc);
    } else if ((rc = COpenSSLCertUtils::AddToX509Stack(rlvCaCertsDer, pStack)) != 0 ||
               (rc = COpenSSLCertUtils::AddToX509Stack(rlvRootCertsDer, pStack)) != 0) {
        CAPPLOG_ERROR_RC("COpenSSLCertUtils::GetX509Stack", rc);
    } else {
        const std::string& text = rtstrPKCS12Password;
        // PKCS12_create fails when the key does not belong to the leaf certificate. The stack
        // holds the CAs first and the roots after them; StripRoot passes no roots, which is how
        // they disappear.
        m_pPKCS12 = PKCS12_create(text.c_str(), nullptr, pKey, pLeaf, pStack, 0, NID_pbe_WithSHA1And3_Key_TripleDES_CBC,
                                  0, 0, 0);
        if (m_pPKCS12 == nullptr) {
            rc = libraryFailure("PKCS12_create", "PKCS12_create %s");
        } else {
            rc = SetPassword(rtstrPKCS12Password);
            if (rc != 0) {
                CAPPLOG_ERROR_RC("CCertPKCS12Base::SetPassword", rc);
            }
        }
    }
    COpensslUtility::GetLastOpenSSLError();
    EVP_PKEY_free(pKey);
    X509_free(pLeaf);
    COpenSSLCertUtils::FreeX509Stack(pStack);
    return rc;
}

long CCertPKCS12OpenSSL::CreateCertificate(CCertificate*& rpCert) const
{
    // Whatever rpCert holds is deleted first, so callers must start with null or with a
    // certificate they own.
    ReleaseCertificate(rpCert);
    long rc = 0;
    COpenSSLCertificate* pCert = new (std::nothrow) COpenSSLCertificate(rc);
    if (pCert == nullptr) {
        return CERTPKCS12_ERROR_MEMALLOC_FAILED;
    }
    if (rc != 0) {
        // rpCert is set only after a successful construction, so on failure it stays null.
        delete pCert;
        CAPPLOG_ERROR_RC("COpenSSLCertificate", rc);
        return rc;
    }
    rpCert = pCert;
    return 0;
}

long CCertPKCS12OpenSSL::ReleaseCertificate(CCertificate*& rpCert) const
{
    // Deleting null does nothing, so releasing twice through the same pointer is harmless.
    delete rpCert;
    rpCert = nullptr;
    return 0;
}

/*
 * Stores a PKCS#12 container's password and supplies the steps a concrete container class builds
 * on. SetPassword holds the text as an encrypted blob when an IDataCrypt exists and as a plain
 * copy otherwise; GetPassword and ClearPassword must treat it the same way, so m_pDataCrypt stays
 * fixed from construction to destruction. StripRoot works through the virtual GetPKCS12Cracked and
 * OpenPKCS12, and IsRootCert gives a derived class the test for sorting certificates.
 */
#include "CommonCrypt/Certificates/CCertPKCS12Base.h"

#include <atomic>
#include <cstring>
#include <new>
#include <openssl/crypto.h>
#include <string.h>

#include "Common/Logging/CAppLog.h"
#include "CommonCrypt/Certificates/CCertificate.h"

namespace {

// Atomic, so that one thread can set it while another reads it. A change reaches only containers
// built later, since each keeps the IDataCrypt it got at construction.
std::atomic<IDataCrypt::PFDataCryptCreate> g_pfDataCryptCreate{nullptr};

}  // namespace

void CCertPKCS12Base::SetDataCryptFactory(IDataCrypt::PFDataCryptCreate pfDataCryptCreate)
{
    g_pfDataCryptCreate = pfDataCryptCreate;
}

IDataCrypt::PFDataCryptCreate CCertPKCS12Base::GetDataCryptFactory()
{
    return g_pfDataCryptCreate;
}

CCertPKCS12Base::CCertPKCS12Base(long& rStatus, IDataCrypt::PFDataCryptCreate pfDataCryptCreate)
{
    rStatus = 0;
    // A failed factory leaves m_pDataCrypt null, which the other methods take to mean plain
    // storage, so a derived constructor must stop on a non-zero rStatus before it stores a
    // password.
    if (pfDataCryptCreate != nullptr) {
        rStatus = pfDataCryptCreate(m_pDataCrypt);
        if (rStatus != 0) {
            CAPPLOG_ERROR_RC("IDataCrypt::PFDataCryptCreate", rStatus);
            m_pDataCrypt = nullptr;
        }
    }
}

CCertPKCS12Base::~CCertPKCS12Base()
{
    // The blob is released through m_pDataCrypt, so the password has to go before the IDataCrypt
    // does.
    ClearPassword();
    if (m_pDataCrypt != nullptr) {
        m_pDataCrypt->DestroyDataCrypt();
        m_pDataCrypt = nullptr;
    }
}

long CCertPKCS12Base::SetPassword(const Password& rtstrPassword)
{
    ClearPassword();
    const std::string& text = rtstrPassword;
    if (m_pDataCrypt != nullptr) {
        unsigned char* pBlob = nullptr;
        unsigned int length = 0;
        const long rc = m_pDataCrypt->EncryptStringAlloc(text.c_str(), pBlob, length);
        if (rc != 0) {
            CAPPLOG_ERROR_RC("IDataCrypt::EncryptDataAlloc", rc);
            return rc;
        }
        m_pEncryptedPassword = pBlob;
        m_uiEncryptedPasswordLength = length;
        return 0;
    }
    // The terminator is stored too, because GetPassword reads the buffer as a C string: "abc"
    // takes 4 bytes.
    const size_t length = std::strlen(text.c_str()) + 1;
    m_pEncryptedPassword = new (std::nothrow) unsigned char[length];
    if (m_pEncryptedPassword == nullptr) {
        return CERTPKCS12_ERROR_MEMALLOC_FAILED;
    }
    std::memcpy(m_pEncryptedPassword, text.c_str(), length);
    m_uiEncryptedPasswordLength = static_cast<uint32_t>(length);
    return 0;
}

long CCertPKCS12Base::GetPassword(Password& rtstrPassword)
{
    rtstrPassword = Password();
    // Having no stored password is a success with an empty result, not an error.
    if (m_pEncryptedPassword == nullptr) {
        return 0;
    }
    if (m_pDataCrypt == nullptr) {
        rtstrPassword = Password(reinterpret_cast<const char*>(m_pEncryptedPassword));
        return 0;
    }
    char* pPlain = nullptr;
    unsigned int length = 0;
    long rc = m_pDataCrypt->DecryptStringAlloc(m_pEncryptedPassword, m_uiEncryptedPasswordLength, pPlain, length);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("IDataCrypt::DecryptData", rc);
        return rc;
    }
    rtstrPassword = Password(pPlain);
    // The text is taken over before its buffer goes back to the IDataCrypt that allocated it. A
    // failure here is returned although rtstrPassword is already filled.
    rc = m_pDataCrypt->CryptMemFree(pPlain, true);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("IDataCrypt::CryptMemFree", rc);
    }
    return rc;
}

void CCertPKCS12Base::ClearPassword()
{
    if (m_pEncryptedPassword != nullptr) {
        if (m_pDataCrypt != nullptr) {
            const long rc = m_pDataCrypt->CryptMemFree(m_pEncryptedPassword, true);
            if (rc != 0) {
                CAPPLOG_ERROR_RC("IDataCrypt::CryptMemFree", rc);
            }
        } else {
            // Unlike a memset just before delete[], explicit_bzero is not optimized away.
            explicit_bzero(m_pEncryptedPassword, m_uiEncryptedPasswordLength);
            delete[] m_pEncryptedPassword;
        }
    }
    m_pEncryptedPassword = nullptr;
    m_uiEncryptedPasswordLength = 0;
}

long CCertPKCS12Base::IsRootCert(std::vector<unsigned char> vCertDer, bool& rbIsRootCert)
{
    CCertificate* pCert = nullptr;
    long rc = CreateCertificate(pCert);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CCertPKCS12Base::CreateCertificate", rc);
        return rc;
    }
    // Turns false only once the type was read as something other than root, so the flag counts
    // only when the result is 0.
    rbIsRootCert = true;
    if (pCert == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "CCertificate is NULL");
        rc = CERTPKCS12_ERROR_BAD_PARAMETER;
    } else if (vCertDer.empty()) {
        CAPPLOG_DEBUG(DBG_Error, "Cert DER is empty");
        rc = CERTPKCS12_ERROR_BAD_PARAMETER;
    } else if ((rc = pCert->Open(static_cast<uint32_t>(vCertDer.size()), vCertDer.data())) != 0) {
        CAPPLOG_ERROR_RC("CCertificate::Open", rc);
    } else {
        eCertType type = CERT_TYPE_INVALID;
        rc = pCert->GetCertType(type);
        if (rc != 0) {
            CAPPLOG_ERROR_RC("CCertificate::GetCertType", rc);
        } else if (type != CERT_TYPE_ROOT) {
            rbIsRootCert = false;
        }
    }
    ReleaseCertificate(pCert);
    return rc;
}

// A container of leaf, intermediate and self-signed root comes back as leaf and intermediate. The
// parts are DER copies, so OpenPKCS12 can free the old container before it builds the new one; if
// that build fails, the object holds no container.
long CCertPKCS12Base::StripRoot()
{
    std::vector<unsigned char> leaf;
    std::vector<unsigned char> key;
    std::list<std::vector<unsigned char>> cas;
    std::list<std::vector<unsigned char>> roots;
    long rc = GetPKCS12Cracked(leaf, key, cas, roots);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CCertPKCS12Base::GetPKCS12Cracked", rc);
        OPENSSL_cleanse(key.data(), key.size());
        return rc;
    }
    Password password;
    rc = GetPassword(password);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CCertPKCS12Base::GetPassword", rc);
    }
    if (rc == 0) {
        rc = OpenPKCS12(password, leaf, key, cas, std::list<std::vector<unsigned char>>());
        if (rc != 0) {
            CAPPLOG_ERROR_RC("CCertPKCS12Base::OpenPKCS12", rc);
        }
    }
    OPENSSL_cleanse(key.data(), key.size());
    return rc;
}

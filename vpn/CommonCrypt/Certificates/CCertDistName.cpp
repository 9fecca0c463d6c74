/*
 * Keeps a distinguished name as DER bytes and converts between that form and OpenSSL's X509_NAME.
 * The constructors report through rStatus, which they set on every path, so callers must test it
 * before using the object. Raw bytes are stored without being parsed, so a malformed encoding
 * shows up only when GetName decodes it.
 */
#include "CommonCrypt/Certificates/CCertDistName.h"

#include <openssl/x509.h>

#include "Common/Logging/CAppLog.h"
#include "CommonCrypt/Certificates/COpensslUtility.h"

CCertDistName::CCertDistName(long& rStatus, X509_NAME* pX509Name)
{
    if (pX509Name == nullptr) {
        rStatus = CERTSTORE_ERROR_BAD_PARAMETER;
        return;
    }
    // With a null output pointer OpenSSL allocates the buffer itself. It is therefore released
    // with OPENSSL_free once the bytes are copied.
    unsigned char* pDER = nullptr;
    const int length = i2d_X509_NAME(pX509Name, &pDER);
    if (length <= 0) {
        CAPPLOG_ERROR_RC("i2d_X509_NAME", CERTSTORE_ERROR_NULL_POINTER);
        COpensslUtility::GetLastOpenSSLError();
        rStatus = CERTSTORE_ERROR_NULL_POINTER;
        return;
    }
    m_vNameDER.assign(pDER, pDER + length);
    OPENSSL_free(pDER);
    rStatus = 0;
}

CCertDistName::CCertDistName(long& rStatus, uint8_t* pName, uint32_t uiNameLen)
{
    rStatus = setName(pName, uiNameLen);
    if (rStatus != 0) {
        CAPPLOG_ERROR_RC("CCertDistName::setName", rStatus);
    }
}

CCertDistName::CCertDistName(long& rStatus, std::vector<uint8_t>& vNameDER)
{
    rStatus = setName(vNameDER.data(), static_cast<uint32_t>(vNameDER.size()));
    if (rStatus != 0) {
        CAPPLOG_ERROR_RC("CCertDistName::setName", rStatus);
    }
}

long CCertDistName::setName(const uint8_t* pName, uint32_t uiNameLen)
{
    if (pName == nullptr || uiNameLen == 0) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    m_vNameDER.assign(pName, pName + uiNameLen);
    return 0;
}

long CCertDistName::GetDER(std::vector<uint8_t>& vDistNameDER) const
{
    if (m_vNameDER.empty()) {
        return CERTSTORE_ERROR_NULL_POINTER;
    }
    vDistNameDER = m_vNameDER;
    return 0;
}

long CCertDistName::GetName(X509_NAME*& rpX509Name) const
{
    rpX509Name = nullptr;
    if (m_vNameDER.empty()) {
        return CERTSTORE_ERROR_NULL_POINTER;
    }
    // d2i_X509_NAME advances the pointer it is given, so it works on a local copy.
    const unsigned char* p = m_vNameDER.data();
    rpX509Name = d2i_X509_NAME(nullptr, &p, static_cast<long>(m_vNameDER.size()));
    if (rpX509Name == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "X509_NAME_new failed");
        COpensslUtility::GetLastOpenSSLError();
        return CERTSTORE_ERROR_MEMALLOC_FAILED;
    }
    return 0;
}

bool CCertDistName::operator==(const CCertDistName& rName) const
{
    // The emptiness test keeps two failed objects from comparing equal.
    return !m_vNameDER.empty() && m_vNameDER == rName.m_vNameDER;
}

/*
 * Checks a file's signature by asking a list of verifiers in order, where 0 means success. The
 * constructor fills the list once, and the query methods stop at the first verifier that succeeds.
 * The list gets one entry here, the OpenSSL verifier.
 */
#include "CommonCrypt/CVerifyFileSignatureCollective.h"

#include "CommonCrypt/CVerifyFileSignatureOpenSSL.h"

CVerifyFileSignatureCollective::CVerifyFileSignatureCollective()
{
    CreateVerifyFileSignList();
}

CVerifyFileSignatureCollective::~CVerifyFileSignatureCollective() = default;

void CVerifyFileSignatureCollective::CreateVerifyFileSignList()
{
    // The list holds the address of a static object and does not own it, so the destructor has
    // nothing to delete.
    m_listVerifyFileSign.push_back(&CVerifyFileSignatureOpenSSL::s_opensslVerifyFileSignature);
}

long CVerifyFileSignatureCollective::IsValid(const char* pszFile, const char* pszCommonName,
                                             unsigned long uKillEarlierDate, const char* pszOriginalName,
                                             const char* pSupportedVersion)
{
    long rc = CERTIFICATE_ERROR_UNKNOWN;
    for (IVerifyFileSignature* pVerifier : m_listVerifyFileSign) {
        rc = pVerifier->IsValid(pszFile, pszCommonName, uKillEarlierDate, pszOriginalName, pSupportedVersion);
        if (rc == 0) {
            break;
        }
    }
    // Without a success this is the last verifier's code: results 5 then 7 would return 7, while
    // an empty list gives CERTIFICATE_ERROR_UNKNOWN.
    return rc;
}

long CVerifyFileSignatureCollective::IsValid(const char* pszFile, std::vector<const char*> commonNames,
                                             unsigned long uKillEarlierDate, const char* pszOriginalName,
                                             const char* pSupportedVersion)
{
    long rc = CERTIFICATE_ERROR_UNKNOWN;
    for (IVerifyFileSignature* pVerifier : m_listVerifyFileSign) {
        rc = pVerifier->IsValid(pszFile, commonNames, uKillEarlierDate, pszOriginalName, pSupportedVersion);
        if (rc == 0) {
            break;
        }
    }
    return rc;
}

long CVerifyFileSignatureCollective::GetTimestamp(const char* pszFile, unsigned long& uTimestamp)
{
    uTimestamp = 0;
    for (IVerifyFileSignature* pVerifier : m_listVerifyFileSign) {
        if (pVerifier->GetTimestamp(pszFile, uTimestamp) == 0) {
            return 0;
        }
    }
    // Unlike in the other queries, the verifiers' own codes are dropped, so the caller cannot tell
    // from the result why the lookup failed.
    return CERTIFICATE_ERROR_NO_TIMESTAMP;
}

long CVerifyFileSignatureCollective::GetSignedLength(const char* pszFile, unsigned int& ruiSignedLength)
{
    ruiSignedLength = 0;
    long rc = CERTIFICATE_ERROR_UNKNOWN;
    for (IVerifyFileSignature* pVerifier : m_listVerifyFileSign) {
        rc = pVerifier->GetSignedLength(pszFile, ruiSignedLength);
        if (rc == 0) {
            break;
        }
    }
    return rc;
}

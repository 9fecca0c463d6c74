/*
 * Collects distinguished names, added singly or converted from an OpenSSL stack, in one owning
 * list that can be searched for an equal name.
 */
#include "CommonCrypt/Certificates/CCertNameList.h"

#include <new>
#include <openssl/x509.h>

#include "Common/Logging/CAppLog.h"

CCertNameList::CCertNameList(long& rStatus)
{
    rStatus = 0;
}

CCertNameList::~CCertNameList()
{
    for (CCertDistName* pName : m_nameList) {
        delete pName;
    }
    m_nameList.clear();
}

// On success the list owns the pointer and the destructor deletes it, so it must come from new and
// be added only once.
long CCertNameList::AddName(CCertDistName* pName)
{
    if (pName == nullptr) {
        return CERTSTORE_ERROR_NULL_POINTER;
    }
    m_nameList.push_back(pName);
    return 0;
}

// Stops at the first failure without rolling back: if the third name fails, the first two stay in
// the list. An empty stack succeeds.
long CCertNameList::AddStack(stack_st_X509_NAME* pNames)
{
    if (pNames == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    for (int i = 0; i < sk_X509_NAME_num(pNames); ++i) {
        X509_NAME* pX509Name = sk_X509_NAME_value(pNames, i);
        if (pX509Name == nullptr) {
            continue;
        }
        long rc = 0;
        CCertDistName* pName = new (std::nothrow) CCertDistName(rc, pX509Name);
        if (pName == nullptr) {
            return CERTSTORE_ERROR_MEMALLOC_FAILED;
        }
        if (rc != 0) {
            CAPPLOG_ERROR_RC("CCertDistName", rc);
            delete pName;
            return rc;
        }
        m_nameList.push_back(pName);
    }
    return 0;
}

// Returns 0 for a match, so the result must not be read as a boolean.
long CCertNameList::FindName(const CCertDistName* pName) const
{
    if (pName == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    for (const CCertDistName* pEntry : m_nameList) {
        if (pEntry == nullptr) {
            return CERTSTORE_ERROR_NULL_POINTER;
        }
        if (*pEntry == *pName) {
            return 0;
        }
    }
    return CERTSTORE_ERROR_CERT_NOT_FOUND;
}

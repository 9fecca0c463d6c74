/*
 * Carries the proxy credential exchange in one message kind: request and answer have the same id
 * and type and differ only in which attributes are filled in. The principal, password and
 * authority are raw byte values that pass through setBytes and getBytes, while the descriptive
 * fields are plain strings handed to the base class helpers. No encryption or decryption happens
 * here, so the caller must protect the bytes before setting them and undo that after getting them.
 */
#include "Common/TLV/CProxyAuthentication.h"

CProxyAuthentication::CProxyAuthentication(long& rStatus, IIpcResponseCB* pIpcResponseCB)
    : CIPCTLV(rStatus, MESSAGE_ID_PROXYAUTH, MESSAGE_TYPE_CONNECTING_APP_BOUND, pIpcResponseCB)
{
}

// Same message as above, but tied to response information the caller already holds instead of a
// callback.
CProxyAuthentication::CProxyAuthentication(long& rStatus, CIpcResponseInfo& rIpcResponseInfo)
    : CIPCTLV(rStatus, MESSAGE_ID_PROXYAUTH, MESSAGE_TYPE_CONNECTING_APP_BOUND, rIpcResponseInfo)
{
}

CProxyAuthentication::CProxyAuthentication(long& rStatus, const CIpcMessage& rIpcMessage)
    : CIPCTLV(rStatus, rIpcMessage)
{
    // Both id and type must match; the outcome reaches the caller only through rStatus.
    refuseUnless(rStatus,
                 GetMessageId() == MESSAGE_ID_PROXYAUTH && GetMessageType() == MESSAGE_TYPE_CONNECTING_APP_BOUND);
}

// Refuses a null or empty value before anything is appended, so a missing credential shows up as
// an error at the sender and not as an empty attribute at the receiver.
long CProxyAuthentication::setBytes(TLV_TYPE type, const unsigned char* pData, unsigned int length)
{
    if (pData == nullptr || length == 0) {
        return TLV_ERROR_BAD_PARAMETER;
    }
    return addBytesValue(type, pData, length);
}

// length goes to the base class by reference, which is how the caller's capacity goes in and the
// value's length comes back.
long CProxyAuthentication::getBytes(TLV_TYPE type, unsigned char* pBuffer, unsigned int& length) const
{
    return filterStatus(GetInfoByType(type, pBuffer, length, 0));
}

long CProxyAuthentication::SetEnPrincipal(const unsigned char* pData, unsigned int length)
{
    return setBytes(TYPE_EN_PRINCIPAL, pData, length);
}

long CProxyAuthentication::SetEnPassword(const unsigned char* pData, unsigned int length)
{
    return setBytes(TYPE_EN_PASSWORD, pData, length);
}

long CProxyAuthentication::SetEnAuthority(const unsigned char* pData, unsigned int length)
{
    return setBytes(TYPE_EN_AUTHORITY, pData, length);
}

long CProxyAuthentication::GetEnPrincipal(unsigned char* pBuffer, unsigned int& length) const
{
    return getBytes(TYPE_EN_PRINCIPAL, pBuffer, length);
}

long CProxyAuthentication::GetEnPassword(unsigned char* pBuffer, unsigned int& length) const
{
    return getBytes(TYPE_EN_PASSWORD, pBuffer, length);
}

long CProxyAuthentication::GetEnAuthority(unsigned char* pBuffer, unsigned int& length) const
{
    return getBytes(TYPE_EN_AUTHORITY, pBuffer, length);
}

// Unlike the credential bytes, these strings are not checked for emptiness here.
long CProxyAuthentication::SetServerName(const std::string& value) { return addStringValue(TYPE_SERVER_NAME, value); }
long CProxyAuthentication::SetRealm(const std::string& value) { return addStringValue(TYPE_REALM, value); }
long CProxyAuthentication::SetScheme(const std::string& value) { return addStringValue(TYPE_SCHEME, value); }
long CProxyAuthentication::SetErrorMessage(const std::string& value)
{
    return addStringValue(TYPE_ERROR_MESSAGE, value);
}
long CProxyAuthentication::SetSGDomainName(const std::string& value)
{
    return addStringValue(TYPE_SG_DOMAIN_NAME, value);
}

long CProxyAuthentication::GetServerName(std::string& value) const { return getStringValue(TYPE_SERVER_NAME, value); }
long CProxyAuthentication::GetRealm(std::string& value) const { return getStringValue(TYPE_REALM, value); }
long CProxyAuthentication::GetScheme(std::string& value) const { return getStringValue(TYPE_SCHEME, value); }
long CProxyAuthentication::GetErrorMessage(std::string& value) const
{
    return getStringValue(TYPE_ERROR_MESSAGE, value);
}
long CProxyAuthentication::GetSGDomainName(std::string& value) const
{
    return getStringValue(TYPE_SG_DOMAIN_NAME, value);
}

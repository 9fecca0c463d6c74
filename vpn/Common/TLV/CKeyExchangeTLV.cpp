/*
 * Builds and reads key-exchange messages on top of the attribute list in CIPCTLV. Both keys go out
 * as byte attributes and come back through one shared size-query read, while the tunnel scope
 * travels as a 16-bit basic value.
 */
#include "Common/TLV/CKeyExchangeTLV.h"

CKeyExchangeTLV::CKeyExchangeTLV(long& rStatus, IIpcResponseCB* pIpcResponseCB)
    : CIPCTLV(rStatus, MESSAGE_ID_KEY_EXCHANGE, MESSAGE_TYPE_CONNECTING_APP_BOUND, pIpcResponseCB)
{
}

CKeyExchangeTLV::CKeyExchangeTLV(long& rStatus, CIpcResponseInfo& rIpcResponseInfo)
    : CIPCTLV(rStatus, MESSAGE_ID_KEY_EXCHANGE, MESSAGE_TYPE_CONNECTING_APP_BOUND, rIpcResponseInfo)
{
}

CKeyExchangeTLV::CKeyExchangeTLV(long& rStatus, const CIpcMessage& rIpcMessage) : CIPCTLV(rStatus, rIpcMessage)
{
}

long CKeyExchangeTLV::getKey(unsigned int type, unsigned char* pBuffer, unsigned int& length) const
{
    // Without a buffer the caller is asking for the size.
    if (pBuffer == nullptr) {
        // The length goes in as the buffer's capacity, so a leftover non-zero value beside a null
        // pointer would claim room that does not exist.
        length = 0;
    }
    return filterStatus(GetInfoByType(type, pBuffer, length, 0));
}

long CKeyExchangeTLV::SetPublicKey(const unsigned char* pKey, unsigned int length)
{
    return addBytesValue(TYPE_PUBLIC_KEY, pKey, length);
}

long CKeyExchangeTLV::SetEncryptedKey(const unsigned char* pKey, unsigned int length)
{
    return addBytesValue(TYPE_ENCRYPTED_KEY, pKey, length);
}

// The pointer is taken by reference but handed on by value, so the caller's pointer never changes.
long CKeyExchangeTLV::GetPublicKey(unsigned char*& pBuffer, unsigned int& length) const
{
    return getKey(TYPE_PUBLIC_KEY, pBuffer, length);
}

long CKeyExchangeTLV::GetEncryptedKey(unsigned char*& pBuffer, unsigned int& length) const
{
    return getKey(TYPE_ENCRYPTED_KEY, pBuffer, length);
}

long CKeyExchangeTLV::SetVpnTunnelScope(VPN_TUNNEL_SCOPE scope)
{
    // Tested before the cast to 16 bits, so an undefined or out-of-range scope is never cut down
    // to something that looks valid.
    if (scope != VPN_TUNNEL_SCOPE_USER && scope != VPN_TUNNEL_SCOPE_MACHINE) {
        return TLV_ERROR_BAD_PARAMETER;
    }
    return filterStatus(AddAttribute(TYPE_VPN_TUNNEL_SCOPE, static_cast<unsigned short>(scope)));
}

long CKeyExchangeTLV::GetVpnTunnelScope(VPN_TUNNEL_SCOPE& scope) const
{
    scope = VPN_TUNNEL_SCOPE_UNDEFINED;
    return getBasicAs(TYPE_VPN_TUNNEL_SCOPE, scope);
}

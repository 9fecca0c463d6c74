#pragma once
// Key exchange with the agent: the agent sends its public key and the scope of
// the connection; the client answers with the symmetric key encrypted under
// that public key.
#include "Common/TLV/CIPCTLV.h"
#include "VpnTunnelScope.h"

class CKeyExchangeTLV : public CIPCTLV {
public:
    enum TLV_TYPE : unsigned short {
        TYPE_PUBLIC_KEY = 1,     // bytes
        TYPE_ENCRYPTED_KEY = 2,  // bytes
        TYPE_VPN_TUNNEL_SCOPE = 3,  // basic value
    };

    // A key-exchange request.
    CKeyExchangeTLV(long& rStatus, IIpcResponseCB* pIpcResponseCB);
    // The answer to a key-exchange request.
    CKeyExchangeTLV(long& rStatus, CIpcResponseInfo& rIpcResponseInfo);
    // A received key exchange; the caller has routed it by id already, so
    // neither id nor type is checked.
    CKeyExchangeTLV(long& rStatus, const CIpcMessage& rIpcMessage);

    long SetPublicKey(const unsigned char* pKey, unsigned int length);
    long SetEncryptedKey(const unsigned char* pKey, unsigned int length);
    // Size-query pattern: a buffer shorter than the key (a null one included)
    // gives TLV_ERROR_INSUFFICIENT_BUFFER and the key's length. Never
    // allocates.
    long GetPublicKey(unsigned char*& pBuffer, unsigned int& length) const;
    long GetEncryptedKey(unsigned char*& pBuffer, unsigned int& length) const;

    // Only the user and machine scopes may be sent.
    long SetVpnTunnelScope(VPN_TUNNEL_SCOPE scope);
    // VPN_TUNNEL_SCOPE_UNDEFINED unless the attribute is read.
    long GetVpnTunnelScope(VPN_TUNNEL_SCOPE& scope) const;

private:
    long getKey(unsigned int type, unsigned char* pBuffer, unsigned int& length) const;
};

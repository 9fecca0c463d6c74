#pragma once
// The agent's request for proxy credentials and the client's answer. The
// agent names the proxy, realm, scheme and gateway; the client answers with
// user name, password and authority already protected with the key agreed
// with the agent (the bytes are put in as they are).
#include <string>

#include "Common/TLV/CIPCTLV.h"

class CProxyAuthentication : public CIPCTLV {
public:
    enum TLV_TYPE : unsigned short {
        TYPE_SERVER_NAME = 1,     // string, from the agent
        TYPE_REALM = 2,           // string, from the agent
        TYPE_SCHEME = 3,          // string, from the agent
        TYPE_EN_PRINCIPAL = 4,    // protected bytes, from the client
        TYPE_EN_PASSWORD = 5,     // protected bytes, from the client
        TYPE_EN_AUTHORITY = 6,    // protected bytes, from the client
        TYPE_ERROR_MESSAGE = 7,   // string, from the agent
        TYPE_SG_DOMAIN_NAME = 8,  // string, from the agent
    };

    CProxyAuthentication(long& rStatus, IIpcResponseCB* pIpcResponseCB);
    CProxyAuthentication(long& rStatus, CIpcResponseInfo& rIpcResponseInfo);
    // A received message: id 6 and type 12 only.
    CProxyAuthentication(long& rStatus, const CIpcMessage& rIpcMessage);

    // A null value, an empty one or one longer than 65535 bytes is refused.
    long SetEnPrincipal(const unsigned char* pData, unsigned int length);
    long SetEnPassword(const unsigned char* pData, unsigned int length);
    long SetEnAuthority(const unsigned char* pData, unsigned int length);
    // Copy into the buffer when it fits; length is the capacity on entry and
    // the value's (or the needed) length on return.
    long GetEnPrincipal(unsigned char* pBuffer, unsigned int& length) const;
    long GetEnPassword(unsigned char* pBuffer, unsigned int& length) const;
    long GetEnAuthority(unsigned char* pBuffer, unsigned int& length) const;

    long SetServerName(const std::string& value);
    long SetRealm(const std::string& value);
    long SetScheme(const std::string& value);
    long SetErrorMessage(const std::string& value);
    long SetSGDomainName(const std::string& value);
    long GetServerName(std::string& value) const;
    long GetRealm(std::string& value) const;
    long GetScheme(std::string& value) const;
    long GetErrorMessage(std::string& value) const;
    long GetSGDomainName(std::string& value) const;

private:
    long setBytes(TLV_TYPE type, const unsigned char* pData, unsigned int length);
    long getBytes(TLV_TYPE type, unsigned char* pBuffer, unsigned int& length) const;
};

#pragma once
// The agent tells the connecting client to use another gateway.
#include <string>

#include "Common/TLV/CIPCTLV.h"

class CRedirectTlv : public CIPCTLV {
public:
    enum TLV_TYPE : unsigned short {
        TYPE_REDIRECT_ADDRESS = 1,      // string
        TYPE_PRIMARY_IP_ADDRESS = 2,    // string
        TYPE_SECONDARY_IP_ADDRESS = 3,  // string
    };

    explicit CRedirectTlv(long& rStatus);
    // A received redirect: id 28 and type 12 only.
    CRedirectTlv(long& rStatus, const CIpcMessage& rIpcMessage);

    long SetRedirectAddress(const std::string& value);
    long GetRedirectAddress(std::string& value) const;
    long SetPrimaryIPAddress(const std::string& value);
    long GetPrimaryIPAddress(std::string& value) const;
    long SetSecondaryIPAddress(const std::string& value);
    long GetSecondaryIPAddress(std::string& value) const;
};

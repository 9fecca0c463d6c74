/*
 * Builds and reads the redirect message, which holds up to three address strings, each under its
 * own attribute type. The strings are passed on unparsed, so checking that they are valid
 * addresses is left to the caller.
 */
#include "Common/TLV/CRedirectTlv.h"

CRedirectTlv::CRedirectTlv(long& rStatus) : CIPCTLV(rStatus, MESSAGE_ID_REDIRECT, MESSAGE_TYPE_CONNECTING_APP_BOUND) {}

CRedirectTlv::CRedirectTlv(long& rStatus, const CIpcMessage& rIpcMessage) : CIPCTLV(rStatus, rIpcMessage)
{
    // A message of another kind is reported through rStatus, so test it before calling the
    // getters.
    refuseUnless(rStatus,
                 GetMessageId() == MESSAGE_ID_REDIRECT && GetMessageType() == MESSAGE_TYPE_CONNECTING_APP_BOUND);
}

long CRedirectTlv::SetRedirectAddress(const std::string& value) { return addStringValue(TYPE_REDIRECT_ADDRESS, value); }
long CRedirectTlv::GetRedirectAddress(std::string& value) const { return getStringValue(TYPE_REDIRECT_ADDRESS, value); }
long CRedirectTlv::SetPrimaryIPAddress(const std::string& value)
{
    return addStringValue(TYPE_PRIMARY_IP_ADDRESS, value);
}
long CRedirectTlv::GetPrimaryIPAddress(std::string& value) const
{
    return getStringValue(TYPE_PRIMARY_IP_ADDRESS, value);
}
long CRedirectTlv::SetSecondaryIPAddress(const std::string& value)
{
    return addStringValue(TYPE_SECONDARY_IP_ADDRESS, value);
}
long CRedirectTlv::GetSecondaryIPAddress(std::string& value) const
{
    return getStringValue(TYPE_SECONDARY_IP_ADDRESS, value);
}

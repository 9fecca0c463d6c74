/*
 * Packs the downloader's arguments into one message and reads them back through a setter and
 * getter for each attribute. A sender starts with the first constructor and calls setters; a
 * receiver constructs from the incoming message and checks rStatus before using the getters.
 * Values take one of four forms: text, fixed 32-bit value, basic value or nested certificate
 * description. The two halves of a pair must agree on the form.
 */
#include "Common/TLV/CDnldrArgsTlv.h"

#include "Common/Logging/CAppLog.h"
#include "Common/TLV/CertificateInfoAttribute.h"

CDnldrArgsTlv::CDnldrArgsTlv(long& rStatus)
    : CIPCTLV(rStatus, MESSAGE_ID_DOWNLOADER_ARGS, MESSAGE_TYPE_DOWNLOADER_BOUND)
{
}

CDnldrArgsTlv::CDnldrArgsTlv(long& rStatus, const CIpcMessage& rIpcMessage) : CIPCTLV(rStatus, rIpcMessage)
{
    // The base constructor has to run first, because the id and type tested here come from the
    // message it takes in. Both must match; the right id with another type is not enough.
    refuseUnless(rStatus,
                 GetMessageId() == MESSAGE_ID_DOWNLOADER_ARGS && GetMessageType() == MESSAGE_TYPE_DOWNLOADER_BOUND);
}

long CDnldrArgsTlv::addCText(unsigned short type, const std::string& value)
{
    // Passing only a pointer drops the string's own length, so the text ends at its first NUL: the
    // five characters a, b, NUL, c, d are stored as ab.
    return addCStringValue(type, value.c_str());
}

// Setter and getter of a text attribute; STORE is addStringValue (whole) or
// addCText (up to the first NUL).
#define DNLDR_TEXT(NAME, TYPE, STORE)                                                      \
    long CDnldrArgsTlv::Set##NAME(const std::string& value) { return STORE(TYPE, value); } \
    long CDnldrArgsTlv::Get##NAME(std::string& value) const { return getStringValue(TYPE, value); }

// Each line defines two methods, so a new text attribute needs a line here, a type number and two
// declarations in the class. The third argument matters only for a value with an embedded NUL, and
// changes what is stored, not how the getter reads it.
DNLDR_TEXT(ConfigXml, TYPE_CONFIG_XML, addStringValue)
DNLDR_TEXT(SessionToken, TYPE_SESSION_TOKEN, addStringValue)
DNLDR_TEXT(SessionID, TYPE_SESSION_ID, addStringValue)
DNLDR_TEXT(GatewayURL, TYPE_GATEWAY_URL, addStringValue)
DNLDR_TEXT(BaseURI, TYPE_BASE_URI, addStringValue)
DNLDR_TEXT(ServerCertHash, TYPE_SERVER_CERT_HASH, addStringValue)
DNLDR_TEXT(ClientCertHash, TYPE_CLIENT_CERT_HASH, addStringValue)
DNLDR_TEXT(OptionalModules, TYPE_OPTIONAL_MODULES, addStringValue)
DNLDR_TEXT(ProfileURI, TYPE_PROFILE_URI, addStringValue)
DNLDR_TEXT(ProfileHash, TYPE_PROFILE_HASH, addStringValue)
DNLDR_TEXT(L10nURI, TYPE_L10N_URI, addStringValue)
DNLDR_TEXT(CfgCookie, TYPE_CFG_COOKIE, addStringValue)
DNLDR_TEXT(AlternativeProfileName, TYPE_ALTERNATIVE_PROFILE_NAME, addStringValue)
DNLDR_TEXT(ProxyString, TYPE_PROXY_STRING, addCText)
DNLDR_TEXT(ProxyHost, TYPE_PROXY_HOST, addCText)
DNLDR_TEXT(ProxyPort, TYPE_PROXY_PORT, addCText)
DNLDR_TEXT(ProxyRealm, TYPE_PROXY_REALM, addCText)
DNLDR_TEXT(ProxyMessage, TYPE_PROXY_MESSAGE, addCText)
DNLDR_TEXT(ProxyUser, TYPE_PROXY_USER, addCText)
DNLDR_TEXT(ProxyPassword, TYPE_PROXY_PASSWORD, addCText)
DNLDR_TEXT(ProxyAuthority, TYPE_PROXY_AUTHORITY, addCText)
DNLDR_TEXT(GatewayPrimaryIPAddress, TYPE_GATEWAY_PRIMARY_IP_ADDRESS, addCText)
DNLDR_TEXT(GatewaySecondaryIPAddress, TYPE_GATEWAY_SECONDARY_IP_ADDRESS, addCText)
DNLDR_TEXT(SGFriendlyHostName, TYPE_SG_FRIENDLY_HOST_NAME, addCText)
DNLDR_TEXT(ExternalSSOLogoutUrl, TYPE_EXTERNAL_SSO_LOGOUT_URL, addCText)

#undef DNLDR_TEXT

long CDnldrArgsTlv::SetConnectionType(ConnectProtocolType value) { return addFixedValue(TYPE_CONNECTION_TYPE, value); }
long CDnldrArgsTlv::GetConnectionType(ConnectProtocolType& value) const
{
    return getFixedValue(TYPE_CONNECTION_TYPE, value);
}
long CDnldrArgsTlv::SetTunnelState(STATE value) { return addFixedValue(TYPE_TUNNEL_STATE, value); }
long CDnldrArgsTlv::GetTunnelState(STATE& value) const { return getFixedValue(TYPE_TUNNEL_STATE, value); }
long CDnldrArgsTlv::SetOperatingMode(DnldrOperatingMode value) { return addFixedValue(TYPE_OPERATING_MODE, value); }
long CDnldrArgsTlv::GetOperatingMode(DnldrOperatingMode& value) const
{
    return getFixedValue(TYPE_OPERATING_MODE, value);
}

long CDnldrArgsTlv::SetDetermineProxy(const bool& value)
{
    // The flag travels as 1 or 0 in an unsigned short, the same form as the proxy type. Without
    // the cast the expression would be an int, and AddAttribute would be called with a different
    // argument type.
    return filterStatus(AddAttribute(TYPE_DETERMINE_PROXY, static_cast<unsigned short>(value ? 1 : 0)));
}
// The value alone does not tell an absent flag from one sent as false.
long CDnldrArgsTlv::GetDetermineProxy(bool& value) const { return getBasicOrZero(TYPE_DETERMINE_PROXY, value); }
long CDnldrArgsTlv::SetProxyType(const unsigned short& value)
{
    return filterStatus(AddAttribute(TYPE_PROXY_TYPE, value));
}
// Unlike the flags, an absent proxy type is not turned into 0, so the caller should give value a
// default before the call.
long CDnldrArgsTlv::GetProxyType(unsigned short& value) const { return getBasicValue(TYPE_PROXY_TYPE, value); }
long CDnldrArgsTlv::SetUsingSmartcard(bool value)
{
    return filterStatus(AddAttribute(TYPE_USING_SMARTCARD, static_cast<unsigned short>(value ? 1 : 0)));
}
long CDnldrArgsTlv::GetUsingSmartcard(bool& value) const { return getBasicOrZero(TYPE_USING_SMARTCARD, value); }

long CDnldrArgsTlv::SetCertificateInfo(const CCertificateInfoTlv& certInfo)
{
    // The description becomes the value of a single attribute. Its own type numbers also start at
    // 1, and the nesting keeps its thumbprint (1) apart from this message's configuration document
    // (1).
    return CertificateInfoAttribute::add(*this, TYPE_CERTIFICATE_INFO, certInfo);
}
long CDnldrArgsTlv::GetCertificateInfo(CCertificateInfoTlv& certInfo) const
{
    // This is the required form of the read; a caller for whom the certificate is optional asks
    // HasCertificateInfo first.
    return CertificateInfoAttribute::getRequired(*this, TYPE_CERTIFICATE_INFO, certInfo);
}
bool CDnldrArgsTlv::HasCertificateInfo() const { return HasAttribute(TYPE_CERTIFICATE_INFO); }
long CDnldrArgsTlv::SetAggAuthCertificateInfo(const CCertificateInfoTlv& certInfo)
{
    // Stored under its own type, 31, so either description can be sent without the other.
    return CertificateInfoAttribute::add(*this, TYPE_AGGAUTH_CERTIFICATE_INFO, certInfo);
}
long CDnldrArgsTlv::GetAggAuthCertificateInfo(CCertificateInfoTlv& certInfo) const
{
    return CertificateInfoAttribute::getRequired(*this, TYPE_AGGAUTH_CERTIFICATE_INFO, certInfo);
}
bool CDnldrArgsTlv::HasAggAuthCertificateInfo() const { return HasAttribute(TYPE_AGGAUTH_CERTIFICATE_INFO); }

/*
 * Packs the parameters for starting a session into one message and reads them back on the
 * receiving side. Each setter adds an attribute to the inherited list and its getter looks up the
 * same type, so both must agree on the type and on the encoding: text, 16-bit number, four-byte
 * integer or raw bytes. Certificate descriptions go through CertificateInfoAttribute instead. The
 * constructors report only through rStatus, so check it before using the object.
 */
#include "Common/TLV/CStartParameters.h"

#include <cstring>

#include "Common/Logging/CAppLog.h"
#include "Common/TLV/CCertificateInfoTlv.h"
#include "Common/TLV/CertificateInfoAttribute.h"

// The sending side. It fixes the id and type that the receiving constructor below insists on, so
// the two must change together.
CStartParameters::CStartParameters(long& rStatus, IIpcResponseCB* pIpcResponseCB)
    : CIPCTLV(rStatus, MESSAGE_ID_STARTPARMS, MESSAGE_TYPE_PRETUNNEL, pIpcResponseCB)
{
    if (rStatus != 0) {
        CAPPLOG_ERROR_RC("CIPCTLV", rStatus);
    }
}

CStartParameters::CStartParameters(long& rStatus, const CIpcMessage& rIpcMessage) : CIPCTLV(rStatus, rIpcMessage)
{
    // The id and type come from the message the base has just taken in, so the check belongs in
    // the body, after the base constructor. Both must match; a right id with another type is
    // refused.
    refuseUnless(rStatus, GetMessageId() == MESSAGE_ID_STARTPARMS && GetMessageType() == MESSAGE_TYPE_PRETUNNEL);
}

// The match is exact and case-sensitive: "ff" gives INVOKED_BY_FIREFOX, while "FF", "ff " and an
// empty text all fall through to INVOKED_BY_UNKNOWN. An unknown text is therefore a result, not an
// error.
INVOKED_BY_CODE CStartParameters::InvokedByCodeFromText(const std::string& code)
{
    static const struct {
        const char* text;
        INVOKED_BY_CODE code;
    } codes[] = {
        {"ie", INVOKED_BY_IE},          {"ff", INVOKED_BY_FIREFOX},     {"sa", INVOKED_BY_SAFARI},
        {"gc", INVOKED_BY_GUI_CLIENT}, {"tc", INVOKED_BY_TEXT_CLIENT}, {"vg", INVOKED_BY_SBL_MODULE},
    };
    for (const auto& entry : codes) {
        if (code == entry.text) {
            return entry.code;
        }
    }
    return INVOKED_BY_UNKNOWN;
}

// ------------------------------------------------------------------ adding

long CStartParameters::setText(TLV_TYPE type, const char* value, bool optional)
{
    // An empty optional text adds no attribute and still counts as success. A null value is not
    // caught here, optional or not: it goes on to addCStringValue, as does an empty text that is
    // required. The null test must stay ahead of value[0].
    if (optional && value != nullptr && value[0] == '\0') {
        return 0;
    }
    return addCStringValue(type, value);
}

// Keeps only the low 16 bits, so 65537 would be stored as 1. The callers below pass an enumerator,
// an unsigned short or a 0/1 flag; a wider number needs addFixedValue instead.
long CStartParameters::setBasic(TLV_TYPE type, unsigned int value)
{
    return filterStatus(AddAttribute(type, static_cast<unsigned short>(value)));
}

long CStartParameters::SetSGURL(const char* value) { return setText(TYPE_SG_URL, value, false); }
long CStartParameters::SetSGCookie(const char* value) { return setText(TYPE_SG_COOKIE, value, false); }
long CStartParameters::SetGUIFilePath(const char* value) { return setText(TYPE_GUI_FILE_PATH, value, false); }
long CStartParameters::SetGUICmdLine(const char* value) { return setText(TYPE_GUI_CMD_LINE, value, false); }
long CStartParameters::SetGUIDesktop(const char* value) { return setText(TYPE_GUI_DESKTOP, value, false); }
long CStartParameters::SetPrimarySGIPAddr(const char* value) { return setText(TYPE_PRIMARY_SG_IPADDR, value, false); }
long CStartParameters::SetSecondarySGIPAddr(const char* value)
{
    return setText(TYPE_SECONDARY_SG_IPADDR, value, false);
}
long CStartParameters::SetGUIEnv(const char* value) { return setText(TYPE_GUI_ENV_STRING, value, false); }

// The four Cfg texts are the optional ones. As an empty text is left out of the message, the
// receiver cannot tell it from one that was never set.
long CStartParameters::SetCfgProtocol(const char* value) { return setText(TYPE_CFG_COOKIE_PROTOCOL, value, true); }
long CStartParameters::SetCfgModules(const char* value) { return setText(TYPE_CFG_COOKIE_MODULES, value, true); }
long CStartParameters::SetCfgClientCertTp(const char* value)
{
    return setText(TYPE_CFG_COOKIE_CLIENT_CERT_TP, value, true);
}
long CStartParameters::SetCfgServerCertTp(const char* value)
{
    return setText(TYPE_CFG_COOKIE_SERVER_CERT_TP, value, true);
}

// These two hand over the std::string itself, length included, unlike the proxy setters below,
// which pass only a C string.
long CStartParameters::SetProfileName(const std::string& value) { return addStringValue(TYPE_PROFILE_NAME, value); }
long CStartParameters::SetIkeIdentity(const std::string& value) { return addStringValue(TYPE_IKE_IDENTITY, value); }

// Stores the code twice: as the text given and as the number derived from it. The text goes in
// first, and if that fails the number is not added. An unlisted text such as "xx" is still stored
// as it stands, with INVOKED_BY_UNKNOWN as its number.
long CStartParameters::SetInvokedByCode(const std::string& value)
{
    const long status = addStringValue(TYPE_INVOKED_BY_CODE_STR, value);
    if (status != 0) {
        return status;
    }
    // The int32_t makes the stored number four bytes wide, whatever type underlies the enum.
    const int32_t code = InvokedByCodeFromText(value);
    return addFixedValue(TYPE_INVOKED_BY_CODE, code);
}

// Passing c_str() drops the length, so from here to SetExternalSSOLogoutUrl a value ends at its
// first NUL: a std::string holding "ab", NUL, "cd" is stored as "ab".
long CStartParameters::SetProxyString(const std::string& value) { return addCStringValue(TYPE_PROXY_STRING, value.c_str()); }
long CStartParameters::SetProxyHost(const std::string& value) { return addCStringValue(TYPE_PROXY_HOST, value.c_str()); }
// The port travels as text, for example "8080", and GetProxyPort returns it as text too; nothing
// here checks that it is a number.
long CStartParameters::SetProxyPort(const std::string& value) { return addCStringValue(TYPE_PROXY_PORT, value.c_str()); }
long CStartParameters::SetProxyRealm(const std::string& value) { return addCStringValue(TYPE_PROXY_REALM, value.c_str()); }
long CStartParameters::SetProxyMessage(const std::string& value) { return addCStringValue(TYPE_PROXY_MESSAGE, value.c_str()); }
long CStartParameters::SetProxyUser(const std::string& value) { return addCStringValue(TYPE_PROXY_USER, value.c_str()); }
long CStartParameters::SetProxyPswd(const std::string& value) { return addCStringValue(TYPE_PROXY_PSWD, value.c_str()); }
long CStartParameters::SetProxyAuthority(const std::string& value)
{
    return addCStringValue(TYPE_PROXY_AUTHORITY, value.c_str());
}
long CStartParameters::SetSGFriendlyHostName(const std::string& value)
{
    return addCStringValue(TYPE_SG_FRIENDLY_HOST_NAME, value.c_str());
}
long CStartParameters::SetExternalSSOLogoutUrl(const std::string& value)
{
    return addCStringValue(TYPE_EXTERNAL_SSO_LOGOUT_URL, value.c_str());
}

// The enumerator passes through setBasic, so its value has to fit in 16 bits to come back
// unchanged from GetVpnType.
long CStartParameters::SetVpnType(ConnectProtocolType value)
{
    return setBasic(TYPE_VPN_PROTOCOL_TYPE, static_cast<unsigned int>(value));
}
long CStartParameters::SetAuthMethod(USER_AUTH_METHOD value)
{
    return setBasic(TYPE_AUTH_METHOD, static_cast<unsigned int>(value));
}
long CStartParameters::SetProxyType(const unsigned short& value) { return setBasic(TYPE_PROXY_TYPE, value); }
// False is sent as an explicit 0 rather than left out, so the attribute is there for either
// setting. The other two flags work the same way.
long CStartParameters::SetWaitForGUI(bool value) { return setBasic(TYPE_WAIT_FOR_GUI_LAUNCH, value ? 1 : 0); }
long CStartParameters::SetDetermineProxy(bool value) { return setBasic(TYPE_DETERMINE_PROXY, value ? 1 : 0); }
long CStartParameters::SetUsingSmartcard(bool value) { return setBasic(TYPE_IS_SMART_CARD, value ? 1 : 0); }

// The three En values are raw bytes with an explicit length, so zero bytes inside them are data
// and do not end the value. The unsigned short limits each to 65535 bytes.
long CStartParameters::SetProxyEnUser(unsigned short size, const unsigned char* pData)
{
    return filterStatus(AddAttribute(TYPE_PROXY_EN_USER, size, pData, false));
}
long CStartParameters::SetProxyEnPswd(unsigned short size, const unsigned char* pData)
{
    return filterStatus(AddAttribute(TYPE_PROXY_EN_PSWD, size, pData, false));
}
long CStartParameters::SetProxyEnAuthority(unsigned short size, const unsigned char* pData)
{
    return filterStatus(AddAttribute(TYPE_PROXY_EN_AUTHORITY, size, pData, false));
}

long CStartParameters::SetInitiatorPID(const int& pid)
{
    // Pins the stored width to four bytes, the size of the buffer GetInitiatorPID reads into.
    const int32_t value = pid;
    return addFixedValue(TYPE_INITIATOR_PID, value);
}

// ----------------------------------------------------------------- reading

long CStartParameters::GetSGURL(std::string& value) const { return getStringValue(TYPE_SG_URL, value); }
long CStartParameters::GetSGCookie(std::string& value) const { return getStringValue(TYPE_SG_COOKIE, value); }
long CStartParameters::GetPrimarySGIPAddr(std::string& value) const
{
    return getStringValue(TYPE_PRIMARY_SG_IPADDR, value);
}
long CStartParameters::GetSecondarySGIPAddr(std::string& value) const
{
    return getStringValue(TYPE_SECONDARY_SG_IPADDR, value);
}
// Returns the stored text, not the number SetInvokedByCode adds beside it; InvokedByCodeFromText
// derives that number again from the text.
long CStartParameters::GetInvokedByCode(std::string& value) const
{
    return getStringValue(TYPE_INVOKED_BY_CODE_STR, value);
}
long CStartParameters::GetProfileName(std::string& value) const { return getStringValue(TYPE_PROFILE_NAME, value); }
long CStartParameters::GetIkeIdentity(std::string& value) const { return getStringValue(TYPE_IKE_IDENTITY, value); }
long CStartParameters::GetProxyString(std::string& value) const { return getStringValue(TYPE_PROXY_STRING, value); }
long CStartParameters::GetProxyHost(std::string& value) const { return getStringValue(TYPE_PROXY_HOST, value); }
long CStartParameters::GetProxyPort(std::string& value) const { return getStringValue(TYPE_PROXY_PORT, value); }
long CStartParameters::GetProxyRealm(std::string& value) const { return getStringValue(TYPE_PROXY_REALM, value); }
long CStartParameters::GetProxyMessage(std::string& value) const { return getStringValue(TYPE_PROXY_MESSAGE, value); }
long CStartParameters::GetProxyUser(std::string& value) const { return getStringValue(TYPE_PROXY_USER, value); }
long CStartParameters::GetProxyPswd(std::string& value) const { return getStringValue(TYPE_PROXY_PSWD, value); }
long CStartParameters::GetProxyAuthority(std::string& value) const
{
    return getStringValue(TYPE_PROXY_AUTHORITY, value);
}
long CStartParameters::GetSGFriendlyHostName(std::string& value) const
{
    return getStringValue(TYPE_SG_FRIENDLY_HOST_NAME, value);
}
long CStartParameters::GetExternalSSOLogoutUrl(std::string& value) const
{
    return getStringValue(TYPE_EXTERNAL_SSO_LOGOUT_URL, value);
}

long CStartParameters::getTextInto(TLV_TYPE type, char* pBuffer, unsigned int& size) const
{
    // The lookup takes size by reference and may change it, so the buffer's real capacity is saved
    // first for placing the terminator.
    const unsigned int given = size;
    const long status = filterStatus(GetInfoByType(type, reinterpret_cast<unsigned char*>(pBuffer), size, 0));
    // Runs whatever the status, so that a search for the end of the text stops inside the buffer.
    // With a capacity of 16 it clears byte 15, which also replaces the last byte of a value
    // filling all 16. The test for 0 matters because given - 1 would wrap to the largest unsigned
    // value and write far outside the buffer.
    if (pBuffer != nullptr && given != 0) {
        pBuffer[given - 1] = '\0';
    }
    return status;
}

// On entry size must be the true capacity of pBuffer, since getTextInto writes to the last byte it
// promises. For the Cfg texts, a sender that set an empty value added no attribute, so expect the
// status of a missing attribute here, not an empty text.
long CStartParameters::GetCfgProtocol(char* pBuffer, unsigned int& size) const
{
    return getTextInto(TYPE_CFG_COOKIE_PROTOCOL, pBuffer, size);
}
long CStartParameters::GetCfgModules(char* pBuffer, unsigned int& size) const
{
    return getTextInto(TYPE_CFG_COOKIE_MODULES, pBuffer, size);
}
long CStartParameters::GetCfgClientCertTp(char* pBuffer, unsigned int& size) const
{
    return getTextInto(TYPE_CFG_COOKIE_CLIENT_CERT_TP, pBuffer, size);
}
long CStartParameters::GetCfgServerCertTp(char* pBuffer, unsigned int& size) const
{
    return getTextInto(TYPE_CFG_COOKIE_SERVER_CERT_TP, pBuffer, size);
}
long CStartParameters::GetGUIDesktop(char* pBuffer, unsigned int& size) const
{
    return getTextInto(TYPE_GUI_DESKTOP, pBuffer, size);
}
long CStartParameters::GetGUIFilePath(char* pBuffer, unsigned int& size) const
{
    return getTextInto(TYPE_GUI_FILE_PATH, pBuffer, size);
}
long CStartParameters::GetGUICmdLine(char* pBuffer, unsigned int& size) const
{
    return getTextInto(TYPE_GUI_CMD_LINE, pBuffer, size);
}
long CStartParameters::GetGUIEnv(char* pBuffer, unsigned int& size) const
{
    return getTextInto(TYPE_GUI_ENV_STRING, pBuffer, size);
}

long CStartParameters::GetVpnType(ConnectProtocolType& value) const
{
    return getBasicOrZero(TYPE_VPN_PROTOCOL_TYPE, value);
}

long CStartParameters::GetAuthMethod(USER_AUTH_METHOD& value) const
{
    return getBasicOrZero(TYPE_AUTH_METHOD, value);
}

// Uses getBasicValue where the neighbouring getters use getBasicOrZero, so do not assume the same
// output when the attribute is absent; check the status before using value.
long CStartParameters::GetProxyType(unsigned short& value) const { return getBasicValue(TYPE_PROXY_TYPE, value); }

long CStartParameters::GetWaitForGUI(bool& value) const { return getBasicOrZero(TYPE_WAIT_FOR_GUI_LAUNCH, value); }
long CStartParameters::GetDetermineProxy(bool& value) const { return getBasicOrZero(TYPE_DETERMINE_PROXY, value); }
long CStartParameters::GetUsingSmartcard(bool& value) const { return getBasicOrZero(TYPE_IS_SMART_CARD, value); }

// Here size comes before the buffer, the reverse of the text getters above. No terminator is
// written because the value is binary, so the caller has to go by the returned size.
long CStartParameters::GetProxyEnUser(unsigned int& size, unsigned char* pBuffer) const
{
    return filterStatus(GetInfoByType(TYPE_PROXY_EN_USER, pBuffer, size, 0));
}
long CStartParameters::GetProxyEnPswd(unsigned int& size, unsigned char* pBuffer) const
{
    return filterStatus(GetInfoByType(TYPE_PROXY_EN_PSWD, pBuffer, size, 0));
}
long CStartParameters::GetProxyEnAuthority(unsigned int& size, unsigned char* pBuffer) const
{
    return filterStatus(GetInfoByType(TYPE_PROXY_EN_AUTHORITY, pBuffer, size, 0));
}

// pid is assigned only on success; after a failure it keeps what the caller had in it.
long CStartParameters::GetInitiatorPID(int& pid) const
{
    // The zeros fill whatever a shorter value leaves unwritten: on a little-endian machine the two
    // bytes 0x34 0x12 read as 0x1234, or 4660. Without them the upper bytes would be
    // indeterminate.
    unsigned char raw[sizeof(int32_t)] = {};
    unsigned int length = sizeof raw;
    const long status = filterStatus(GetInfoByType(TYPE_INITIATOR_PID, raw, length, 0));
    if (status == 0) {
        int32_t value = 0;
        memcpy(&value, raw, sizeof value);  // a shorter value reads as its low bytes
        pid = value;
    }
    return status;
}

// ------------------------------------------------------------ certificates

long CStartParameters::setCertificate(TLV_TYPE type, const CCertificateInfoTlv& info)
{
    // Adds the description to this message's own list under the given type. The two setters below
    // differ only in that type, which lets one message carry both descriptions side by side.
    const long status = CertificateInfoAttribute::add(*this, type, info);
    return status == CERTIFICATEINFO_ERROR_NO_DATA ? 0 : status;  // an empty description adds nothing
}

long CStartParameters::SetCertificateInfo(const CCertificateInfoTlv& info)
{
    return setCertificate(TLV_TYPE_CERTINFO, info);
}

long CStartParameters::SetAggAuthCertificateInfo(const CCertificateInfoTlv& info)
{
    return setCertificate(TLV_TYPE_AGGAUTHCERTINFO, info);
}

// Success from SetCertificateInfo does not prove there is something to read: an empty description
// was accepted without adding an attribute, and getRequired then has none to find. Callers must
// handle that status.
long CStartParameters::GetCertificateInfo(CCertificateInfoTlv& info) const
{
    return CertificateInfoAttribute::getRequired(*this, TLV_TYPE_CERTINFO, info, "CStartParameters::GetInfoByType");
}

// Looks only under its own type, so a description stored with SetCertificateInfo does not serve as
// a fallback.
long CStartParameters::GetAggAuthCertificateInfo(CCertificateInfoTlv& info) const
{
    return CertificateInfoAttribute::getRequired(*this, TLV_TYPE_AGGAUTHCERTINFO, info, "CStartParameters::GetInfoByType");
}

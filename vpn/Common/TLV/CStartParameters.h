#pragma once
// The message that hands a new tunnel to the agent: gateway and addresses,
// session cookie, profile, protocol, proxy and its credentials, client
// certificates, and who started the connection. Built without value
// protection: the proxy credentials of types 30..32 arrive already protected;
// everything else travels in clear over the loopback link, as the agent reads
// it. Every setter appends (a type may occur twice); every getter reads the
// first attribute of its type.
#include <string>

#include "Common/TLV/CIPCTLV.h"
#include "ProtocolTypes.h"
#include "StartParameterTypes.h"
#include "UserAuthMethod.h"

class CCertificateInfoTlv;

class CStartParameters : public CIPCTLV {
public:
    enum TLV_TYPE : unsigned short {
        TYPE_SG_URL = 1,
        TYPE_SG_COOKIE = 2,
        TYPE_INITIATOR_PID = 3,  // 32-bit signed
        TYPE_GUI_FILE_PATH = 4,
        TYPE_GUI_CMD_LINE = 5,
        TYPE_GUI_DESKTOP = 6,
        TYPE_PRIMARY_SG_IPADDR = 7,
        TYPE_CFG_COOKIE_PROTOCOL = 8,
        TYPE_CFG_COOKIE_MODULES = 9,
        TYPE_CFG_COOKIE_CLIENT_CERT_TP = 10,
        TYPE_CFG_COOKIE_SERVER_CERT_TP = 11,
        TYPE_INVOKED_BY_CODE = 12,  // 32-bit INVOKED_BY_CODE
        TYPE_PROFILE_NAME = 13,
        TYPE_WAIT_FOR_GUI_LAUNCH = 14,  // basic value
        TYPE_INVOKED_BY_CODE_STR = 15,
        TYPE_GUI_ENV_STRING = 16,
        TYPE_VPN_PROTOCOL_TYPE = 17,  // basic value
        TYPE_AUTH_METHOD = 18,        // basic value
        TYPE_IKE_IDENTITY = 19,
        TYPE_DETERMINE_PROXY = 20,  // basic value
        TYPE_PROXY_STRING = 21,
        TYPE_PROXY_HOST = 22,
        TYPE_PROXY_PORT = 23,
        TYPE_PROXY_TYPE = 24,  // basic value
        TYPE_PROXY_REALM = 25,
        TYPE_PROXY_MESSAGE = 26,
        TYPE_PROXY_USER = 27,
        TYPE_PROXY_PSWD = 28,
        TYPE_PROXY_AUTHORITY = 29,
        TYPE_PROXY_EN_USER = 30,  // protected bytes
        TYPE_PROXY_EN_PSWD = 31,
        TYPE_PROXY_EN_AUTHORITY = 32,
        TYPE_IS_SMART_CARD = 33,  // basic value
        TYPE_SECONDARY_SG_IPADDR = 34,
        TLV_TYPE_CERTINFO = 35,         // serialized certificate description
        TLV_TYPE_AGGAUTHCERTINFO = 36,  // serialized certificate description
        TYPE_SG_FRIENDLY_HOST_NAME = 37,
        TYPE_EXTERNAL_SSO_LOGOUT_URL = 38,
    };
    // Every unnamed type above is a string with its NUL.

    // A new message; the facade passes the receive-callback marker.
    CStartParameters(long& rStatus, IIpcResponseCB* pIpcResponseCB);
    // A received message: id 1 and type 1 only.
    CStartParameters(long& rStatus, const CIpcMessage& rIpcMessage);

    // The text code's number ("tc" is INVOKED_BY_TEXT_CLIENT).
    static INVOKED_BY_CODE InvokedByCodeFromText(const std::string& code);

    // Texts from C strings: null is refused, 65535 characters or more too.
    long SetSGURL(const char* value);
    long SetSGCookie(const char* value);
    long SetGUIFilePath(const char* value);
    long SetGUICmdLine(const char* value);
    long SetGUIDesktop(const char* value);
    long SetPrimarySGIPAddr(const char* value);
    long SetSecondarySGIPAddr(const char* value);
    long SetGUIEnv(const char* value);
    // The same, but an empty text adds nothing.
    long SetCfgProtocol(const char* value);
    long SetCfgModules(const char* value);
    long SetCfgClientCertTp(const char* value);
    long SetCfgServerCertTp(const char* value);

    long SetProfileName(const std::string& value);
    long SetIkeIdentity(const std::string& value);
    // Adds the text (type 15) and, when that worked, its number (type 12).
    long SetInvokedByCode(const std::string& value);

    // Each adds the text up to its first NUL.
    long SetProxyString(const std::string& value);
    long SetProxyHost(const std::string& value);
    long SetProxyPort(const std::string& value);
    long SetProxyRealm(const std::string& value);
    long SetProxyMessage(const std::string& value);
    long SetProxyUser(const std::string& value);
    long SetProxyPswd(const std::string& value);
    long SetProxyAuthority(const std::string& value);
    long SetSGFriendlyHostName(const std::string& value);
    long SetExternalSSOLogoutUrl(const std::string& value);

    long SetVpnType(ConnectProtocolType value);
    long SetAuthMethod(USER_AUTH_METHOD value);
    long SetProxyType(const unsigned short& value);
    long SetWaitForGUI(bool value);
    long SetDetermineProxy(bool value);
    long SetUsingSmartcard(bool value);

    long SetProxyEnUser(unsigned short size, const unsigned char* pData);
    long SetProxyEnPswd(unsigned short size, const unsigned char* pData);
    long SetProxyEnAuthority(unsigned short size, const unsigned char* pData);

    long SetInitiatorPID(const int& pid);

    // An empty description adds nothing.
    long SetCertificateInfo(const CCertificateInfoTlv& info);
    long SetAggAuthCertificateInfo(const CCertificateInfoTlv& info);

    // Texts into a string; absent: TLV_ERROR_NO_ATTRIBUTE and an empty string.
    long GetSGURL(std::string& value) const;
    long GetSGCookie(std::string& value) const;
    long GetPrimarySGIPAddr(std::string& value) const;
    long GetSecondarySGIPAddr(std::string& value) const;
    long GetInvokedByCode(std::string& value) const;
    long GetProfileName(std::string& value) const;
    long GetIkeIdentity(std::string& value) const;
    long GetProxyString(std::string& value) const;
    long GetProxyHost(std::string& value) const;
    long GetProxyPort(std::string& value) const;
    long GetProxyRealm(std::string& value) const;
    long GetProxyMessage(std::string& value) const;
    long GetProxyUser(std::string& value) const;
    long GetProxyPswd(std::string& value) const;
    long GetProxyAuthority(std::string& value) const;
    long GetSGFriendlyHostName(std::string& value) const;
    long GetExternalSSOLogoutUrl(std::string& value) const;

    // Texts into a caller's buffer: copied when they fit; size is the capacity
    // on entry and the value's (or the needed) length on return; the last
    // byte of a non-empty buffer is always set to NUL.
    long GetCfgProtocol(char* pBuffer, unsigned int& size) const;
    long GetCfgModules(char* pBuffer, unsigned int& size) const;
    long GetCfgClientCertTp(char* pBuffer, unsigned int& size) const;
    long GetCfgServerCertTp(char* pBuffer, unsigned int& size) const;
    long GetGUIDesktop(char* pBuffer, unsigned int& size) const;
    long GetGUIFilePath(char* pBuffer, unsigned int& size) const;
    long GetGUICmdLine(char* pBuffer, unsigned int& size) const;
    long GetGUIEnv(char* pBuffer, unsigned int& size) const;

    // 0 (unknown) when absent.
    long GetVpnType(ConnectProtocolType& value) const;
    long GetAuthMethod(USER_AUTH_METHOD& value) const;
    // Unchanged when absent.
    long GetProxyType(unsigned short& value) const;
    // False when absent.
    long GetWaitForGUI(bool& value) const;
    long GetDetermineProxy(bool& value) const;
    long GetUsingSmartcard(bool& value) const;

    // Size query as for the buffer texts, without terminating.
    long GetProxyEnUser(unsigned int& size, unsigned char* pBuffer) const;
    long GetProxyEnPswd(unsigned int& size, unsigned char* pBuffer) const;
    long GetProxyEnAuthority(unsigned int& size, unsigned char* pBuffer) const;

    long GetInitiatorPID(int& pid) const;

    long GetCertificateInfo(CCertificateInfoTlv& info) const;
    long GetAggAuthCertificateInfo(CCertificateInfoTlv& info) const;

private:
    long setText(TLV_TYPE type, const char* value, bool optional);
    long setBasic(TLV_TYPE type, unsigned int value);
    long getTextInto(TLV_TYPE type, char* pBuffer, unsigned int& size) const;
    long setCertificate(TLV_TYPE type, const CCertificateInfoTlv& info);
};

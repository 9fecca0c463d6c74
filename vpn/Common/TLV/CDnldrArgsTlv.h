#pragma once
// Everything the downloader needs to talk to the gateway on the client's
// behalf: session document and tokens, gateway location and pinned hashes,
// download locations, proxy with its credentials, client certificates. Sent in
// clear on the loopback connection; each attribute at most once.
#include <string>

#include "Common/TLV/CCertificateInfoTlv.h"
#include "Common/TLV/CIPCTLV.h"
#include "ProtocolTypes.h"
#include "VpnSessionState.h"

// How the downloader authenticates to the gateway (32 bits).
enum DnldrOperatingMode : int32_t {
    OPERATING_MODE_AGGAUTH = 0,     // configuration document, token and id of the session
    OPERATING_MODE_NO_AGGAUTH = 1,  // session cookie and the values of the configuration cookie
};

class CDnldrArgsTlv : public CIPCTLV {
public:
    enum TLV_TYPE : unsigned short {
        TYPE_CONFIG_XML = 1,
        TYPE_SESSION_TOKEN = 2,
        TYPE_SESSION_ID = 3,
        TYPE_GATEWAY_URL = 4,
        TYPE_BASE_URI = 5,
        TYPE_SERVER_CERT_HASH = 6,
        TYPE_CLIENT_CERT_HASH = 7,
        TYPE_OPTIONAL_MODULES = 8,
        TYPE_PROFILE_URI = 9,
        TYPE_PROFILE_HASH = 10,
        TYPE_L10N_URI = 11,
        TYPE_CFG_COOKIE = 12,
        TYPE_CONNECTION_TYPE = 13,  // 32-bit ConnectProtocolType
        TYPE_TUNNEL_STATE = 14,     // 32-bit STATE
        TYPE_OPERATING_MODE = 15,   // 32-bit DnldrOperatingMode
        // 16 is not used
        TYPE_DETERMINE_PROXY = 17,  // basic value
        TYPE_PROXY_STRING = 18,
        TYPE_PROXY_HOST = 19,
        TYPE_PROXY_PORT = 20,
        TYPE_PROXY_REALM = 21,
        TYPE_PROXY_TYPE = 22,  // basic value
        TYPE_PROXY_MESSAGE = 23,
        TYPE_PROXY_USER = 24,
        TYPE_PROXY_PASSWORD = 25,
        TYPE_PROXY_AUTHORITY = 26,
        TYPE_USING_SMARTCARD = 27,  // basic value
        TYPE_GATEWAY_PRIMARY_IP_ADDRESS = 28,
        TYPE_GATEWAY_SECONDARY_IP_ADDRESS = 29,
        TYPE_CERTIFICATE_INFO = 30,          // serialized CCertificateInfoTlv
        TYPE_AGGAUTH_CERTIFICATE_INFO = 31,  // serialized CCertificateInfoTlv
        TYPE_SG_FRIENDLY_HOST_NAME = 32,
        TYPE_EXTERNAL_SSO_LOGOUT_URL = 33,
        TYPE_ALTERNATIVE_PROFILE_NAME = 34,
    };

    // A downloader-arguments message (id 26, type 9) without response routing.
    explicit CDnldrArgsTlv(long& rStatus);
    // A received one: id 26 and type 9 only.
    CDnldrArgsTlv(long& rStatus, const CIpcMessage& rIpcMessage);

    // Texts stored whole (a getter returns the text up to its first NUL).
    long SetConfigXml(const std::string& value);
    long GetConfigXml(std::string& value) const;
    long SetSessionToken(const std::string& value);
    long GetSessionToken(std::string& value) const;
    long SetSessionID(const std::string& value);
    long GetSessionID(std::string& value) const;
    long SetGatewayURL(const std::string& value);
    long GetGatewayURL(std::string& value) const;
    long SetBaseURI(const std::string& value);
    long GetBaseURI(std::string& value) const;
    long SetServerCertHash(const std::string& value);
    long GetServerCertHash(std::string& value) const;
    long SetClientCertHash(const std::string& value);
    long GetClientCertHash(std::string& value) const;
    long SetOptionalModules(const std::string& value);
    long GetOptionalModules(std::string& value) const;
    long SetProfileURI(const std::string& value);
    long GetProfileURI(std::string& value) const;
    long SetProfileHash(const std::string& value);
    long GetProfileHash(std::string& value) const;
    long SetL10nURI(const std::string& value);
    long GetL10nURI(std::string& value) const;
    long SetCfgCookie(const std::string& value);
    long GetCfgCookie(std::string& value) const;
    long SetAlternativeProfileName(const std::string& value);
    long GetAlternativeProfileName(std::string& value) const;

    long SetConnectionType(ConnectProtocolType value);
    long GetConnectionType(ConnectProtocolType& value) const;
    long SetTunnelState(STATE value);
    long GetTunnelState(STATE& value) const;
    long SetOperatingMode(DnldrOperatingMode value);
    long GetOperatingMode(DnldrOperatingMode& value) const;

    // Basic values. The two flags read false when absent; the proxy type is
    // then left unchanged.
    long SetDetermineProxy(const bool& value);
    long GetDetermineProxy(bool& value) const;
    long SetProxyType(const unsigned short& value);
    long GetProxyType(unsigned short& value) const;
    long SetUsingSmartcard(bool value);
    long GetUsingSmartcard(bool& value) const;

    // Texts stored up to their first NUL.
    long SetProxyString(const std::string& value);
    long GetProxyString(std::string& value) const;
    long SetProxyHost(const std::string& value);
    long GetProxyHost(std::string& value) const;
    long SetProxyPort(const std::string& value);
    long GetProxyPort(std::string& value) const;
    long SetProxyRealm(const std::string& value);
    long GetProxyRealm(std::string& value) const;
    long SetProxyMessage(const std::string& value);
    long GetProxyMessage(std::string& value) const;
    long SetProxyUser(const std::string& value);
    long GetProxyUser(std::string& value) const;
    long SetProxyPassword(const std::string& value);
    long GetProxyPassword(std::string& value) const;
    long SetProxyAuthority(const std::string& value);
    long GetProxyAuthority(std::string& value) const;
    long SetGatewayPrimaryIPAddress(const std::string& value);
    long GetGatewayPrimaryIPAddress(std::string& value) const;
    long SetGatewaySecondaryIPAddress(const std::string& value);
    long GetGatewaySecondaryIPAddress(std::string& value) const;
    long SetSGFriendlyHostName(const std::string& value);
    long GetSGFriendlyHostName(std::string& value) const;
    long SetExternalSSOLogoutUrl(const std::string& value);
    long GetExternalSSOLogoutUrl(std::string& value) const;

    // An empty description gives CERTIFICATEINFO_ERROR_NO_DATA without a log
    // line and adds nothing, so a caller can treat it as no certificate.
    long SetCertificateInfo(const CCertificateInfoTlv& certInfo);
    long GetCertificateInfo(CCertificateInfoTlv& certInfo) const;
    bool HasCertificateInfo() const;
    long SetAggAuthCertificateInfo(const CCertificateInfoTlv& certInfo);
    long GetAggAuthCertificateInfo(CCertificateInfoTlv& certInfo) const;
    bool HasAggAuthCertificateInfo() const;

private:
    long addCText(unsigned short type, const std::string& value);
};

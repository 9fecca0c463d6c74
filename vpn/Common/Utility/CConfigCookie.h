#pragma once
// The configuration cookie the gateway hands over with the session cookie:
// "&"-separated items of a short name, a colon and a percent-encoded value,
// optionally quoted as a whole, and the list of modules the gateway offers.
//
//   CConfigCookie cookie;
//   cookie.ParseConfigCookie("\"p:1&m:vpn%2Cposture&bu:https%3A%2F%2Fgw%2F\"");
//   cookie.GetCfgCookieValue(E_CFG_COOKIE_BASE_URI);  // "https://gw/"
//   cookie.HasModule("posture");                      // true
//
// A bad item (no colon, unknown name, empty value, broken escape) is skipped
// and the others still count; only an empty cookie fails the parse. Make one
// object per cookie: a second parse adds to the first.
#include <list>
#include <map>
#include <string>

#include "Common/Utility/SecureString.h"
#include "StatusCode.h"

enum PXN_CFG_COOKIE_NAME {
    E_CFG_COOKIE_FIRST = 0,
    E_CFG_COOKIE_PROTOCOL = 0,
    E_CFG_COOKIE_MODULES = 1,
    E_CFG_COOKIE_BASE_URI = 2,
    E_CFG_COOKIE_PROFILES_URI = 3,
    E_CFG_COOKIE_PROFILE_HASH = 4,
    E_CFG_COOKIE_INITIAL_IMAGE_URI = 5,
    E_CFG_COOKIE_CLIENT_CERT_HASH = 6,
    E_CFG_COOKIE_SERVER_CERT_HASH = 7,
    E_CFG_COOKIE_LOCALIZATION_URI = 8,
    E_CFG_COOKIE_LOCALIZATION_HASH = 9,
    E_CFG_COOKIE_ESSENTIALS_MODE = 10,
    E_CFG_COOKIE_NUM_NAMES = 11,
    E_CFG_COOKIE_UKNOWN = 12,
};

class CConfigCookie {
public:
    typedef std::map<std::string, PXN_CFG_COOKIE_NAME> CfgStringEnumMap;
    typedef std::map<PXN_CFG_COOKIE_NAME, std::string> ConfiguredOptionsMap;

    CConfigCookie();
    ~CConfigCookie() = default;

    // 0, or GLOBAL_ERROR_BAD_PARAMETER for an empty cookie (nothing changes).
    STATUSCODE ParseConfigCookie(const std::string& cookie);
    // The cookie last parsed, outer quotes removed.
    const std::string& GetCfgCookie() const { return m_tstrCfgCookie; }
    // The decoded value of a name; empty when the cookie had none.
    std::string GetCfgCookieValue(PXN_CFG_COOKIE_NAME eName) const;
    // Exact match of the name or of its alias ("sbl").
    bool HasModule(const std::string& module) const;
    // Appends every non-empty piece between commas and blanks.
    void SetModuleList(const std::string& modules);

    // One leading, then one trailing double quote.
    static void StripSurroundingQuotes(std::string& text);
    // Percent decoding ("+" stays); the result ends at a decoded NUL. A
    // broken escape gives GLOBAL_ERROR_BAD_PARAMETER and leaves the text.
    static STATUSCODE UnescapeCookie(std::string& text);

private:
    SecureString<std::string> m_tstrCfgCookie;
    std::list<std::string> m_tstrModuleList;
    CfgStringEnumMap m_CfgStringToEnum;
    ConfiguredOptionsMap m_ConfiguredOptions;
};

#include "Common/Utility/URL.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <openssl/crypto.h>

#include "Common/Logging/CAppLog.h"
#include "Common/Utility/CIPAddr.h"
#include "Common/Utility/HostNameSyntax.h"
#include "Common/Base/CStringUtils.h"

const char* const URL::sm_ptstrProtocol[5] = {"http://", "https://", "ldap://", "", ""};
const char* const URL::sm_ptstrDefaultPort[5] = {"80", "443", "389", nullptr, nullptr};

namespace {

std::string upToNul(const std::string& rText) { return std::string(rText.c_str()); }

// Dotted IPv4 text exactly as a resolver reads it: no leading zeros (which
// some readers take as octal), no white space, no suffix.
bool isCanonicalIPv4(const std::string& rHost)
{
    long rc = 0;
    CIPAddr addr(rc, rHost.c_str());
    return rc == 0 && !addr.isIPv6Addr() && rHost == CIPAddr(rc, &addr.m_u.IPv4, 4).getIPAddrStr();
}

bool isIPv6Literal(const std::string& rHost)
{
    if (!CIPAddr::IsIPv6Address(rHost.c_str()) || rHost.find('/') != std::string::npos) {
        return false;
    }
    long rc = 0;
    CIPAddr addr(rc, rHost.c_str());
    return rc == 0;
}

// A host is an address literal or a host name; a name whose last label is all
// digits reads as (part of) an IPv4 address to resolvers, so it must be a
// canonical IPv4 literal.
bool isValidHost(const std::string& rHost, bool bBracketed)
{
    // The checks below read C strings; a NUL would hide what follows it.
    if (rHost.find('\0') != std::string::npos) {
        return false;
    }
    if (bBracketed || CIPAddr::IsIPv6Address(rHost.c_str())) {
        return isIPv6Literal(rHost);
    }
    if (!HostNameSyntax::IsHostName(rHost)) {
        return false;
    }
    // Whatever the C library would read as a number (hexadecimal "0x7f.1",
    // octal, a single 32-bit value) must be the one canonical spelling.
    in_addr numeric;
    if (inet_aton(rHost.c_str(), &numeric) != 0) {
        return isCanonicalIPv4(rHost);
    }
    std::string name = rHost;
    if (name.back() == '.') {
        name.pop_back();
    }
    const size_t dot = name.rfind('.');
    const std::string lastLabel = dot == std::string::npos ? name : name.substr(dot + 1);
    if (lastLabel.find_first_not_of("0123456789") == std::string::npos) {
        return isCanonicalIPv4(rHost);
    }
    return true;
}

}  // namespace

URL::URL() : m_eProtocol(URLPROTOCOL_UNKNOWN), m_sLocation("/") {}

URL::URL(long& rStatus, const std::string& tstrUrl) : m_eProtocol(URLPROTOCOL_UNKNOWN)
{
    rStatus = setURL(tstrUrl);
    if (rStatus != 0) {
        CAPPLOG_RC(DBG_Error, "URL::setURL", rStatus, "parameter=%s", LoggableURL(tstrUrl).c_str());
    }
}

URL& URL::operator=(const std::string& rtstrURL)
{
    setURL(rtstrURL);
    return *this;
}

URL& URL::operator=(const URL& rOther)
{
    if (this != &rOther) {
        m_eProtocol = rOther.m_eProtocol;
        m_sHost = rOther.m_sHost;
        m_sPort = rOther.m_sPort;
        m_sLocation = rOther.m_sLocation;
    }
    return *this;
}

void URL::clear()
{
    m_sHost.clear();
    m_sPort.clear();
    // The location may carry tokens in its query.
    if (!m_sLocation.empty()) {
        OPENSSL_cleanse(&m_sLocation[0], m_sLocation.size());
    }
    m_sLocation.clear();
    m_eProtocol = URLPROTOCOL_UNKNOWN;
}

namespace {

// Blanks, control characters and NUL have no place anywhere in a URL: a line
// end would split a request or a command line that carries it.
bool hasForbiddenCharacter(const std::string& rText)
{
    for (char c : rText) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) {
            return true;
        }
    }
    return false;
}

}  // namespace

long URL::setURL(const std::string& rtstrURL)
{
    if (hasForbiddenCharacter(rtstrURL)) {
        clear();
        return URL_ERROR_BAD_URL;
    }
    if (!rtstrURL.empty() && rtstrURL[0] == '/') {
        m_sLocation = upToNul(rtstrURL);
        return 0;
    }
    clear();
    const std::string head = rtstrURL.substr(0, rtstrURL.find('?'));

    size_t schemeLength = 0;
    const size_t separator = head.find("://");
    if (separator != std::string::npos) {
        schemeLength = separator + 3;
        const URL_PROTOCOL protocol = MapStringToProtocol(head.substr(0, schemeLength));
        if (protocol == URLPROTOCOL_UNKNOWN) {
            CAPPLOG_RC(DBG_Error, "URL::MapStringToProtocol", URL_ERROR_BAD_PROTOCOL, "Unknown protocol");
            return URL_ERROR_BAD_PROTOCOL;
        }
        m_eProtocol = protocol;
    } else {
        m_eProtocol = URLPROTOCOL_NONE;
    }
    if (schemeLength >= rtstrURL.size()) {
        return URL_ERROR_BAD_URL;
    }

    // The authority ends at the first '/' or '?'; a '/' inside the query
    // belongs to the query.
    std::string authority;
    const size_t end = rtstrURL.find_first_of("/?", schemeLength);
    if (end == std::string::npos) {
        authority = rtstrURL.substr(schemeLength);
    } else {
        authority = rtstrURL.substr(schemeLength, end - schemeLength);
        m_sLocation = rtstrURL[end] == '/' ? rtstrURL.substr(end) : "/" + rtstrURL.substr(end);
    }
    return splitAuthority(authority, rtstrURL);
}

long URL::splitAuthority(const std::string& rAuthority, const std::string& rURL)
{
    std::string host;
    std::string port;
    bool hasPort = false;
    bool bracketed = false;

    const size_t close = rAuthority.rfind(']');
    if (close != std::string::npos) {
        std::string hostPart = rAuthority;
        if (close + 1 < rAuthority.size() && rAuthority[close + 1] == ':') {
            hostPart = rAuthority.substr(0, close + 1);
            port = rAuthority.substr(close + 2);
            hasPort = true;
        }
        if (hostPart.size() != close + 1 || hostPart[0] != '[') {
            return URL_ERROR_BAD_URL;
        }
        host = hostPart.substr(1, close - 1);
        if (!CIPAddr::IsIPv6Address(host.c_str())) {
            CAPPLOG_RC(DBG_Error, "CIPAddr::IsIPv6Address", URL_ERROR_BAD_URL,
                       "Expected IPv6 address between brackets in URL %s", LoggableURL(rURL).c_str());
            return URL_ERROR_BAD_URL;
        }
        bracketed = true;
    } else {
        const size_t colon = rAuthority.rfind(':');
        if (colon == std::string::npos) {
            host = rAuthority;
        } else if (!CIPAddr::IsIPv6Address(rAuthority.c_str())) {
            host = rAuthority.substr(0, colon);
            port = rAuthority.substr(colon + 1);
            hasPort = true;
        } else {
            const size_t doubleColon = rAuthority.find("::");
            if (doubleColon != std::string::npos && doubleColon + 1 != colon) {
                CAPPLOG_RC(DBG_Error, "URL::setURL", URL_ERROR_BAD_URL, "Ambiguous host part in URL %s",
                           LoggableURL(rURL).c_str());
                return URL_ERROR_BAD_URL;
            }
            host = rAuthority;
        }
    }

    if (hasPort && !isValidPort(port)) {
        return URL_ERROR_BAD_URL_PORT;
    }
    if (host.empty() || !isValidHost(host, bracketed)) {
        return URL_ERROR_BAD_URL;
    }
    m_sHost = host;
    if (hasPort) {
        m_sPort = port;
    }
    return 0;
}

bool URL::operator==(const URL& rOther) const
{
    if (m_eProtocol != rOther.m_eProtocol || m_sHost.size() != rOther.m_sHost.size()) {
        return false;
    }
    for (size_t i = 0; i < m_sHost.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(m_sHost[i])) !=
            std::toupper(static_cast<unsigned char>(rOther.m_sHost[i]))) {
            return false;
        }
    }
    return m_sPort == rOther.m_sPort && m_sLocation == rOther.m_sLocation;
}

void URL::setHost(const std::string& rHost) { m_sHost = upToNul(rHost); }

void URL::setPort(const std::string& rPort) { m_sPort = upToNul(rPort); }

void URL::setPort(unsigned short uiPort) { m_sPort = std::to_string(uiPort); }

void URL::setLocation(const std::string& loc)
{
    if (!loc.empty() && loc[0] == '/') {
        m_sLocation = loc;
        return;
    }
    const size_t lastSlash = m_sLocation.rfind('/');
    if (!m_sLocation.empty() && lastSlash != std::string::npos) {
        m_sLocation = m_sLocation.substr(0, lastSlash + 1) + loc;
    } else {
        m_sLocation = "/" + loc;
    }
}

std::string URL::getHostFragment() const
{
    return CIPAddr::IsIPv6Address(m_sHost.c_str()) ? "[" + m_sHost + "]" : m_sHost;
}

std::string URL::getHostAndPort() const
{
    return m_sPort.empty() ? getHostFragment() : getHostFragment() + ":" + m_sPort;
}

std::string URL::getHostURL(URL_PROTOCOL eProtocol) const
{
    if (m_sHost.empty() || eProtocol == URLPROTOCOL_UNKNOWN) {
        return std::string();
    }
    return MapProtocolToString(eProtocol) + getHostAndPort();
}

std::string URL::getURL(URL_PROTOCOL eProtocol) const
{
    const std::string hostURL = getHostURL(eProtocol);
    return hostURL.empty() ? hostURL : hostURL + m_sLocation;
}

std::string URL::getNormalizedURL(URL_PROTOCOL eProtocol) const
{
    const std::string hostURL = getHostURL(eProtocol);
    return hostURL.empty() ? hostURL : CStringUtils::toLower(hostURL) + m_sLocation;
}

std::string URL::MapProtocolToString(URL_PROTOCOL eProtocol)
{
    if (static_cast<unsigned int>(eProtocol) > URLPROTOCOL_UNKNOWN) {
        CAPPLOG_RC(DBG_Error, "URL::MapProtocolToString", URL_ERROR_BAD_PARAMETER, "Invalid protocol %u",
                   static_cast<unsigned int>(eProtocol));
        return std::string();
    }
    return sm_ptstrProtocol[eProtocol];
}

URL::URL_PROTOCOL URL::MapStringToProtocol(std::string tstrProtocol)
{
    const std::string wanted = CStringUtils::toLower(tstrProtocol);
    for (int i = URLPROTOCOL_HTTP; i <= URLPROTOCOL_UNKNOWN; ++i) {
        if (CStringUtils::toLower(sm_ptstrProtocol[i]) == wanted) {
            return static_cast<URL_PROTOCOL>(i);
        }
    }
    return URLPROTOCOL_UNKNOWN;
}

bool URL::isValidPort(const std::string& strPort) const
{
    if (strPort.empty()) {
        return false;
    }
    unsigned long value = 0;
    for (char c : strPort) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned long>(c - '0');
        if (value > 65535) {
            return false;
        }
    }
    return value >= 1;
}

std::string URL::LoggableURL(const std::string& rtstrURL)
{
    std::string text = upToNul(rtstrURL);
    // A fragment is no less a secret than a query: a typed host carries the
    // posture token after '#'.
    text.resize(std::min(text.find_first_of("?#"), text.size()));
    // A "://" that comes after the first '/' belongs to the path, not a scheme.
    const size_t separator = text.find("://");
    const size_t authorityStart = separator != std::string::npos && separator < text.find('/') ? separator + 3 : 0;
    const size_t authorityEnd = std::min(text.find('/', authorityStart), text.size());
    const std::string authority = text.substr(authorityStart, authorityEnd - authorityStart);
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        text.erase(authorityStart, at + 1);
    }
    return text;
}

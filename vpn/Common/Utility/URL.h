#pragma once
// The value type for the address of a web resource: protocol, host, port and
// location, with its parser and the builders of its text forms.
//
// Parsing is strict about where a URL leads: a port is all digits in
// 1..65535 and a host is a host name or an address literal, so text such as
// "https://gw:443@evil.example/x" is refused instead of becoming a URL whose
// rebuilt form points at another server.
#include <string>

#include "StatusCode.h"
#include "errors/URLErrors.h"

class URL {
public:
    enum URL_PROTOCOL {
        URLPROTOCOL_HTTP = 0,
        URLPROTOCOL_HTTPS = 1,
        URLPROTOCOL_LDAP = 2,
        URLPROTOCOL_NONE = 3,
        URLPROTOCOL_UNKNOWN = 4,
    };

    static const char* const sm_ptstrProtocol[5];
    static const char* const sm_ptstrDefaultPort[5];

    URL();
    URL(long& rStatus, const std::string& tstrUrl);
    URL(const URL& rOther) = default;
    ~URL() = default;

    long setURL(const std::string& rtstrURL);
    URL& operator=(const std::string& rtstrURL);
    URL& operator=(const URL& rOther);
    bool operator==(const URL& rOther) const;
    void clear();
    bool empty() const { return m_sHost.empty(); }

    void setProtocol(URL_PROTOCOL eProtocol) { m_eProtocol = eProtocol; }
    URL_PROTOCOL getProtocol() const { return m_eProtocol; }
    void setHost(const std::string& rHost);
    const std::string& getHost() const { return m_sHost; }
    void setPort(const std::string& rPort);
    void setPort(unsigned short uiPort);
    const std::string& getPort() const { return m_sPort; }
    void setLocation(const std::string& loc);
    const std::string& getLocation() const { return m_sLocation; }

    std::string getHostFragment() const;
    std::string getHostAndPort() const;
    std::string getHostURL(URL_PROTOCOL eProtocol) const;
    std::string getURL(URL_PROTOCOL eProtocol) const;
    std::string getNetworkLocation() const { return getURL(m_eProtocol); }
    std::string getStoredURL() const { return getURL(m_eProtocol); }
    std::string getNormalizedURL(URL_PROTOCOL eProtocol) const;
    std::string getNormalizedStoredURL() const { return getNormalizedURL(m_eProtocol); }

    static std::string MapProtocolToString(URL_PROTOCOL eProtocol);
    static URL_PROTOCOL MapStringToProtocol(std::string tstrProtocol);

    // Decimal digits only, value 1..65535.
    bool isValidPort(const std::string& strPort) const;

    // The URL text as it may appear in a log line: without its query or
    // fragment and without user information in the authority.
    static std::string LoggableURL(const std::string& rtstrURL);

private:
    long splitAuthority(const std::string& rAuthority, const std::string& rURL);

    URL_PROTOCOL m_eProtocol;
    std::string m_sHost;
    std::string m_sPort;
    std::string m_sLocation;
};

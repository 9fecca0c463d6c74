/*
 * Cuts proxy settings given as text down to a host and a port, and rewrites comma-separated bypass
 * lists with semicolons. The functions keep no state and can be called in any order. Both parsers
 * reset their outputs first, so a refused entry leaves no values of an earlier one behind. Server
 * entries are checked by the URL class, bypass entries by CIPAddr and the local port and host name
 * checks.
 */
#include "Common/Proxy/ProxyTexts.h"

#include <cctype>

#include "Common/Logging/CAppLog.h"
#include "Common/Utility/CIPAddr.h"
#include "Common/Utility/URL.h"
#include "errors/PROXYCOMMONErrors.h"

namespace ProxyTexts {

long ParseServerEntry(const std::string& entry, std::string& rHost, uint16_t& rPort)
{
    rHost.clear();
    rPort = 0;
    if (entry.empty()) {
        return PROXYCOMMON_ERROR_BAD_PARAMETER;
    }
    std::string text;
    // The search covers the whole entry, so "http=a:1;https=b:2" gives "b:2"; 6 is the length of
    // "https=".
    const size_t https = entry.find("https=");
    if (https != std::string::npos) {
        text = entry.substr(https + 6);
    } else if (entry.find('=') != std::string::npos) {
        return PROXYCOMMON_ERROR_PROXY_NO_HTTPS_PROTOCOL;
    } else {
        text = entry;
    }
    const size_t scheme = text.find("://");
    if (scheme != std::string::npos) {
        text.erase(0, scheme + 3);
    }
    const size_t slash = text.find('/');
    if (slash != std::string::npos) {
        text.erase(slash);
    }
    URL url;
    const long status = url.setURL(text);
    if (status != 0) {
        // Whatever stands before an "@" may be a user and password.
        const size_t at = text.rfind('@');
        const std::string shown = at == std::string::npos ? text : text.substr(at + 1);
        CAPPLOG_RC(DBG_Error, "URL::setURL", status, "invalid proxy setting %s", shown.c_str());
        return status;
    }
    rHost = url.getHost();
    if (rHost.empty()) {
        return PROXYCOMMON_ERROR_NO_PROXY_SERVER_NAME;
    }
    // The parser has checked the port: digits only, 1..65535.
    const unsigned long port = url.getPort().empty() ? 0 : std::stoul(url.getPort());
    rPort = port == 0 ? 80 : static_cast<uint16_t>(port);
    return 0;
}

void RemoveCredentials(std::string& rText)
{
    const size_t at = rText.rfind('@');
    if (at != std::string::npos) {
        rText.erase(0, at + 1);
    }
}

void ConvertNoProxyFormat(std::string& rText)
{
    std::string out;
    // Each character yields at most two, so the output never has to grow.
    out.reserve(rText.size() * 2);
    for (size_t i = 0; i < rText.size(); ++i) {
        if (rText[i] != ',') {
            out += rText[i];
            continue;
        }
        out += ';';
        if (i + 1 < rText.size() && rText[i + 1] == '.') {
            out += '*';
        }
    }
    rText.swap(out);
}

namespace {

bool readPort(const std::string& text, uint16_t& rPort)
{
    // Five digits at most keep the value at 99999 or below, so it cannot overflow before the range
    // check, where "65536" is refused.
    if (text.empty() || text.size() > 5) {
        return false;
    }
    unsigned long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value < 1 || value > 65535) {
        return false;
    }
    rPort = static_cast<uint16_t>(value);
    return true;
}

bool isHostPattern(const std::string& host)
{
    if (host.empty() || host.size() > 253) {
        return false;
    }
    size_t labelStart = 0;
    // The "<=" lets a trailing dot be seen: for "a." the second pass starts at 2, the length,
    // finds an empty label and returns false.
    while (labelStart <= host.size()) {
        size_t dot = host.find('.', labelStart);
        if (dot == std::string::npos) {
            dot = host.size();
        }
        if (dot == labelStart || dot - labelStart > 63) {
            return false;
        }
        for (size_t i = labelStart; i < dot; ++i) {
            const unsigned char c = static_cast<unsigned char>(host[i]);
            if (!std::isalnum(c) && c != '-' && c != '*') {
                return false;
            }
        }
        labelStart = dot + 1;
    }
    return true;
}

}  // namespace

bool ParseBypassEntry(const std::string& entry, std::string& rHostPattern, uint16_t& rPort)
{
    rHostPattern.clear();
    rPort = 0;
    std::string host = entry;
    std::string port;
    bool hasPort = false;
    if (!host.empty() && host[0] == '[') {
        const size_t close = host.find(']');
        if (close == std::string::npos) {
            return false;
        }
        if (close + 1 < host.size()) {
            if (host[close + 1] != ':') {
                return false;
            }
            // In "[::1]:443" the bracket closes at 4, so the port starts at 6. "[::1]:" gives an
            // empty port, which hasPort sends to readPort to be refused instead of passing as no
            // port.
            port = host.substr(close + 2);
            hasPort = true;
        }
        host = host.substr(1, close - 1);
        if (!CIPAddr::IsIPv6Address(host.c_str())) {
            return false;
        }
    } else if (CIPAddr::IsIPv6Address(host.c_str())) {
        // A bare IPv6 literal carries no port.
    } else {
        // This split must follow the IPv6 test: cut at its last colon, "fe80::1" would become host
        // "fe80:" and port "1".
        const size_t colon = host.rfind(':');
        if (colon != std::string::npos) {
            port = host.substr(colon + 1);
            host.erase(colon);
            hasPort = true;
        }
        if (!host.empty() && host[0] == '.') {
            // ".intra" stands for every name under intra, as "*.intra" does.
            host.insert(0, "*");
        }
        if (!CIPAddr::IsIPv4Address(host.c_str()) && !isHostPattern(host)) {
            return false;
        }
    }
    if (hasPort && !readPort(port, rPort)) {
        return false;
    }
    // Written after the last check, so a false result leaves an empty pattern and port 0.
    rHostPattern = host;
    return true;
}

}  // namespace ProxyTexts

#include "Common/Proxy/CProxyCommonInfo.h"

#include <algorithm>
#include <cstdlib>

#include "Common/Logging/CAppLog.h"

bool CProxyServer::operator==(const CProxyServer& rOther) const
{
    return m_tstrHostName == rOther.m_tstrHostName && m_uiPort == rOther.m_uiPort && m_IPAddr == rOther.m_IPAddr &&
           m_bIsLocal == rOther.m_bIsLocal;
}

void CProxyServerList::ClearProxyServerList()
{
    m_ProxyServers.clear();
    m_uiCurListPosition = 0;
    m_bPositionIsValid = false;
}

void CProxyServerList::AddProxyServerToList(const CProxyServer& rServer)
{
    m_ProxyServers.push_back(rServer);
}

bool CProxyServerList::NextProxyServer(bool& bFirst)
{
    if (bFirst) {
        m_uiCurListPosition = 0;
        bFirst = false;
    } else if (!m_bPositionIsValid) {
        return false;
    } else {
        ++m_uiCurListPosition;
    }
    m_bPositionIsValid = m_uiCurListPosition < m_ProxyServers.size();
    return m_bPositionIsValid;
}

const CProxyServer& CProxyServerList::GetCurProxyServer() const
{
    return m_bPositionIsValid ? m_ProxyServers[m_uiCurListPosition] : m_DefaultProxyServer;
}

bool CProxyCommonInfo::NextProxyServer(bool& bFirst)
{
    const bool current = CProxyServerList::NextProxyServer(bFirst);
    m_proxyState = current ? PCS_TRYING_PROXY : PCS_FAILED_PROXY;
    return current;
}

namespace {

// One entry of a proxy list text into host and port.
long parseProxyEntry(const std::string& entry, std::string& rHost, uint16_t& rPort)
{
    if (entry.empty()) {
        return PROXYCOMMON_ERROR_BAD_PARAMETER;
    }
    std::string text = entry;
    const size_t https = text.find("https=");
    if (https != std::string::npos) {
        text = text.substr(https + 6);
    } else if (text.find('=') != std::string::npos) {
        return PROXYCOMMON_ERROR_PROXY_NO_HTTPS_PROTOCOL;
    }
    const size_t scheme = text.find("://");
    if (scheme != std::string::npos) {
        text = text.substr(scheme + 3);
    }
    const size_t path = text.find('/');
    if (path != std::string::npos) {
        text = text.substr(0, path);
    }
    std::string host = text;
    std::string port;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos) {
            CAPPLOG_DEBUG(DBG_Error, "invalid proxy setting %s", text.c_str());
            return PROXYCOMMON_ERROR_BAD_PARAMETER;
        }
        host = text.substr(1, close - 1);
        const std::string rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') {
                CAPPLOG_DEBUG(DBG_Error, "invalid proxy setting %s", text.c_str());
                return PROXYCOMMON_ERROR_BAD_PARAMETER;
            }
            port = rest.substr(1);
        }
    } else if (std::count(text.begin(), text.end(), ':') == 1) {
        // One colon separates the port; more make a bare IPv6 literal.
        const size_t colon = text.find(':');
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    unsigned long value = 0;
    if (!port.empty()) {
        if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
            (value = std::strtoul(port.c_str(), nullptr, 10)) > 65535) {
            CAPPLOG_DEBUG(DBG_Error, "invalid proxy setting %s", text.c_str());
            return PROXYCOMMON_ERROR_INVALID_PROXY_PORT_NUMBER;
        }
    }
    if (host.empty()) {
        return PROXYCOMMON_ERROR_NO_PROXY_SERVER_NAME;
    }
    rHost = host;
    rPort = value == 0 ? 80 : static_cast<uint16_t>(value);
    return 0;
}

}  // namespace

STATUSCODE CProxyCommonInfo::AddProxyServersToList(const std::string& list, bool)
{
    std::vector<std::string> entries;
    size_t start = 0;
    for (size_t semi = list.find(';'); semi != std::string::npos; semi = list.find(';', start)) {
        entries.push_back(list.substr(start, semi - start));
        start = semi + 1;
    }
    if (start < list.size()) {
        entries.push_back(list.substr(start));
    }
    for (const std::string& entry : entries) {
        CProxyServer server;
        const long status = parseProxyEntry(entry, server.m_tstrHostName, server.m_uiPort);
        if (status != 0) {
            CAPPLOG_ERROR_RC("CProxyCommonInfo::AddProxyServersToList", status);
            continue;
        }
        CIPAddr address;
        if (address.setIPAddress(server.m_tstrHostName.c_str()) == 0) {
            server.m_IPAddr = address;
            server.m_bIsLocal = address.IsLoopbackAddress();
        }
        AddProxyServerToList(server);
        m_proxyState = PCS_USE_PROXY;
    }
    return 0;
}

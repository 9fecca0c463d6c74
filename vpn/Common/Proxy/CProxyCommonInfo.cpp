#include "Common/Proxy/CProxyCommonInfo.h"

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

/*
 * Turns proxy-list text into CProxyServer entries, steps through them one at a time and keeps
 * protected credentials tied to a single entry. AddProxyServersToList splits the text and appends
 * literal addresses directly, while names go through addResolvedName or are stored unresolved. A
 * walk must begin with bFirst true; from then on the list position and m_proxyState move together.
 * CacheProxyCredentials records which entry is current, and AreCachedCredsForCurProxy later
 * compares that record with the entry the walk has reached.
 */
#include "Common/Proxy/CProxyCommonInfo.h"

#include <cstring>

#include "Common/Base/CStringUtils.h"
#include "Common/Logging/CAppLog.h"
#include "Common/NetInterface/CNetInterface.h"
#include "Common/Proxy/ProxyTexts.h"
#include "Common/Utility/CSocketSupport.h"
#include "Common/Utility/URL.h"
#include "errors/IPADDRErrors.h"

// --- one entry and the plain list ----------------------------------------

bool CProxyServer::operator==(const CProxyServer& rOther) const
{
    // Host names are compared as exact text, so "PXA" and "pxa" are different entries. Two entries
    // made from one name but with different addresses also differ.
    return m_tstrHostName == rOther.m_tstrHostName && m_uiPort == rOther.m_uiPort && m_IPAddr == rOther.m_IPAddr &&
           m_bIsLocal == rOther.m_bIsLocal;
}

void CProxyServerList::ClearProxyServerList()
{
    m_ProxyServers.clear();
    m_uiCurListPosition = 0;
    m_bPositionIsValid = false;
}

// The position is left alone, so an entry added in mid-walk is reached later in that walk. Adding
// may reallocate the vector, so a reference taken earlier from GetCurProxyServer must not be used
// afterwards.
void CProxyServerList::AddProxyServerToList(const CProxyServer& rServer)
{
    m_ProxyServers.push_back(rServer);
}

// With two entries the calls give index 0, then 1, then index 2, which fails the size test and
// returns false. On an empty list the first call already returns false, though bFirst is still
// cleared.
bool CProxyServerList::NextProxyServer(bool& bFirst)
{
    if (bFirst) {
        m_uiCurListPosition = 0;
        bFirst = false;
    } else if (!m_bPositionIsValid) {
        // A finished walk stays finished: the index no longer grows, and only a call with bFirst
        // true starts again.
        return false;
    } else {
        ++m_uiCurListPosition;
    }
    m_bPositionIsValid = m_uiCurListPosition < m_ProxyServers.size();
    return m_bPositionIsValid;
}

const CProxyServer& CProxyServerList::GetCurProxyServer() const
{
    // The validity flag guards the index, which equals the list size once a walk has run off the
    // end.
    return m_bPositionIsValid ? m_ProxyServers[m_uiCurListPosition] : m_DefaultProxyServer;
}

// Keeps the entries of the other kind in their order. Afterwards the first kept entry is current
// at once, without a call to NextProxyServer, and any earlier walk position is lost.
void CProxyServerList::ClearLocalOrRemoteProxyServers(bool bLocal)
{
    std::vector<CProxyServer> kept;
    for (const CProxyServer& server : m_ProxyServers) {
        if (server.m_bIsLocal != bLocal) {
            kept.push_back(server);
            continue;
        }
        const std::string host = server.m_IPAddr.isZero()
                                     ? server.m_tstrHostName
                                     : "[" + std::string(server.m_IPAddr.getIPAddrStr()) + "]";
        CAPPLOG_DEBUG(DBG_Informational, "Delete %s proxy server %s", bLocal ? "local" : "remote",
                      (host + ":" + std::to_string(server.m_uiPort)).c_str());
    }
    m_ProxyServers.swap(kept);
    m_uiCurListPosition = 0;
    m_bPositionIsValid = !m_ProxyServers.empty();
}

// --- the list of a connection -------------------------------------------------

namespace {

// The families a proxy may use, from the connection's primary and secondary
// protocol: either one being "any" or the two differing allows both.
ADDR_FAMILY allowedFamily(ADDR_FAMILY primary, ADDR_FAMILY secondary)
{
    // "Any" is tested first so that it wins over "none". AF_IPV4 with AF_NONE gives AF_IPV4,
    // AF_NONE with AF_IPV6 gives AF_IPV6, and AF_IPV4 with AF_IPV6 gives AF_ANY.
    if (primary == AF_ANY || secondary == AF_ANY) {
        return AF_ANY;
    }
    if (primary == AF_NONE) {
        return secondary;
    }
    if (secondary == AF_NONE || secondary == primary) {
        return primary;
    }
    return AF_ANY;
}

// Frees the byte buffer before the struct that points to it. Setting the caller's pointer to null
// makes a repeated call harmless and lets the cache use null for "no credential".
void freeEncrypted(PENCRYTPEDDATA& rpData)
{
    if (rpData != nullptr) {
        delete[] rpData->pEncryptedData;
        delete rpData;
        rpData = nullptr;
    }
}

}  // namespace

CProxyCommonInfo::CProxyCommonInfo(long& rStatus)
{
    rStatus = 0;
}

CProxyCommonInfo::~CProxyCommonInfo()
{
    ClearProxyCredentials();
}

bool CProxyCommonInfo::IsProxyConnectionFeasible(const CIPAddr&)
{
    return true;
}

// While a subclass does not override this, AddProxyServersToList returns this status before it
// looks at a single entry.
long CProxyCommonInfo::GetProxySupportedIPProtocols(ADDR_FAMILY&, ADDR_FAMILY&)
{
    return PROXYCOMMON_ERROR_NOT_IMPLEMENTED;
}

long CProxyCommonInfo::GetDnsServersForNameResolution(CIPAddrList&)
{
    return PROXYCOMMON_ERROR_NOT_IMPLEMENTED;
}

// The base method is not virtual, so a call through a CProxyServerList reference moves the
// position without updating m_proxyState. An empty list gives PCS_FAILED_PROXY on the first call.
bool CProxyCommonInfo::NextProxyServer(bool& bFirst)
{
    const bool current = CProxyServerList::NextProxyServer(bFirst);
    m_proxyState = current ? PCS_TRYING_PROXY : PCS_FAILED_PROXY;
    return current;
}

// Cached credentials are kept on purpose of the comparison by value: if an equal entry is added
// again and becomes current, they apply to it once more.
void CProxyCommonInfo::ResetProxyState()
{
    m_proxyState = PCS_NO_PROXY;
    ClearProxyServerList();
    m_bLocalProxyDetermined = false;
    m_bRemoteProxyDetermined = false;
}

// Each added entry puts the state back to PCS_USE_PROXY, and cached credentials are not offered in
// that state until a walk makes an entry current.
void CProxyCommonInfo::addServer(const CProxyServer& rServer)
{
    AddProxyServerToList(rServer);
    if (rServer.m_bIsLocal) {
        m_bLocalProxyDetermined = true;
    } else {
        m_bRemoteProxyDetermined = true;
    }
    m_proxyState = PCS_USE_PROXY;
}

long CProxyCommonInfo::AddProxyServersToList(const std::string& tstrProxyServers, bool bResolveProxyServer)
{
    ADDR_FAMILY primary = AF_IPV4;
    ADDR_FAMILY secondary = AF_NONE;
    const long status = GetProxySupportedIPProtocols(primary, secondary);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CProxyCommonInfo::GetProxySupportedIPProtocols", status);
        return status;
    }
    const ADDR_FAMILY family = allowedFamily(primary, secondary);

    // "a:1;;b:2" yields "a:1", an empty entry and "b:2". A closing ";" adds nothing, because the
    // rest is taken only when start is still inside the text.
    std::vector<std::string> entries;
    size_t start = 0;
    for (size_t semi = tstrProxyServers.find(';'); semi != std::string::npos;
         semi = tstrProxyServers.find(';', start)) {
        entries.push_back(tstrProxyServers.substr(start, semi - start));
        start = semi + 1;
    }
    if (start < tstrProxyServers.size()) {
        entries.push_back(tstrProxyServers.substr(start));
    }

    for (const std::string& entry : entries) {
        CProxyServer server;
        long rc = ProxyTexts::ParseServerEntry(entry, server.m_tstrHostName, server.m_uiPort);
        if (rc != 0) {
            CAPPLOG_ERROR_RC("CProxyCommonInfo::parseProxyServerEntry", rc);
            continue;
        }
        CIPAddr literal;
        // This call tells literals from names: 0 means an address, IPADDR_ERROR_INVALID_IP_ADDRESS
        // means the text is treated as a name, and any other status drops the entry.
        rc = literal.setIPAddress(server.m_tstrHostName.c_str());
        if (rc == 0) {
            const bool familyFits = family == AF_ANY || family == literal.getIPProtocol();
            if (familyFits && IsProxyConnectionFeasible(literal)) {
                server.m_IPAddr = literal;
                // The host has already parsed as an address, so no lookup takes place here
                // whatever bResolveProxyServer says.
                server.m_bIsLocal = IsLocalProxy(server.m_tstrHostName, bResolveProxyServer);
                addServer(server);
            } else {
                CAPPLOG_DEBUG(DBG_Informational, "Proxy server %s not supported for current connection, skip",
                              literal.getIPAddrStr());
            }
            continue;
        }
        if (rc != IPADDR_ERROR_INVALID_IP_ADDRESS) {
            CAPPLOG_ERROR_RC("CIPAddr::setIPAddress", rc);
            continue;
        }
        // An unresolved name keeps m_bIsLocal false and therefore sets the remote flag in
        // addServer.
        if (bResolveProxyServer) {
            addResolvedName(server.m_tstrHostName, server.m_uiPort, family);
        } else {
            // Left to whoever connects: no address, no family check.
            addServer(server);
        }
    }
    // Success does not mean that anything was added: every entry may have been skipped, so a
    // caller has to look at the list or the state.
    return 0;
}

// One name can produce two entries with the same host and port, the IPv4 address before the IPv6
// one, so a walk tries IPv4 first.
void CProxyCommonInfo::addResolvedName(const std::string& host, uint16_t port, ADDR_FAMILY eFamily)
{
    long status = 0;
    // This object is handed over as the IHostLocatorCB, the interface through which
    // GetDnsServersForNameResolution can be asked for DNS servers.
    const CHostLocator locator(status, host.c_str(), nullptr, nullptr, true, this, eFamily, 5000);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CHostLocator", status);
        return;
    }
    bool added = false;
    bool lastLocal = false;
    for (ADDR_FAMILY addressFamily : {AF_IPV4, AF_IPV6}) {
        const CIPAddr& address = locator.getAddr(addressFamily);
        // A zero address means there is no result for this family; the other family is still
        // tried.
        if (address.isZero()) {
            continue;
        }
        if (!IsProxyConnectionFeasible(address)) {
            CAPPLOG_DEBUG(DBG_Informational, "Connecting to proxy server %s is not supported, skip",
                          address.getIPAddrStr());
            continue;
        }
        CProxyServer server(host, port, address);
        // Locality is judged on the address text and not on the name, so the two entries of one
        // name can differ in it.
        server.m_bIsLocal = IsLocalProxy(address.getIPAddrStr(), true);
        AddProxyServerToList(server);
        added = true;
        lastLocal = server.m_bIsLocal;
    }
    // When no address was usable, the flags and the state stay as earlier entries left them.
    if (added) {
        if (lastLocal) {
            m_bLocalProxyDetermined = true;
        } else {
            m_bRemoteProxyDetermined = true;
        }
        m_proxyState = PCS_USE_PROXY;
    }
}

// Goes from cheap to costly: parse a literal, compare with "localhost" in any letter case, and
// only then look the name up. A name that may not be resolved, or fails to resolve, counts as not
// local.
bool CProxyCommonInfo::IsLocalProxy(const std::string& tstrHost, bool bResolveProxyHost)
{
    CIPAddr address;
    if (address.setIPAddress(tstrHost.c_str()) != 0) {
        if (CStringUtils::toLower(tstrHost) == "localhost") {
            return true;
        }
        if (!bResolveProxyHost) {
            return false;
        }
        const long status = CSocketSupportBase::getHostIPAddrByName(tstrHost.c_str(), address, false);
        if (status != 0) {
            CAPPLOG_ERROR_RC("CSocketSupport::getHostIPAddrByName", status);
            return false;
        }
    }
    return isLocalAddress(address);
}

bool CProxyCommonInfo::isLocalAddress(const CIPAddr& rAddr)
{
    // Loopback is settled first, which avoids building the interface inspector.
    if (rAddr.IsLoopbackAddress()) {
        return true;
    }
    long status = 0;
    CNetInterface inspector(status, nullptr);
    // When the interfaces cannot be inspected the address counts as not local.
    if (status != 0) {
        CAPPLOG_ERROR_RC("CNetInterface", status);
        return false;
    }
    return inspector.IsValidInterface(rAddr);
}

// A name without an address on port 3128 gives "pxa:3128;". Every entry written ends with ";",
// which the splitting in AddProxyServersToList accepts.
std::string CProxyCommonInfo::GetProxyServerList() const
{
    std::string text;
    for (const CProxyServer& server : m_ProxyServers) {
        if (!server.m_IPAddr.isZero()) {
            URL url;
            const char* pAddress = server.m_IPAddr.getIPAddrStr();
            // The URL class supplies the host form of the address. An address it refuses is left
            // out of the text but stays in the list.
            if (url.setURL(pAddress) != 0) {
                CAPPLOG_DEBUG(DBG_Error, "Invalid proxy host %s", pAddress);
                continue;
            }
            text += url.getHostFragment();
        } else {
            text += server.m_tstrHostName;
        }
        text += ":" + std::to_string(server.m_uiPort) + ";";
    }
    return text;
}

// --- credentials bound to one entry ------------------------------------------

long CProxyCommonInfo::CacheProxyCredentials(PENCRYTPEDDATA pPrincipal, PENCRYTPEDDATA pPassword,
                                             PENCRYTPEDDATA pAuthority)
{
    // Must come before the next line, since it also empties m_ProxyServerOfCreds. It leaves all
    // three slots null, so a credential not given now cannot survive from an earlier call.
    ClearProxyCredentials();
    m_ProxyServerOfCreds = GetCurProxyServer();
    // The two arrays run in parallel: given[i] is copied into the member that cached[i] points to.
    const PENCRYTPEDDATA given[] = {pPrincipal, pPassword, pAuthority};
    PENCRYTPEDDATA* cached[] = {&m_pEncryptedPrincipal, &m_pEncryptedPassword, &m_pEncryptedAuthority};
    for (size_t i = 0; i < 3; ++i) {
        if (given[i] == nullptr || given[i]->pEncryptedData == nullptr || given[i]->cbEncryptedDataLen == 0) {
            continue;
        }
        PENCRYTPEDDATA copy = new (std::nothrow) ENCRYTPEDDATA{given[i]->cbEncryptedDataLen, nullptr};
        if (copy != nullptr) {
            copy->pEncryptedData = new (std::nothrow) uint8_t[given[i]->cbEncryptedDataLen];
        }
        // If only the buffer failed, copy holds a null buffer pointer and deleting the struct is
        // enough; if the struct failed, deleting null does nothing.
        if (copy == nullptr || copy->pEncryptedData == nullptr) {
            delete copy;
            CAPPLOG_ERROR_RC("new", PROXYCOMMON_ERROR_MEMALLOC_FAILED);
            return PROXYCOMMON_ERROR_MEMALLOC_FAILED;
        }
        // The bytes are duplicated, so the caller keeps ownership of what it passed in.
        memcpy(copy->pEncryptedData, given[i]->pEncryptedData, given[i]->cbEncryptedDataLen);
        *cached[i] = copy;
    }
    return 0;
}

// Pointers handed out by GetProxyCredentials are dangling after this call.
void CProxyCommonInfo::ClearProxyCredentials()
{
    m_ProxyServerOfCreds.Clear();
    freeEncrypted(m_pEncryptedPrincipal);
    freeEncrypted(m_pEncryptedPassword);
    freeEncrypted(m_pEncryptedAuthority);
}

bool CProxyCommonInfo::AreCachedCredsForCurProxy() const
{
    // Outside these two states the current entry is not in use, so the credentials are withheld
    // even if the entry matches.
    if (m_proxyState != PCS_TRYING_PROXY && m_proxyState != PCS_CONNECTED_PROXY) {
        return false;
    }
    if (m_pEncryptedPrincipal == nullptr && m_pEncryptedPassword == nullptr && m_pEncryptedAuthority == nullptr) {
        return false;
    }
    // Compares by value and not by position, so the match survives a list that was rebuilt with an
    // equal entry.
    return m_ProxyServerOfCreds == GetCurProxyServer();
}

void CProxyCommonInfo::GetProxyCredentials(PENCRYTPEDDATA& rpPrincipal, PENCRYTPEDDATA& rpPassword,
                                           PENCRYTPEDDATA& rpAuthority) const
{
    // Each pointer may be null, because empty credentials are not cached.
    rpPrincipal = m_pEncryptedPrincipal;
    rpPassword = m_pEncryptedPassword;
    rpAuthority = m_pEncryptedAuthority;
}

// The flag is cleared along with the entries so both agree; m_proxyState is not changed, even if
// the list is now empty.
void CProxyCommonInfo::ClearLocalProxyServers()
{
    ClearLocalOrRemoteProxyServers(true);
    m_bLocalProxyDetermined = false;
}

void CProxyCommonInfo::ClearRemoteProxyServers()
{
    ClearLocalOrRemoteProxyServers(false);
    m_bRemoteProxyDetermined = false;
}

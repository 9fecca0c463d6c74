#pragma once
// A value naming a remote host (a URL, a host name or an address literal)
// with its resolved IPv4 and IPv6 addresses, its port, the address families
// a connection may use and a time limit for name resolution.
//
// Building one may resolve the name at once, synchronously on the calling
// thread: IPv4 through the system resolver, IPv6 (AAAA) through the client
// library's own DNS client with the system resolver as fall-back, and, for
// address literals and single-label names, a reverse lookup that puts the
// full name in place of the host. A non-resolving build only parses:
//
//   long status = 0;
//   CHostLocator crl(status, "http://crl.example/ca.crl", nullptr, nullptr, false, nullptr, AF_ANY, 5000);
//
// A locator belongs to one thread and has no lock. Own-client lookups share
// one DNS_RESOLVER_INSTANCE execution context and one request, made by the
// first lookup and kept for the process (so answers cached by one lookup are
// cheap for the next); one lookup at a time holds them, and a lookup that
// finds them held by another thread, or the context made by someone else,
// uses the system resolver.
#include <list>
#include <string>

#include "Common/DNS/CDNSRequest.h"
#include "Common/Utility/CIPAddr.h"
#include "Common/Utility/CIPAddrList.h"
#include "Common/Utility/URL.h"
#include "StatusCode.h"
#include "errors/HOSTLOCATORErrors.h"

enum DOMAIN_NAME_TYPE {
    DOMAIN_NAME_IPADDR = 0,
    DOMAIN_NAME_FQDN = 1,
    DOMAIN_NAME_FQDN_FROM_LOOKUP = 2
};

class IHostLocatorCB {
public:
    // The DNS servers the own DNS client should ask for this locator;
    // GLOBAL_ERROR_NOT_IMPLEMENTED asks for the default servers.
    virtual long GetDnsServersForNameResolution(CIPAddrList& rDnsServers) = 0;
    virtual ~IHostLocatorCB() = default;
};

class CHostLocator : public IDNSRequestCB {
public:
    CHostLocator();
    // Fails (through rStatus) only for a missing URL, an address argument of
    // the wrong family, a URL that does not parse, or an address literal of
    // a family the locator may not hold. Resolution failures leave the
    // addresses unset; the caller checks them.
    CHostLocator(long& rStatus, const char* pURL, const CIPAddr* pIPv4Addr, const CIPAddr* pIPv6Addr,
                 bool bResolveHostInfo, IHostLocatorCB* pHostLocatorCB, ADDR_FAMILY eSupportedAddressFamily,
                 unsigned long ulDnsTimeLimit);
    CHostLocator(long& rStatus, const URL& rHostURL, const CIPAddr* pIPv4Addr, const CIPAddr* pIPv6Addr,
                 bool bResolveHostInfo, IHostLocatorCB* pHostLocatorCB, ADDR_FAMILY eSupportedAddressFamily,
                 unsigned long ulDnsTimeLimit);
    CHostLocator(const CHostLocator& rOther);
    CHostLocator& operator=(const CHostLocator& rOther);
    ~CHostLocator() override;

    // Equal in what names the host; the callback, the DNS status and the
    // last DNS answer do not count.
    bool operator==(const CHostLocator& rOther) const;
    bool operator!=(const CHostLocator& rOther) const { return !(*this == rOther); }

    void ClearAddr(ADDR_FAMILY eAddressFamily);
    void ClearLocation();
    long SetLocation(const CIPAddr& rAddr, unsigned short uiPort);
    long SetLocation(const std::string& rstrIPAddrOrFQDN, unsigned short uiPort);
    // Resolves the host of the URL (nothing for an address literal); a given
    // callback replaces the stored one first. HOSTLOCATOR_ERROR_DNS_TIME_LIMIT_EXCEEDED
    // when nothing was found and the time limit has passed; the limit never
    // shortens a lookup.
    long ResolveHostname(IHostLocatorCB* pHostLocatorCB);
    unsigned short getPort() const;
    static bool needToResolve(const std::string& strDomainName);

    long GetDnsServers(CIPAddrList& rDnsServers) override;
    void OnDNSRequestComplete(long responseStatus, const std::string& strQueryName,
                              const std::list<DNS_RESPONSE_RECORD*>& rResponseList) override;

    const CIPAddr& getAddr(ADDR_FAMILY eFamily) const
    {
        return eFamily == AF_IPV4 ? m_addrIPv4 : eFamily == AF_IPV6 ? m_addrIPv6 : sm_zeroAddr;
    }
    const std::string& getDomainName() const { return m_hostURL.getHost(); }
    DOMAIN_NAME_TYPE getDomainNameType() const { return m_eDomainNameType; }
    bool isDomainNameIPAddr() const { return m_eDomainNameType == DOMAIN_NAME_IPADDR; }
    bool isInitialDomainNameIPAddr() const { return !needToResolve(m_hostInitialURL.getHost()); }
    const std::string& GetInitialDomainName() const { return m_hostInitialURL.getHost(); }
    const std::string& getPortStr() const { return m_hostURL.getPort(); }
    const URL& getURL() const { return m_hostURL; }
    std::string getURLStr() const { return m_hostURL.getStoredURL(); }
    std::string getOrigURLStr() const { return m_hostOrigURL.getStoredURL(); }
    unsigned long getDNSTimeLimit() const { return m_ulDnsTimeLimit; }
    void SetDNSTimeLimit(unsigned long ulDnsTimeLimit) { m_ulDnsTimeLimit = ulDnsTimeLimit; }
    ADDR_FAMILY GetSupportedIPProtocols() const { return m_eSupportedAddressFamily; }
    static bool CanUseNativeDnsMethod(ADDR_FAMILY eFamily) { return eFamily != AF_NONE; }
    static bool IsIPv4AddressResolvable() { return true; }

    static const CIPAddr sm_zeroAddr;

private:
    long buildHostLocator(const char* pURL, const CIPAddr* pIPv4Addr, const CIPAddr* pIPv6Addr,
                          bool bResolveHostInfo, IHostLocatorCB* pHostLocatorCB, ADDR_FAMILY eSupportedAddressFamily,
                          unsigned long ulDnsTimeLimit);
    long resolveHostName(const std::string& strHostName, bool bGetIPv6Addr, unsigned uiTimeoutIntervalSec,
                         CIPAddr& rIPAddr);
    long resolveHostNameAlt(const std::string& strHostName, bool bGetIPv6Addr, unsigned uiTimeoutIntervalSec,
                            CIPAddr& rIPAddr);
    void reverseLookup();
    void logResolutionResult() const;
    void copyFrom(const CHostLocator& rOther);
    static bool familyAllows(ADDR_FAMILY eAllowed, bool bIPv6);
    static bool isSet(const CIPAddr& rAddr);

    DOMAIN_NAME_TYPE m_eDomainNameType = DOMAIN_NAME_FQDN;
    CIPAddr m_addrIPv4;
    CIPAddr m_addrIPv6;
    URL m_hostURL;
    URL m_hostOrigURL;
    URL m_hostInitialURL;
    long m_DnsResponseStatus = HOSTLOCATOR_ERROR_NOT_INITIALIZED;
    CIPAddr m_DnsResponseIPAddr;
    ADDR_FAMILY m_eSupportedAddressFamily = AF_NONE;
    unsigned long m_ulDnsTimeLimit = 5000;
    IHostLocatorCB* m_pHostLocatorCB = nullptr;
};

// The host locator. Outside a namespace only address literals and
// non-resolving builds are used (the system resolver must not be asked);
// names and reverse lookups run in a child with network and mount
// namespaces of its own, against dnsmasq or the stand-in on 127.0.0.1:53.
#include "Common/DNS/CHostLocator.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "TestSeams.h"
#include "errors/GLOBALErrors.h"
#include "support/CapturedLog.h"
#include "support/DnsStandIn.h"
#include "support/DnsmasqProcess.h"
#include "support/NetNamespace.h"
#include "support/TempDir.h"

using testsupport::DnsStandIn;
using testsupport::DnsStandInScript;

namespace {

// Builds an address from text for use as an expected value or an argument. Text that does not
// parse is reported through the non-fatal EXPECT_EQ, with the text attached, and the caller still
// gets the object back.
CIPAddr addr(const char* text)
{
    long status = 0;
    CIPAddr a(status, text);
    EXPECT_EQ(0, status) << text;
    return a;
}

TEST(CHostLocator, BuildsFromLiteralsAndArguments)
{
    testsupport::CapturedLog log;
    const CIPAddr v4 = addr("192.0.2.1");
    const CIPAddr v6 = addr("2001:db8::7");
    struct Case {
        const char* url;
        const CIPAddr* v4Arg;
        const CIPAddr* v6Arg;
        ADDR_FAMILY family;
        long status;
        const char* ipv4;  // expected, "" for unset
        const char* ipv6;
        unsigned short port;
        const char* logLine;
    } const cases[] = {
        {"https://10.1.2.3/path", nullptr, nullptr, AF_IPV4, 0, "10.1.2.3", "", 443, nullptr},
        {"10.1.2.3", nullptr, nullptr, AF_IPV6, HOSTLOCATOR_ERROR_BAD_PARAMETER, "", "", 0,
         "CHostLocator not configured to support IPv4 addresses"},
        {"https://[2001:db8::5]:8443", nullptr, nullptr, AF_ANY, 0, "", "2001:db8::5", 8443, nullptr},
        {"[2001:db8::5]", nullptr, nullptr, AF_IPV4, HOSTLOCATOR_ERROR_BAD_PARAMETER, "", "", 0,
         "CHostLocator not configured to support IPv6 addresses"},
        // A literal host ignores the address arguments.
        {"10.1.2.3:444", &v4, &v6, AF_ANY, 0, "10.1.2.3", "", 444, nullptr},
        {"gw.example", &v6, nullptr, AF_ANY, HOSTLOCATOR_ERROR_BAD_PARAMETER, "", "", 0, "Invalid IP address family."},
        {"gw.example", nullptr, &v4, AF_ANY, HOSTLOCATOR_ERROR_BAD_PARAMETER, "", "", 0, "Invalid IP address family."},
        {"gw.example", &v4, &v6, AF_IPV4, 0, "192.0.2.1", "", 443,
         "CHostLocator not configured to support IPv6 addresses"},
        {"gw.example", &v4, &v6, AF_ANY, 0, "192.0.2.1", "2001:db8::7", 443, nullptr},
        {"", nullptr, nullptr, AF_ANY, HOSTLOCATOR_ERROR_BAD_PARAMETER, "", "", 0, "Invalid URL."},
        {nullptr, nullptr, nullptr, AF_ANY, HOSTLOCATOR_ERROR_BAD_PARAMETER, "", "", 0, "Invalid URL."},
        {"https://gw.example:99999/", nullptr, nullptr, AF_ANY, URL_ERROR_BAD_URL_PORT, "", "", 0, "Failed to parse URL"},
    };
    for (const Case& c : cases) {
        // Two rows expect the same IPv6 message, so without clearing, the later one would pass on
        // the line the earlier one left behind.
        log.clear();
        // Starting from -1 makes a constructor that never writes the status fail the rows that
        // expect 0.
        long status = -1;
        // The false argument turns resolution off. That is why a name such as gw.example can be
        // built here without any lookup, its addresses coming only from the two arguments.
        const CHostLocator locator(status, c.url, c.v4Arg, c.v6Arg, false, nullptr, c.family, 5000);
        const std::string what = c.url == nullptr ? "(null)" : c.url;
        EXPECT_EQ(c.status, status) << what;
        if (c.logLine != nullptr) {
            EXPECT_TRUE(log.has(c.logLine)) << what;
        }
        if (c.status != 0) {
            continue;
        }
        EXPECT_EQ(c.port, locator.getPort()) << what;
        if (*c.ipv4 != '\0') {
            EXPECT_EQ(addr(c.ipv4), locator.getAddr(AF_IPV4)) << what;
        } else {
            EXPECT_TRUE(locator.getAddr(AF_IPV4).isZero()) << what;
        }
        if (*c.ipv6 != '\0') {
            EXPECT_EQ(addr(c.ipv6), locator.getAddr(AF_IPV6)) << what;
        } else {
            EXPECT_TRUE(locator.getAddr(AF_IPV6).isZero()) << what;
        }
        const bool literal = CIPAddr::IsIPv4Address(locator.getDomainName().c_str()) ||
                             CIPAddr::IsIPv6Address(locator.getDomainName().c_str());
        EXPECT_EQ(literal ? DOMAIN_NAME_IPADDR : DOMAIN_NAME_FQDN, locator.getDomainNameType()) << what;
        // AF_NONE selects no address, even in the row where both an IPv4 and an IPv6 one are set.
        EXPECT_TRUE(locator.getAddr(AF_NONE).isZero());
    }
}

// Answers the locator's request for DNS servers with a fixed list of address texts. The locators
// receive a plain pointer to it, so the tests declare it before them and it is destroyed after
// them.
class CountingServers : public IHostLocatorCB {
public:
    explicit CountingServers(std::vector<std::string> servers) : m_servers(std::move(servers)) {}
    // Appends to the caller's list without clearing it, in the order given to the constructor, and
    // always reports success. The texts are parsed on each call.
    long GetDnsServersForNameResolution(CIPAddrList& rServers) override
    {
        for (const std::string& s : m_servers) {
            rServers.push_back(addr(s.c_str()));
        }
        return 0;
    }

private:
    std::vector<std::string> m_servers;
};

// Builds pairs that differ in one respect at a time. Callback and DNS status must not affect
// equality, while the address family and the time limit must.
TEST(CHostLocator, EqualityIgnoresCallbackAndDnsStatus)
{
    CountingServers servers({"127.0.0.1"});
    long status = 0;
    const CHostLocator a(status, "https://crl.test/ca.crl", nullptr, nullptr, false, nullptr, AF_ANY, 5000);
    ASSERT_EQ(0, status);
    CHostLocator b(status, "https://crl.test/ca.crl", nullptr, nullptr, false, &servers, AF_ANY, 5000);
    ASSERT_EQ(0, status);
    // Called directly, with no lookup behind it, to give b a failed DNS status that a never had.
    // The two must still compare equal, and so must a copy of b.
    b.OnDNSRequestComplete(DNSREQUEST_ERROR_TIMEOUT, "crl.test", {});
    EXPECT_TRUE(a == b);
    const CHostLocator copy(b);
    EXPECT_TRUE(copy == a);
    CHostLocator assigned;
    assigned = a;
    EXPECT_TRUE(assigned == a);
    const CHostLocator v4Only(status, "https://crl.test/ca.crl", nullptr, nullptr, false, nullptr, AF_IPV4, 5000);
    EXPECT_FALSE(v4Only == a);
    const CHostLocator otherLimit(status, "https://crl.test/ca.crl", nullptr, nullptr, false, nullptr, AF_ANY, 6000);
    EXPECT_FALSE(otherLimit == a);

    // From a URL value: rendered with the https scheme, port 443 added.
    const URL url(status, "http://crl.test/ca.crl");
    ASSERT_EQ(0, status);
    const CHostLocator fromUrl(status, url, nullptr, nullptr, false, nullptr, AF_ANY, 5000);
    ASSERT_EQ(0, status);
    EXPECT_EQ("https://crl.test:443/ca.crl", fromUrl.getURLStr());
    EXPECT_EQ(443, fromUrl.getPort());

    CIPAddrList list;
    list.push_back(addr("10.0.0.1"));
    // The copy comes from a, which was built with a null callback, so asking for servers fails and
    // leaves the list empty. The same list then goes to b, whose callback adds its single server.
    CHostLocator withoutCallback(a);
    EXPECT_EQ(GLOBAL_ERROR_NOT_IMPLEMENTED, withoutCallback.GetDnsServers(list));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(0, b.GetDnsServers(list));
    EXPECT_EQ(1u, list.size());
}

TEST(CHostLocator, SetLocationByAddressOrLiteralText)
{
    testsupport::CapturedLog log;
    long status = 0;
    CHostLocator v4Only(status, "https://gw.example/", nullptr, nullptr, false, nullptr, AF_IPV4, 5000);
    ASSERT_EQ(0, status);
    // A refused address does not leave the old location in place: the earlier gw.example is gone
    // afterwards and no IPv6 address is set.
    EXPECT_EQ(HOSTLOCATOR_ERROR_BAD_PARAMETER, v4Only.SetLocation(addr("2001:db8::9"), 8443));
    EXPECT_TRUE(log.has("CHostLocator not configured to support IPv6 addresses"));
    EXPECT_TRUE(v4Only.getDomainName().empty());
    EXPECT_TRUE(v4Only.getAddr(AF_IPV6).isZero());

    // This one locator is moved several times, so each step also checks that nothing of the
    // previous location survives. The ASSERTs stop the test when a move fails, since the checks
    // after them would then read stale values.
    CHostLocator any(status, "https://gw.example/", nullptr, nullptr, false, nullptr, AF_ANY, 5000);
    ASSERT_EQ(0, any.SetLocation(addr("2001:db8::9"), 8443));
    EXPECT_EQ(addr("2001:db8::9"), any.getAddr(AF_IPV6));
    EXPECT_EQ(8443, any.getPort());
    EXPECT_TRUE(any.isDomainNameIPAddr());
    EXPECT_TRUE(any.isInitialDomainNameIPAddr());
    // A literal in text: the given port replaces the one the text carried.
    ASSERT_EQ(0, any.SetLocation(std::string("https://10.1.1.1:444/x"), 80));
    EXPECT_EQ(addr("10.1.1.1"), any.getAddr(AF_IPV4));
    EXPECT_TRUE(any.getAddr(AF_IPV6).isZero());
    EXPECT_EQ(80, any.getPort());
    // The text is still validated as a whole: port 0 in it is an error even though the port
    // argument, 80, would have replaced it.
    EXPECT_NE(0, any.SetLocation(std::string("https://gw.example:0/"), 80));
}

// Names its servers only when released, holding the lookup that asks.
class BlockingServers : public CountingServers {
public:
    using CountingServers::CountingServers;
    // Marks itself as asked, wakes waitUntilAsked and then sleeps until release. The wait gives up
    // the mutex, which is what lets the other two methods run meanwhile. A release that came first
    // is remembered in the flag, so the call then returns without blocking.
    long GetDnsServersForNameResolution(CIPAddrList& rServers) override
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_asked = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_released; });
        return CountingServers::GetDnsServersForNameResolution(rServers);
    }
    // Returns once a lookup is inside the callback, or at once if that has already happened,
    // because the flag is tested before waiting.
    void waitUntilAsked()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [&] { return m_asked; });
    }
    // The flag is never reset, so every later request passes straight through. A thread blocked in
    // the callback must be released before it is joined, or the join never returns.
    void release()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_released = true;
        m_changed.notify_all();
    }

private:
    // Guards both flags. One condition variable serves both waits, hence notify_all together with
    // a predicate on each side.
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_asked = false;
    bool m_released = false;
};

// The pieces of a namespace case: the loopback servers it starts and what
// it asks the locator, reported back as text ("" when all held).
class CHostLocatorNamespaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An empty text means that namespaces can be used. Skipping in SetUp keeps the test body
        // from running at all.
        const std::string why = testsupport::netNamespaceUnavailable();
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
    }

    std::string run(const std::string& hosts, const std::function<std::string()>& body)
    {
        return testsupport::runInNetNamespace(dir.path(), {hosts, "nameserver 127.0.0.1\n"}, [&] {
            // The system's name server port, as on a real machine.
            unsetenv("QUILLON_TEST_DNS_PORT");
            setenv("QUILLON_TEST_TIMEOUT_SCALE", "0.1", 1);
            TestSeams::Reload();
            return body();
        });
    }

    // Shared by run and by the dnsmasq test. The fixture is built anew for each test, so each one
    // has its own directory.
    TempDir dir;
};

// Needs a stream called errors in scope. A failed condition adds its line and source text and the
// body carries on, so one run reports every mismatch. The condition is evaluated exactly once,
// which matters because several of them perform a lookup.
#define NS_CHECK(cond)                                                            \
    do {                                                                          \
        if (!(cond)) {                                                            \
            errors << __LINE__ << ": " #cond "\n";                               \
        }                                                                         \
    } while (0)

TEST_F(CHostLocatorNamespaceTest, ResolvesBothFamiliesThroughDnsmasqOnPort53)
{
    // Tested before run is entered, so that the skip is recorded by the test itself and not inside
    // the child.
    if (!testsupport::DnsmasqProcess::available()) {
        GTEST_SKIP() << "dnsmasq (package dnsmasq-base) is not installed";
    }
    const std::string hosts = "127.0.0.1 localhost\n10.0.0.1 www.test www\n";
    const std::string result = run(hosts, [&] {
        std::ostringstream errors;
        testsupport::DnsmasqProcess dnsmasq;
        if (!dnsmasq.start(dir.path(), "127.0.0.1", 53, {"host-record=gw.test,10.0.0.2,2001:db8::2"})) {
            return std::string("dnsmasq did not start on port 53");
        }
        testsupport::CapturedLog log;
        CountingServers servers({"127.0.0.1"});
        long status = -1;
        CHostLocator gw(status, "https://gw.test/", nullptr, nullptr, true, &servers, AF_ANY, 5000);
        NS_CHECK(status == 0);
        // Within the limit: both families, success.
        NS_CHECK(gw.ResolveHostname(nullptr) == 0);
        NS_CHECK(gw.getAddr(AF_IPV4) == addr("10.0.0.2"));
        NS_CHECK(gw.getAddr(AF_IPV6) == addr("2001:db8::2"));
        NS_CHECK(gw.getDomainNameType() == DOMAIN_NAME_FQDN);
        NS_CHECK(log.has("Host gw.test has been resolved to IP addresses"));
        // One query for each family is the minimum; the count is left open upwards because further
        // queries for the name do no harm here.
        NS_CHECK(dnsmasq.queries("gw.test") >= 2);

        // A single-label name: resolved, then named by its reverse lookup.
        CHostLocator shortName(status, "https://www:8443/", nullptr, nullptr, true, &servers, AF_IPV4, 5000);
        NS_CHECK(status == 0);
        NS_CHECK(shortName.getAddr(AF_IPV4) == addr("10.0.0.1"));
        NS_CHECK(shortName.getDomainNameType() == DOMAIN_NAME_FQDN_FROM_LOOKUP);
        NS_CHECK(shortName.getDomainName() == "www.test");
        NS_CHECK(shortName.getOrigURLStr() == "https://www:8443/");
        NS_CHECK(log.has("FQDN: www.test"));

        // A literal built with resolution on is named by its reverse lookup.
        const CHostLocator literal(status, "10.0.0.1", nullptr, nullptr, true, nullptr, AF_ANY, 5000);
        NS_CHECK(status == 0);
        NS_CHECK(literal.getDomainNameType() == DOMAIN_NAME_FQDN_FROM_LOOKUP);
        NS_CHECK(literal.getDomainName() == "www.test");
        return errors.str();
    });
    EXPECT_EQ("", result);
}

TEST_F(CHostLocatorNamespaceTest, AaaaWaitFollowsTheIPv4TimeAndTimeoutIsFinal)
{
    const std::string result = run("127.0.0.1 localhost\n", [&] {
        std::ostringstream errors;
        DnsStandIn server;
        if (!server.start("127.0.0.1", 53)) {
            return std::string("stand-in did not start on port 53");
        }
        // Record type 1 is the IPv4 query and 28 the IPv6 one. The A answer is held back for 1200
        // ms and the AAAA query gets no answer, so the IPv6 lookup can end only by timing out.
        DnsStandInScript slowA;
        slowA.records = {{1, 300, testsupport::dnsAddressBytes("10.0.0.3"), ""}};
        slowA.delayMs = 1200;
        server.setScript("slow.test", 1, slowA);
        DnsStandInScript quiet;
        quiet.act = DnsStandInScript::Silent;
        server.setScript("slow.test", 28, quiet);
        testsupport::CapturedLog log;
        CountingServers servers({"127.0.0.1"});
        long status = -1;
        // Resolution is off in the constructor, so the ResolveHostname call below makes the first
        // lookup. The limit of 60000 ms is far above the delays here, which keeps it from deciding
        // the result.
        CHostLocator slow(status, "https://slow.test/", nullptr, nullptr, false, &servers, AF_ANY, 60000);
        NS_CHECK(status == 0);
        NS_CHECK(slow.ResolveHostname(nullptr) == 0);  // IPv4 found: the IPv6 failure is no failure
        NS_CHECK(slow.getAddr(AF_IPV4) == addr("10.0.0.3"));
        NS_CHECK(slow.getAddr(AF_IPV6).isZero());
        NS_CHECK(log.has("(timeout interval = 3 sec)"));
        // The own client's timeout is final: the system resolver is not asked.
        NS_CHECK(server.datagrams("slow.test", 28) == 1);
        return errors.str();
    });
    EXPECT_EQ("", result);
}

TEST_F(CHostLocatorNamespaceTest, FallbacksAndTimeLimit)
{
    const std::string result = run("127.0.0.1 localhost\n", [&] {
        std::ostringstream errors;
        // 127.0.0.1 is the system resolver's server, 127.0.0.2 the one the
        // locator's callback names for the own client.
        DnsStandIn native, own;
        if (!native.start("127.0.0.1", 53) || !own.start("127.0.0.2", 53)) {
            return std::string("stand-ins did not start on port 53");
        }
        // Response code 3 is NXDOMAIN. Set without a name, the script is the default for both
        // servers, and the named scripts below override it on the native side only.
        DnsStandInScript nx;
        nx.rcode = 3;
        own.setScript(nx);
        native.setScript(nx);
        DnsStandInScript v6;
        v6.records = {{28, 300, testsupport::dnsAddressBytes("2001:db8::4"), ""}};
        native.setScript("six.test", 28, v6);
        // A copy of the NXDOMAIN script with a 1200 ms delay, chosen to overrun the 1000 ms limit
        // given to the late.test locator.
        DnsStandInScript slowNx = nx;
        slowNx.delayMs = 1200;
        native.setScript("late.test", 1, slowNx);
        testsupport::CapturedLog log;
        CountingServers servers({"127.0.0.2"});
        long status = -1;

        // NXDOMAIN from the own client: the system resolver is asked.
        CHostLocator six(status, "six.test", nullptr, nullptr, false, &servers, AF_IPV6, 5000);
        NS_CHECK(six.ResolveHostname(nullptr) == 0);
        NS_CHECK(six.getAddr(AF_IPV6) == addr("2001:db8::4"));
        // Exactly one datagram shows that the own client was tried first, and its count is the
        // baseline for the busy case below.
        NS_CHECK(own.datagrams("six.test", 28) == 1);
        NS_CHECK(log.has("[AAAA] query of six.test was resolved using the native resolver after failing via the "
                         "alternate resolver."));

        // While a lookup on another thread holds the own client, the
        // system resolver answers at once.
        {
            BlockingServers blocking({"127.0.0.2"});
            std::thread holder([&] {
                long holderStatus = 0;
                CHostLocator first(holderStatus, "held.test", nullptr, nullptr, false, &blocking, AF_IPV6, 5000);
                first.ResolveHostname(nullptr);
            });
            // Without this wait the second lookup could start before the holder thread has the own
            // client, and the busy path would not be reached.
            blocking.waitUntilAsked();
            CHostLocator busy(status, "six.test", nullptr, nullptr, false, &servers, AF_IPV6, 5000);
            NS_CHECK(busy.ResolveHostname(nullptr) == 0);
            // The count covers the whole test, so it still being 1 means that this lookup sent
            // nothing to the own client's server.
            NS_CHECK(own.datagrams("six.test", 28) == 1);
            NS_CHECK(busy.getAddr(AF_IPV6) == addr("2001:db8::4"));
            NS_CHECK(log.has("The own DNS client is busy with another lookup"));
            // Release has to precede join, because the holder thread is waiting inside the
            // callback. Joining before the block ends also keeps blocking alive for as long as
            // that thread uses it.
            blocking.release();
            holder.join();
        }

        // Failing fast: the last lookup's own code.
        CHostLocator fast(status, "gone.test", nullptr, nullptr, false, &servers, AF_ANY, 5000);
        const long fastStatus = fast.ResolveHostname(nullptr);
        NS_CHECK(fastStatus != 0 && fastStatus != HOSTLOCATOR_ERROR_DNS_TIME_LIMIT_EXCEEDED);
        // Failing after the limit: the limit's code.
        CHostLocator late(status, "late.test", nullptr, nullptr, false, &servers, AF_ANY, 1000);
        NS_CHECK(late.ResolveHostname(nullptr) == HOSTLOCATOR_ERROR_DNS_TIME_LIMIT_EXCEEDED);
        NS_CHECK(log.has("Failed to resolve host late.test after more than 1000 ms"));
        return errors.str();
    });
    EXPECT_EQ("", result);
}

TEST_F(CHostLocatorNamespaceTest, LookupsShareTheCacheWhichStillExpires)
{
    const std::string result = run("127.0.0.1 localhost\n", [&] {
        std::ostringstream errors;
        DnsStandIn server;
        if (!server.start("127.0.0.1", 53)) {
            return std::string("stand-in did not start on port 53");
        }
        // The second number in a record is its TTL in seconds: 2 here, and 0 for the script below.
        DnsStandInScript brief;
        brief.records = {{28, 2, testsupport::dnsAddressBytes("2001:db8::b"), ""}};
        server.setScript("brief.test", 28, brief);
        DnsStandInScript zero;
        // This address ends in zero but is not the all-zero one, so it stays distinct from the
        // empty CIPAddr that lookup returns on failure.
        zero.records = {{28, 0, testsupport::dnsAddressBytes("2001:db8::0"), ""}};
        server.setScript("zero.test", 28, zero);
        CountingServers servers({"127.0.0.1"});
        // Each call builds a fresh locator that resolves in its constructor and is then destroyed,
        // so an answer that carries over to the next call must be held outside the locator. A
        // failed build gives an empty address, which matches none of the expected ones.
        const auto lookup = [&](const char* name) {
            long status = -1;
            const CHostLocator locator(status, name, nullptr, nullptr, true, &servers, AF_IPV6, 5000);
            return status == 0 ? locator.getAddr(AF_IPV6) : CIPAddr();
        };
        // The second locator is answered from what the first one cached.
        NS_CHECK(lookup("brief.test") == addr("2001:db8::b"));
        NS_CHECK(lookup("brief.test") == addr("2001:db8::b"));
        // Two lookups but one datagram. This relies on the second lookup starting within two
        // seconds of the first answer.
        NS_CHECK(server.datagrams("brief.test", 28) == 1);
        // TTL 0: asked every time.
        NS_CHECK(lookup("zero.test") == addr("2001:db8::0"));
        NS_CHECK(lookup("zero.test") == addr("2001:db8::0"));
        NS_CHECK(server.datagrams("zero.test", 28) == 2);
        // After its two seconds the answer is asked for again.
        std::this_thread::sleep_for(std::chrono::milliseconds(2100));
        NS_CHECK(lookup("brief.test") == addr("2001:db8::b"));
        NS_CHECK(server.datagrams("brief.test", 28) == 2);
        return errors.str();
    });
    EXPECT_EQ("", result);
}

}  // namespace

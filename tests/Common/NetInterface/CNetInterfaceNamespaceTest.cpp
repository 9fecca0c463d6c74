// The Linux enumeration over real interfaces: a child process in a network
// namespace of its own (loopback up, a veth pair, a veth whose peer is down,
// a tun held open with a peer address), NetworkManager's stand-in on a
// private bus and a seam resolver file. Nothing is made in the host's
// namespace. Needs root; skipped with the reason otherwise.
#include "Common/NetInterface/CNetInterface.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "TestSeams.h"
#include "support/AddressTexts.h"
#include "support/PrivateSystemBus.h"
#include "support/TempDir.h"

namespace {

using testsupport::addr;
using testsupport::addressText;
using testsupport::texts;

// Why the namespace cases cannot run here, or "".
std::string namespaceRefusal()
{
    if (geteuid() != 0) {
        return "needs root for a network namespace";
    }
    if (access("/usr/sbin/ip", X_OK) != 0 && access("/sbin/ip", X_OK) != 0 && access("/bin/ip", X_OK) != 0) {
        return "ip (package iproute2) is not installed";
    }
    if (access("/dev/net/tun", R_OK | W_OK) != 0) {
        return "no /dev/net/tun";
    }
    // unshare moves its caller into the new namespace, so the trial is made in a child and the
    // test process stays where it is. The child leaves through _exit, which skips the exit
    // handlers and stdio buffers copied from the parent.
    const pid_t pid = fork();
    if (pid == 0) {
        _exit(unshare(CLONE_NEWNET) == 0 ? 0 : 1);
    }
    int status = 0;
    // A failed fork is tested first, because waitpid with -1 would wait for any other child.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return "unshare(CLONE_NEWNET) is refused here";
    }
    std::string why;
    if (!testsupport::NetworkManagerMock::Available(why)) {
        return why;
    }
    return "";
}

bool run(const std::string& rCommand)
{
    return std::system((rCommand + " >/dev/null 2>&1").c_str()) == 0;
}

std::string recordText(const CNetInterfaceBase::CInterfaceInfo& r)
{
    const unsigned long index = r.ipAddr.isIPv6Addr() ? r.Ipv6IfIndex : r.Ipv4IfIndex;
    return std::string(r.AdapterName) + " " + addressText(r.ipAddr) + "/" + std::to_string(r.AddrPrefixLength) +
           (index == if_nametoindex(r.AdapterName) ? "" : " wrong index") +
           ((r.ipAddr.isIPv6Addr() ? r.Ipv4IfIndex : r.Ipv6IfIndex) == 0 ? "" : " other index set");
}

std::set<std::string> recordTexts(const std::vector<CNetInterfaceBase::CInterfaceInfo>& rRecords)
{
    // Being a set, it hides the order of the records and any repeated one from the comparison.
    std::set<std::string> out;
    for (const auto& r : rRecords) {
        out.insert(recordText(r));
    }
    return out;
}

// Notes a failed condition and goes on, so one run reports every failed check. It needs a stream
// named failures in scope, which runInNamespace prints just before it ends.
#define NS_CHECK(cond)                                           \
    do {                                                         \
        if (!(cond)) {                                           \
            failures << __LINE__ << ": " << #cond << "\n";       \
        }                                                        \
    } while (0)

// Ends the process on every path: status 2 when the setup fails, 1 when a check failed, 0
// otherwise.
void runInNamespace(const std::string& rDir)
{
    std::ostringstream failures;
    if (unshare(CLONE_NEWNET) != 0) {
        std::cerr << "unshare failed\n";
        std::exit(2);
    }
    // addrgenmode none is set before the links go up, so that the kernel adds no link-local
    // addresses to them. nodad makes fd00:9::1 usable at once instead of tentative. qv3 is left
    // down, so qv2 has an address but no carrier.
    const bool made =
        run("ip link set lo up") && run("ip link add qv0 type veth peer name qv1") &&
        run("ip link add qv2 type veth peer name qv3") && run("ip link set qv0 addrgenmode none") &&
        run("ip link set qv1 addrgenmode none") && run("ip link set qv2 addrgenmode none") &&
        run("ip link set qv0 address 52:54:00:12:34:56") && run("ip addr add 10.9.0.1/24 dev qv0") &&
        run("ip addr add 10.9.1.1/16 dev qv0") && run("ip -6 addr add fd00:9::1/64 dev qv0 nodad") &&
        run("ip addr add 10.9.0.2/24 dev qv1") && run("ip addr add 10.9.2.1/24 dev qv2") &&
        run("ip link set qv0 up") && run("ip link set qv1 up") && run("ip link set qv2 up");
    // A tun is running while a process holds it open.
    const int tun = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(request.ifr_name, "qtun0", IFNAMSIZ - 1);
    const bool tunMade = tun >= 0 && ioctl(tun, TUNSETIFF, &request) == 0 &&
                         run("ip link set qtun0 addrgenmode none") &&
                         run("ip addr add 10.8.0.1 peer 10.8.0.2 dev qtun0") && run("ip link set qtun0 up");
    // Routes can be added only once qv0 is up and has its addresses. fd00:9::fd serves just
    // fd00:8::/64, so the gateway query later has to pick the default route's fd00:9::fe over it.
    const bool routed = run("ip route add default via 10.9.0.254 dev qv0") &&
                        run("ip -6 route add fd00:8::/64 via fd00:9::fd dev qv0") &&
                        run("ip -6 route add default via fd00:9::fe dev qv0");
    if (!made || !tunMade || !routed) {
        std::cerr << "could not make the interfaces\n";
        std::exit(2);
    }

    // Interfaces NetworkManager does not know get the resolver file's servers.
    setenv("QUILLON_TEST_ETC_ROOT", (rDir + "/etc").c_str(), 1);
    TestSeams::Reload();
    std::string why;
    testsupport::NetworkManagerMock mock;
    if (!mock.Start(why)) {
        std::cerr << why << "\n";
        std::exit(2);
    }
    // Of the interfaces made above, the mock knows only qv0. 0x0101A8C0 lies in memory as C0 A8 01
    // 01 on a little-endian machine, which is 192.168.1.1.
    mock.AddIpConfig(mock.AddEthernetDevice("d0", "qv0"), false, g_variant_new_parsed("@au [0x0101A8C0]"),
                     g_variant_new_parsed("['nm.example']"));

    // Carrier follows the veth peer within the kernel's link-watch delay.
    long rc = 0;
    CNetInterface ni(rc, nullptr);
    std::vector<CNetInterfaceBase::CInterfaceInfo> records;
    const std::set<std::string> expected{
        "lo 127.0.0.1/8", "lo ::1/128",          "qv0 10.9.0.1/24", "qv0 10.9.1.1/16",
        "qv0 fd00:9::1/64", "qv1 10.9.0.2/24", "qtun0 10.8.0.1/32",
    };
    // Enumerates until the records match, up to 2000 rounds with 10 ms between them, so it takes
    // at least 20 seconds to give up. The last enumeration stays in records, which the loop after
    // the first call reads.
    const auto settle = [&](const std::set<std::string>& rWanted, bool bDns, bool bIgnoreLoopback) {
        for (int i = 0; i < 2000; ++i) {
            ni.EnumerateInterfaces(records, bDns, bIgnoreLoopback, true);
            if (recordTexts(records) == rWanted) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        for (const std::string& r : recordTexts(records)) {
            failures << "  listed: " << r << "\n";
        }
        return false;
    };
    NS_CHECK(settle(expected, true, false));
    for (const auto& r : records) {
        const std::string name = r.AdapterName;
        NS_CHECK(r.isActive);
        if (name == "qv0") {
            NS_CHECK(r.tstrMacAddress == "52-54-00-12-34-56");
            NS_CHECK(r.isPhysicalInterface && !r.isPPP);
            NS_CHECK(texts(r.dnsServerList) == std::vector<std::string>{"192.168.1.1"});
            NS_CHECK(r.dnsSuffix == "nm.example");
        } else if (name == "qtun0") {
            NS_CHECK(r.isPPP && !r.isPhysicalInterface);
            NS_CHECK(r.tstrMacAddress == "00-00-00-00-00-00");
        } else {
            // This branch takes lo and qv1, which the mock does not know. The extra parentheses
            // keep the macro from splitting its argument at the comma inside the braces.
            NS_CHECK(texts(r.dnsServerList) == (std::vector<std::string>{"10.0.0.53", "fd00::53"}));
            NS_CHECK(r.dnsSuffix == "file.example");
            NS_CHECK(!r.isPhysicalInterface || name == "qv1");
        }
    }

    std::vector<CNetInterface::PPP_INTERFACE_INFO> ppp;
    NS_CHECK(ni.enumeratePPPInterfaces(ppp) == 0);
    NS_CHECK(ppp.size() == 1 && addressText(ppp[0].ipAddr) == "10.8.0.1" &&
             addressText(ppp[0].remoteIpAddr) == "10.8.0.2");

    CIPAddr gateway;
    NS_CHECK(ni.GetGatewayAddress(addr("10.9.1.1"), gateway) == 0 && addressText(gateway) == "10.9.0.254");
    NS_CHECK(ni.GetGatewayAddress(addr("fd00:9::1"), gateway) == 0 && addressText(gateway) == "fd00:9::fe");
    // All the routes with a gateway go through qv0. For an address on qv1 the query still succeeds
    // and gives 0.0.0.0.
    NS_CHECK(ni.GetGatewayAddress(addr("10.9.0.2"), gateway) == 0 && addressText(gateway) == "0.0.0.0");

    std::string name;
    NS_CHECK(ni.GetAssociatedInterfaceName(0ul, name) == NETINTERFACE_ERROR_INTERFACE_NOT_AVAILABLE);
    NS_CHECK(ni.GetAssociatedInterfaceName(static_cast<unsigned long>(if_nametoindex("qtun0")), name) == 0 &&
             name == "qtun0");
    unsigned int loIndex = 0;
    NS_CHECK(ni.GetLoopbackInfo(loIndex, name) == 0 && name == "lo" && loIndex == if_nametoindex("lo"));

    // Cached mode keeps the first enumeration (loopback included) until cleared.
    CNetInterface cached(rc, nullptr);
    cached.UseCachedAdapterAddresses();
    std::vector<CNetInterfaceBase::CInterfaceInfo> first;
    std::vector<CNetInterfaceBase::CInterfaceInfo> later;
    NS_CHECK(cached.EnumerateInterfaces(first, false, true, true) == 0 && recordTexts(first).size() == 5);
    NS_CHECK(run("ip addr add 10.9.3.1/24 dev qv0"));
    NS_CHECK(cached.EnumerateInterfaces(later, false, false, true) == 0 && recordTexts(later) == expected);
    cached.ClearCachedAdapterAddresses();
    NS_CHECK(cached.EnumerateInterfaces(later, false, true, true) == 0 && recordTexts(later).count("qv0 10.9.3.1/24") == 1);
    // Removed again because the sets awaited below do not list it.
    NS_CHECK(run("ip addr del 10.9.3.1/24 dev qv0"));

    // Down on one end: that end is gone, and its peer has lost its carrier.
    NS_CHECK(ni.DisableInterface("qv1") == 0);
    NS_CHECK(settle({"qtun0 10.8.0.1/32"}, false, true));
    NS_CHECK(ni.EnableInterface("qv1") == 0);
    // qv0 stayed administratively up and lost only its carrier, so it kept fd00:9::1; Linux by
    // default drops a link's IPv6 addresses when the link itself is set down. qv1, the end that
    // went down, has only an IPv4 address, which survives.
    NS_CHECK(settle({"qv0 10.9.0.1/24", "qv0 10.9.1.1/16", "qv0 fd00:9::1/64", "qv1 10.9.0.2/24", "qtun0 10.8.0.1/32"},
                    false, true));
    NS_CHECK(ni.DisableInterface("nosuch0") == NETINTERFACE_ERROR_UNEXPECTED);

    // std::exit runs no destructors of local objects, so the mock and the bus are stopped by hand.
    mock.Stop();
    testsupport::PrivateSystemBus::Stop();
    close(tun);
    const std::string report = failures.str();
    if (!report.empty()) {
        std::cerr << report;
        std::exit(1);
    }
    std::exit(0);
}

TEST(CNetInterfaceNamespace, EnumeratesTheConfiguredInterfacesWithTheirDnsAndRoutes)
{
    const std::string why = namespaceRefusal();
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    TempDir dir;
    dir.write("etc/resolv.conf", "search file.example\nnameserver 10.0.0.53\nnameserver fd00::53\n");
    // In this style the child runs the test program anew up to the EXPECT_EXIT, so the refusal
    // check and the temporary directory are repeated there and the child reads the resolver file
    // it wrote itself.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(runInNamespace(dir.path()), ::testing::ExitedWithCode(0), "");
}

}  // namespace

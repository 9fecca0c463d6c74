// The resolver file read by the resolver's rules, and each interface's DNS
// configuration: NetworkManager's stand-in first, else the seam resolver file.
#include "Common/NetInterface/ResolvConf.h"

#include <arpa/inet.h>
#include <resolv.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "Common/NetInterface/CNetInterface.h"
#include "TestSeams.h"
#include "support/AddressTexts.h"
#include "support/PrivateSystemBus.h"
#include "support/TempDir.h"

namespace {

using testsupport::addr;
using testsupport::canonical;
using testsupport::texts;

// Gives the part of the host name after its first dot: "pc.lab.example" gives "lab.example", and a
// name without a dot gives an empty string. The buffer is zeroed and one byte is held back, so a
// name that fills it is still terminated.
std::string hostDomain()
{
    char host[HOST_NAME_MAX + 1] = {};
    gethostname(host, sizeof(host) - 1);
    const char* dot = std::strchr(host, '.');
    return dot != nullptr ? dot + 1 : "";
}

// One resolver file and what reading it must give. Both tests below use the contents; the expected
// values serve the first, while the second takes its own from the C library.
struct FileCase {
    const char* what;
    const char* content;
    std::vector<std::string> servers;
    const char* domain;  // null: the host name's domain
};

const FileCase kFiles[] = {
    {"address forms and the three-server limit",
     "# comment\nsearch  a.example b.example\nnameserver 127.1\nnameserver fe80::1%lo junk\nnameserver bad\n"
     "nameserver 0x7f.0.0.2\nnameserver 10.0.0.4\n",
     {"127.0.0.1", "fe80::1", "127.0.0.2"}, "a.example"},
    {"no server: the local host", "domain x.example y\n", {"127.0.0.1"}, "x.example"},
    {"the last domain or search line wins", "nameserver 1.2.3.4\ndomain d.example\nsearch s.example\n", {"1.2.3.4"},
     "s.example"},
    {"keywords only at the start and before a blank",
     ";nameserver 9.9.9.1\n nameserver 9.9.9.2\nnameservers 9.9.9.3\nnameserver\t9.9.9.4\nnameserver\n"
     "domain\nsearch \t\nnameserver 1.1.1.1 extra words\r\n",
     {"9.9.9.4", "1.1.1.1"}, nullptr},
    {"control characters and a missing end of line", "nameserver 10.0.0.\x01\nnameserver \x7f\nnameserver 10.1.1.1",
     {"10.1.1.1"}, nullptr},
    {"empty file", "", {"127.0.0.1"}, nullptr},
};

// Reads each file from memory and compares servers, in order, and domain with the table.
TEST(ResolvConf, ReadsByTheResolverRules)
{
    for (const FileCase& c : kFiles) {
        SCOPED_TRACE(c.what);
        std::istringstream in(c.content);
        std::vector<CIPAddr> servers;
        // The old text must be gone afterwards even when the file names no domain, in which case
        // the host name's domain takes its place.
        std::string domain = "stale";
        ResolvConf::Read(in, servers, domain);
        EXPECT_EQ(canonical(c.servers), texts(servers));
        EXPECT_EQ(c.domain != nullptr ? std::string(c.domain) : hostDomain(), domain);
    }
}

// The C library's resolver reads only /etc/resolv.conf: in a mount namespace
// of a child, each file is bound over it and res_init's view compared.
TEST(ResolvConf, MatchesTheCLibraryResolver)
{
    // Creating a mount namespace and binding files needs privileges, so other users skip the test.
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root for a mount namespace";
    }
    if (access("/etc/resolv.conf", F_OK) != 0) {
        GTEST_SKIP() << "no /etc/resolv.conf to bind over";
    }
    TempDir dir;
    // In this style the child runs the test binary afresh up to the statement below, instead of
    // going on from a fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child leaves with 0 when all files agree, 1 on a difference and 2 when a mount step
    // fails; only 0 passes. Making the mounts private first keeps the binds from spreading to the
    // parent's namespace.
    EXPECT_EXIT(
        {
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                std::cerr << "mount namespace refused: " << std::strerror(errno) << "\n";
                std::exit(2);
            }
            // The environment's domain override is not read from the file.
            unsetenv("LOCALDOMAIN");
            int mismatches = 0;
            for (const FileCase& c : kFiles) {
                // The same path is rewritten for each case and then bound over the system's file,
                // which itself is not changed.
                const std::string file = dir.write("resolv.conf", c.content);
                if (mount(file.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
                    std::exit(2);
                }
                std::vector<std::string> expected;
                std::string expectedDomain;
                // If res_init fails, the expected list stays empty. Each case yields at least one
                // server from Read, so that failure is counted as a difference and does not pass
                // unnoticed.
                if (res_init() == 0) {
                    for (int i = 0; i < _res.nscount; ++i) {
                        char text[INET6_ADDRSTRLEN] = {};
                        // The C library keeps IPv4 servers in nsaddr_list. For an IPv6 server that
                        // slot has no AF_INET family, and the address is reached through the
                        // extension's pointer at the same index.
                        if (_res.nsaddr_list[i].sin_family == AF_INET) {
                            inet_ntop(AF_INET, &_res.nsaddr_list[i].sin_addr, text, sizeof(text));
                        } else if (_res._u._ext.nsaddrs[i] != nullptr) {
                            inet_ntop(AF_INET6, &_res._u._ext.nsaddrs[i]->sin6_addr, text, sizeof(text));
                        }
                        expected.push_back(text);
                    }
                    // Without a domain in the file the library derives this from the host name, so
                    // the comparison also covers that fallback.
                    expectedDomain = _res.defdname;
                }
                std::istringstream in(c.content);
                std::vector<CIPAddr> servers;
                std::string domain;
                ResolvConf::Read(in, servers, domain);
                if (texts(servers) != expected || domain != expectedDomain) {
                    std::cerr << c.what << ": differs from res_init\n";
                    // The loop goes on after a difference, so one run names each file that
                    // disagrees.
                    ++mismatches;
                }
                // Takes the bind away again, so that binds do not pile up over the file from case
                // to case.
                umount("/etc/resolv.conf");
            }
            std::exit(mismatches == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Leaves clear marks on a configuration: it notes the interface name, drops the last server and
// empties the domain. The status it returns can be set by the test.
class NoDomainSanitizer : public IDNSConfigSanitizer {
public:
    long SanitizeInterfaceGlobalDNSConfig(const std::string& rName, std::vector<CIPAddr>& rServers,
                                          std::string& rDomain) override
    {
        seen = rName;
        // Needs at least one server in the list; the fixture's resolver file supplies two.
        rServers.pop_back();
        rDomain.clear();
        return status;
    }
    std::string seen;
    long status = 0;
};

class InterfaceDnsTest : public ::testing::Test {
protected:
    // Prepares three situations: eth0 with a server and a domain from NetworkManager, eth3 managed
    // but with empty lists for both families, and any other name, such as eth9, unknown to it. The
    // resolver file holds different values, which shows where an answer came from.
    void SetUp() override
    {
        setenv("QUILLON_TEST_ETC_ROOT", m_dir.file("etc").c_str(), 1);
        TestSeams::Reload();
        m_dir.write("etc/resolv.conf", "search file.example\nnameserver 10.0.0.53\nnameserver fd00::53\n");
        std::string why;
        if (!m_mock.Start(why)) {
            GTEST_SKIP() << why;
        }
        const std::string eth0 = m_mock.AddEthernetDevice("d0", "eth0");
        // The server is a 32-bit number in network byte order: on a little-endian machine
        // 0x0101A8C0 is stored as C0 A8 01 01, which is 192.168.1.1.
        m_mock.AddIpConfig(eth0, false, g_variant_new_parsed("@au [0x0101A8C0]"), g_variant_new_parsed("['nm.example']"));
        const std::string eth3 = m_mock.AddEthernetDevice("d3", "eth3");
        m_mock.AddIpConfig(eth3, false, g_variant_new_parsed("@au []"), g_variant_new_parsed("@as []"));
        m_mock.AddIpConfig(eth3, true, g_variant_new_parsed("@aay []"), g_variant_new_parsed("@as []"));
    }
    // Runs after a skipped SetUp as well, so the seam root does not reach later tests.
    void TearDown() override
    {
        unsetenv("QUILLON_TEST_ETC_ROOT");
        TestSeams::Reload();
    }

    TempDir m_dir;
    testsupport::NetworkManagerMock m_mock;
};

// The choice is made per interface: an empty answer for a managed one is final, while an unknown
// one gets the resolver file's values.
TEST_F(InterfaceDnsTest, NetworkManagerElseTheResolverFile)
{
    long rc = 0;
    const CNetInterface ni(rc, nullptr);
    struct Case {
        const char* ifName;
        std::vector<std::string> servers;
        const char* domain;
    };
    const Case cases[] = {
        {"eth0", {"192.168.1.1"}, "nm.example"},
        // Managed without a server: not the resolver file's servers.
        {"eth3", {}, ""},
        {"eth9", {"10.0.0.53", "fd00::53"}, "file.example"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ifName);
        std::vector<CIPAddr> servers;
        std::string domain;
        EXPECT_EQ(0, ni.getDnsConfiguration(c.ifName, AF_ANY, domain, servers));
        EXPECT_EQ(canonical(c.servers), texts(servers));
        EXPECT_EQ(c.domain, domain);
    }

    // The same object now answers for eth0 from the resolver file, so NetworkManager's earlier
    // answer is not kept between calls.
    m_mock.Stop();
    std::vector<CIPAddr> servers;
    std::string domain;
    EXPECT_EQ(0, ni.getDnsConfiguration("eth0", AF_ANY, domain, servers));
    EXPECT_EQ(canonical({"10.0.0.53", "fd00::53"}), texts(servers));
    EXPECT_EQ("file.example", domain);
}

// The name noted by the sanitizer shows whether it was called: it stays empty after eth0, whose
// settings come from NetworkManager.
TEST_F(InterfaceDnsTest, SanitizerSeesOnlyTheResolverFilesConfiguration)
{
    NoDomainSanitizer sanitizer;
    long rc = 0;
    const CNetInterface ni(rc, &sanitizer);
    std::vector<CIPAddr> servers;
    std::string domain;
    EXPECT_EQ(0, ni.getDnsConfiguration("eth0", AF_ANY, domain, servers));
    EXPECT_EQ("", sanitizer.seen);
    EXPECT_EQ(0, ni.getDnsConfiguration("eth9", AF_ANY, domain, servers));
    EXPECT_EQ("eth9", sanitizer.seen);
    // The file's two servers have become one and its domain is gone, so the caller receives the
    // lists as the sanitizer left them.
    EXPECT_EQ(canonical({"10.0.0.53"}), texts(servers));
    EXPECT_EQ("", domain);
    // A failure status from the sanitizer becomes the result of the whole lookup.
    sanitizer.status = NETINTERFACE_ERROR_UNEXPECTED;
    EXPECT_EQ(NETINTERFACE_ERROR_UNEXPECTED, ni.getDnsConfiguration("eth9", AF_ANY, domain, servers));
}

}  // namespace

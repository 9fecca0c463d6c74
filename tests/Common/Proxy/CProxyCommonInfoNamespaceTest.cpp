// Proxy names resolved while adding a list, and locality by this machine's
// interfaces, in a network namespace of the test's own: loopback and a veth
// pair with one address, and the test's hosts file, so no lookup leaves it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "Common/Proxy/CProxyCommonInfo.h"
#include "TestSeams.h"
#include "support/FixedFamilyProxyList.h"
#include "support/NetNamespace.h"
#include "support/TempDir.h"

namespace {

#define NS_CHECK(cond)                                  \
    do {                                                \
        if (!(cond)) {                                  \
            errors << __LINE__ << ": " #cond "\n";     \
        }                                               \
    } while (0)

// Runs ip with a fixed argument vector; true when it exits with 0.
bool ip(std::initializer_list<const char*> args)
{
    std::vector<char*> argv{const_cast<char*>("ip")};
    for (const char* arg : args) {
        argv.push_back(const_cast<char*>(arg));
    }
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execvp("ip", argv.data());
        _exit(127);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string entries(testsupport::FixedFamilyProxyList& list)
{
    std::string text;
    bool first = true;
    while (list.NextProxyServer(first)) {
        const CProxyServer& s = list.GetCurProxyServer();
        text += s.GetHostName() + ":" + std::to_string(s.GetPort()) + "=" + s.GetIPAddr().getIPAddrStr() +
                (s.IsLocal() ? " local;" : ";");
    }
    return text;
}

class CProxyCommonInfoNamespaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string why = testsupport::netNamespaceUnavailable();
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
    }
    TempDir dir;
};

TEST_F(CProxyCommonInfoNamespaceTest, NamesResolveToBothFamiliesEachWithItsLocality)
{
    const std::string hosts = "127.0.0.1 localhost\n::1 localhost\n"
                              "10.77.0.1 pxlocal.test\nfd00:77::1 pxlocal.test\n"
                              "192.0.2.9 pxfar.test\nfd00:99::9 pxfar.test\n";
    const std::string result =
        testsupport::runInNetNamespace(dir.path(), {hosts, "nameserver 127.0.0.1\n"}, [&] {
            unsetenv("QUILLON_TEST_DNS_PORT");
            setenv("QUILLON_TEST_TIMEOUT_SCALE", "0.1", 1);
            TestSeams::Reload();
            std::ostringstream errors;
            // An interface of this machine with an address of its own.
            if (!ip({"link", "add", "qp0", "type", "veth", "peer", "name", "qp1"}) ||
                !ip({"addr", "add", "10.77.0.1/24", "dev", "qp0"}) || !ip({"link", "set", "qp0", "up"}) ||
                !ip({"link", "set", "qp1", "up"})) {
                return std::string("ip could not set up the veth pair qp0/qp1");
            }
            const struct {
                const char* list;
                ADDR_FAMILY primary;
                ADDR_FAMILY secondary;
                const char* entries;
            } cases[] = {
                {"pxlocal.test:3128", AF_IPV4, AF_IPV6,
                 "pxlocal.test:3128=10.77.0.1 local;pxlocal.test:3128=FD00:77::1;"},
                {"pxfar.test", AF_IPV4, AF_IPV6, "pxfar.test:80=192.0.2.9;pxfar.test:80=FD00:99::9;"},
                {"pxfar.test", AF_IPV4, AF_NONE, "pxfar.test:80=192.0.2.9;"},
                {"localhost:3128", AF_IPV4, AF_IPV6, "localhost:3128=127.0.0.1 local;localhost:3128=::1 local;"},
                {"10.77.0.1:3128;192.0.2.1:3128", AF_IPV4, AF_NONE,
                 "10.77.0.1:3128=10.77.0.1 local;192.0.2.1:3128=192.0.2.1;"},
                {"unknown.test:3128;pxfar.test", AF_IPV4, AF_NONE, "pxfar.test:80=192.0.2.9;"},
            };
            for (const auto& c : cases) {
                testsupport::FixedFamilyProxyList list(c.primary, c.secondary);
                NS_CHECK(list.AddProxyServersToList(c.list, true) == 0);
                const std::string got = entries(list);
                if (got != c.entries) {
                    errors << c.list << ": " << got << "\n";
                }
            }
            {
                // One name and port, two addresses: two proxies, and the
                // credentials entered for one stay with it.
                testsupport::FixedFamilyProxyList both(AF_IPV4, AF_IPV6);
                NS_CHECK(both.AddProxyServersToList("pxfar.test:3128", true) == 0);
                uint8_t bytes[] = {1, 2, 3};
                ENCRYTPEDDATA password{sizeof bytes, bytes};
                bool first = true;
                NS_CHECK(both.NextProxyServer(first));
                NS_CHECK(both.CacheProxyCredentials(nullptr, &password, nullptr) == 0);
                NS_CHECK(both.AreCachedCredsForCurProxy());
                NS_CHECK(both.NextProxyServer(first));
                NS_CHECK(both.GetCurProxyServer().GetHostName() == "pxfar.test");
                NS_CHECK(both.GetCurProxyServer().GetPort() == 3128);
                NS_CHECK(!both.AreCachedCredsForCurProxy());
            }
            testsupport::FixedFamilyProxyList list(AF_IPV4, AF_NONE);
            NS_CHECK(list.IsLocalProxy("pxlocal.test", true));
            NS_CHECK(!list.IsLocalProxy("pxlocal.test", false));
            NS_CHECK(!list.IsLocalProxy("pxfar.test", true));
            NS_CHECK(!list.IsLocalProxy("unknown.test", true));
            return errors.str();
        });
    EXPECT_EQ("", result);
}

}  // namespace

/*
 * Checks the IPv6 address helpers and the decision whether IPv6 can be used. Two converters go
 * from text to in6_addr and back through CIPAddr, so expectations are readable text. The
 * capability test builds a small /proc tree, points the test seam at it by an environment variable
 * and reloads the seams before asking. Both are process-wide, so it undoes them at its end.
 */
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "Common/Utility/CSocketSupport.h"
#include "Common/IPv6/CIPv6Util.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Utility/CIPAddr.h"
#include "TestSeams.h"
#include "support/CaptureLogger.h"
#include "support/TempDir.h"

namespace {

in6_addr v6(const char* text)
{
    long rc = 0;
    CIPAddr addr(rc, text);
    EXPECT_EQ(0, rc) << text;
    return addr.getIPv6Addr();
}

// The result is upper case with each group written out and no "::", so expected values must use
// that form.
std::string text(const in6_addr& addr)
{
    long rc = 0;
    return CIPAddr(rc, &addr, 16).getIPAddrStr();
}

}  // namespace

TEST(CIPv6UtilTest, AddressHelpers)
{
    EXPECT_TRUE(CIPv6Util::IPv6SameAddress(v6("FE80::1"), v6("fe80:0::1")));
    EXPECT_FALSE(CIPv6Util::IPv6SameAddress(v6("FE80::1"), v6("FE80::2")));
    // The mask keeps the first 32 bits, so 2001:DB8 stays and the trailing 1:2 is cleared.
    EXPECT_EQ("2001:DB8:0:0:0:0:0:0", text(CIPv6Util::IPv6AndAddress(v6("2001:DB8::1:2"), v6("FFFF:FFFF::"))));
    EXPECT_TRUE(CIPv6Util::IPv6IsDefaultAddress(v6("::")));
    EXPECT_FALSE(CIPv6Util::IPv6IsDefaultAddress(v6("::1")));

    // The low 24 bits of the address are put behind a fixed prefix: 3344:5566 contributes 44:5566,
    // giving FF44:5566.
    struct Case {
        const char* addr;
        const char* solicited;
    } cases[] = {
        {"2001:DB8::1:2:3344:5566", "FF02:0:0:0:0:1:FF44:5566"},
        {"FE80::ABCD:EF01:2345:6789", "FF02:0:0:0:0:1:FF45:6789"},
        {"::", "FF02:0:0:0:0:1:FF00:0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.solicited, text(CIPv6Util::IPv6DeriveSolicitedNodeAddress(v6(c.addr)))) << c.addr;
    }
}

// The kernel switches are read below the /proc root seam.
TEST(CIPv6UtilTest, CapabilityFollowsKernelSwitches)
{
    const bool installed = CSocketSupport::ipv6Installed() == 0;
    // Either switch set to 1 turns support off. A missing or empty file counts as not disabled,
    // and then the machine's own IPv6 support decides.
    struct Case {
        const char* all;      // null: file missing
        const char* deflt;
        bool supported;
    } cases[] = {
        {"1\n", "0\n", false},
        {"0\n", "1\n", false},
        {"0\n", "0\n", installed},
        {nullptr, nullptr, installed},
        {nullptr, "1", false},
        {"", "0", installed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.all ? c.all : "-") + " / " + (c.deflt ? c.deflt : "-"));
        TempDir root;
        if (c.all != nullptr) {
            root.write("sys/net/ipv6/conf/all/disable_ipv6", c.all);
        }
        if (c.deflt != nullptr) {
            root.write("sys/net/ipv6/conf/default/disable_ipv6", c.deflt);
        }
        setenv("QUILLON_TEST_PROC_ROOT", root.path().c_str(), 1);
        TestSeams::Reload();

        auto store = std::make_shared<testsupport::CaptureStore>();
        long status = -1;
        {
            CAppLog log(status, "wrb_vpnapi", new testsupport::CaptureLogger(store));
            EXPECT_EQ(c.supported, CIPv6Util::IsIPv6FullCapabilitySupported());
            EXPECT_EQ(c.supported, CIPv6Util::IsIPv6VpnConnectionSupported());
            EXPECT_EQ(c.supported, CIPv6Util::IsIPv6SplitTunnelingSupported());
            EXPECT_EQ(c.supported, CIPv6Util::IsIPv6ClientDnsServerSupported());
            EXPECT_EQ(c.supported ? 0L : static_cast<long>(SOCKETSUPPORT_ERROR_IPV6_NOT_SUPPORTED), CSocketSupport::ipv6EnabledOnVA());
        }
        // Lacking support is a normal answer, so no case may write a record.
        EXPECT_TRUE(store->records().empty());
    }
    // Unset first, then reload, or the seams would keep the last case's root.
    unsetenv("QUILLON_TEST_PROC_ROOT");
    TestSeams::Reload();
}

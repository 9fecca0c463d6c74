// Settings the preference manager derives from preferences, profiles and the
// local policy: IP protocols, Always On values, certificate pins and the
// administrative domain.
#include <gtest/gtest.h>

#include <list>
#include <string>

#include "Api/PreferenceMgr.h"
#include "Api/PreferenceSetup.h"
#include "Common/Utility/CNetworkList.h"

using namespace prefsetup;

namespace {

// Passed to SetIPv6SupportCheck as a plain function pointer, this and its counterpart let each
// test decide what the endpoint supports, so results don't depend on the network setup of the
// machine running the tests.
bool withIPv6() { return true; }
bool withoutIPv6() { return false; }

// The value goes into the XML as it is, so it must not contain markup characters. The server list
// is empty and no other setting is given, which leaves the protocol setting as the only thing a
// row varies.
std::string profileWithProtocols(const std::string& value)
{
    return "<?xml version=\"1.0\"?>\n<QuillonProfile><ClientInitialization><IPProtocolSupport>" + value +
           "</IPProtocolSupport></ClientInitialization><ServerList/></QuillonProfile>\n";
}

// Losing IPv6 has two outcomes. When IPv6 was the sole family, IPv4 takes its place and bReplaced
// is set. When it was one of a pair, it is taken out and bRemoved is set, so "IPv6,IPv4" without
// IPv6 leaves IPv4 as primary and AF_NONE as secondary. No row sets both flags.
TEST(PreferenceDerived, SupportedIPProtocols)
{
    struct Row {
        const char* value;
        bool bIPv6;
        ADDR_FAMILY primary;
        ADDR_FAMILY secondary;
        bool bReplaced;
        bool bRemoved;
    };
    // The order in the text decides which family is primary. That makes the last row telling:
    // "IPv6,IPv4," with its trailing comma is no exact choice, and the result IPv4 then IPv6 shows
    // the default in force, not a lenient reading of the row.
    const Row rows[] = {
        {"IPv4", true, AF_IPV4, AF_NONE, false, false},
        {"IPv4", false, AF_IPV4, AF_NONE, false, false},
        {"IPv6", true, AF_IPV6, AF_NONE, false, false},
        {"IPv4,IPv6", true, AF_IPV4, AF_IPV6, false, false},
        {"IPv6,IPv4", true, AF_IPV6, AF_IPV4, false, false},
        {"IPv6", false, AF_IPV4, AF_NONE, true, false},
        {"IPv4,IPv6", false, AF_IPV4, AF_NONE, false, true},
        {"IPv6,IPv4", false, AF_IPV4, AF_NONE, false, true},
        // Not a choice: the profile keeps the default "IPv4,IPv6".
        {"ipv6", true, AF_IPV4, AF_IPV6, false, false},
        {"ipv6", false, AF_IPV4, AF_NONE, false, true},
        {"IPv6,IPv4,", true, AF_IPV4, AF_IPV6, false, false},
    };
    for (const Row& row : rows) {
        // Each row gets its own environment and manager, so neither the profile nor the log of an
        // earlier row can satisfy a later check. The manager is declared second and is therefore
        // destroyed first.
        Environment env;
        env.profile("p.xml", profileWithProtocols(row.value));
        Manager mgr;
        mgr->SetIPv6SupportCheck(row.bIPv6 ? withIPv6 : withoutIPv6);
        ASSERT_EQ(mgr->loadPreferences("", "p.xml", false, VPN_TUNNEL_SCOPE_USER), 0);
        // AF_ANY is expected by no row, so a family left unwritten fails the comparison. The flags
        // start as true to catch an unwritten flag wherever false is expected.
        ADDR_FAMILY primary = AF_ANY;
        ADDR_FAMILY secondary = AF_ANY;
        bool bReplaced = true;
        bool bRemoved = true;
        const std::string label = std::string(row.value) + (row.bIPv6 ? " with IPv6" : " without IPv6");
        EXPECT_EQ(mgr->GetSupportedIPProtocols(primary, secondary, bReplaced, bRemoved), 0) << label;
        EXPECT_EQ(primary, row.primary) << label;
        EXPECT_EQ(secondary, row.secondary) << label;
        EXPECT_EQ(bReplaced, row.bReplaced) << label;
        EXPECT_EQ(bRemoved, row.bRemoved) << label;
        // Compared as a truth value, so the warning must be absent whenever IPv6 was kept, as well
        // as present when it was lost.
        EXPECT_EQ(env.log.has("The endpoint does not fully support IPv6."), row.bReplaced || row.bRemoved) << label;
    }
}

// With nothing loaded the call reports an error but still fills its outputs with the default pair,
// IPv4 then IPv6, and clears both flags. A caller that goes on after the error has defined values
// to work with.
TEST(PreferenceDerived, SupportedIPProtocolsWithoutSources)
{
    Environment env;
    Manager mgr;
    mgr->SetIPv6SupportCheck(withIPv6);
    ADDR_FAMILY primary = AF_NONE;
    ADDR_FAMILY secondary = AF_ANY;
    bool bReplaced = true;
    bool bRemoved = true;
    EXPECT_EQ(mgr->GetSupportedIPProtocols(primary, secondary, bReplaced, bRemoved),
              PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED);
    EXPECT_EQ(primary, AF_IPV4);
    EXPECT_EQ(secondary, AF_IPV6);
    EXPECT_FALSE(bReplaced);
    EXPECT_FALSE(bRemoved);
}

// The Always On preferences can't be looked up on this platform. The call must then overwrite what
// the caller passed in with false, zero and empty lists, and the failed lookups leave their trace
// in the log.
TEST(PreferenceDerived, AlwaysOnValuesKeepTheirStartOnThisPlatform)
{
    Environment env;
    env.writeAll();
    Manager mgr;
    ASSERT_EQ(mgr->loadPreferences("", "corp.xml", false, VPN_TUNNEL_SCOPE_USER), 0);
    // Every output starts with something other than its expected result, including one stale host
    // and one network, so one that is never reset shows up.
    bool bOpen = true;
    bool bApplyLast = true;
    bool bRemediation = true;
    unsigned long timeout = 99;
    std::list<std::string> hosts{"stale.example.com"};
    CNetworkList networks;
    networks.AddNetwork("192.0.2.0", "255.255.255.0");
    mgr->GetAlwaysOnPreferences(bOpen, bApplyLast, bRemediation, timeout, hosts, networks);
    EXPECT_FALSE(bOpen);
    EXPECT_FALSE(bApplyLast);
    EXPECT_FALSE(bRemediation);
    EXPECT_EQ(timeout, 0u);
    EXPECT_TRUE(hosts.empty());
    EXPECT_TRUE(networks.empty());
    EXPECT_TRUE(env.log.has("PreferenceMgr::getPreferenceValue"));
}

// List comparison is ordered: the host's own pins P1 and P2 come first, then the profile-wide Q1.
// Host names match without regard to case, and a host without pins of its own still gets Q1.
TEST(PreferenceDerived, CertificatePinsOfTheCurrentProfile)
{
    Environment env;
    env.writeAll();
    Manager mgr;
    ASSERT_EQ(mgr->loadPreferences("", "corp.xml", false, VPN_TUNNEL_SCOPE_USER), 0);
    typedef std::list<std::string> Pins;
    struct Case {
        const char* host;
        ConnectProtocolType protocol;
        Pins pins;
    };
    const Case cases[] = {
        {"vpn.example.com", PROTOCOL_TYPE_SSL, Pins{"P1", "P2", "Q1"}},
        {"VPN.Example.COM", PROTOCOL_TYPE_SSL, Pins{"P1", "P2", "Q1"}},
        {"bare.example.com", PROTOCOL_TYPE_SSL, Pins{"Q1"}},
        {"vpn.example.com", PROTOCOL_TYPE_IPSEC, Pins{"Q1"}},  // no IPsec entry: the profile's pins
        {"lab.example.com", PROTOCOL_TYPE_SSL, Pins{"Q1"}},    // another profile's host
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mgr->GetCertificatePins(c.host, c.protocol), c.pins) << c.host;
    }
    // The lookup stays within the current profile, so a host known only to the lab profile is
    // logged as missing although its file is in the same directory.
    EXPECT_TRUE(env.log.has("Host entry lab.example.com not found in"));
}

// With no current profile, the host address selects the profile by a search through all of them.
// The first lookup then gives the same pins as when corp.xml is in force.
TEST(PreferenceDerived, CertificatePinsFoundByAddress)
{
    Environment env;
    env.writeAll();
    Manager mgr;
    ASSERT_EQ(mgr->loadPreferences("", "", false, VPN_TUNNEL_SCOPE_USER), 0);
    ASSERT_EQ(mgr->getCurrentProfile(), "");
    typedef std::list<std::string> Pins;
    EXPECT_EQ(mgr->GetCertificatePins("VPN.EXAMPLE.COM", PROTOCOL_TYPE_SSL), (Pins{"P1", "P2", "Q1"}));
    EXPECT_EQ(mgr->GetCertificatePins("lab.example.com", PROTOCOL_TYPE_SSL), Pins{});  // pinning off there
    // Cleared so that the exact counts below cover a single lookup. An unknown host yields no pins
    // at all, not even Q1, because no profile was matched.
    env.log.clear();
    EXPECT_EQ(mgr->GetCertificatePins("nowhere.example.net", PROTOCOL_TYPE_SSL), Pins{});
    // Each profile that lacks the host says so, then the search's own
    // warning carries the last miss's code.
    for (const char* file : {"corp.xml", "lab.xml"}) {
        EXPECT_TRUE(env.log.has(std::string("Host entry nowhere.example.net not found in ") + env.profileDir() +
                                file + " profile."))
            << file;
    }
    EXPECT_EQ(1u, env.log.count("Server address nowhere.example.net not found in any profile."));
    // Three is one line for each of the two profiles that miss the host plus the final warning of
    // the search.
    EXPECT_EQ(3u, env.log.count("(0xFE72000A)"));  // PROFILEMGR_ERROR_HOST_PROFILE_NOT_FOUND
    EXPECT_EQ(0u, env.log.count("(0xFE72000B)"));
}

// Only a policy that lists a server gives "Admin Defined". A missing file, a policy without
// servers and one that can't be read all give "Undefined". No preferences are loaded, so the
// answer depends on the policy alone.
TEST(PreferenceDerived, AdministrativeDomain)
{
    struct Case {
        const char* policy;  // null: no policy file
        const char* domain;
    };
    const Case cases[] = {
        {nullptr, "Undefined"},
        {"<GlimmerwayLocalPolicy><FipsMode>false</FipsMode></GlimmerwayLocalPolicy>", "Undefined"},
        {kPolicyWithServer, "Admin Defined"},
        {kBrokenPolicy, "Undefined"},
    };
    for (const Case& c : cases) {
        Environment env;
        if (c.policy != nullptr) {
            env.policy(c.policy);
        }
        // Created after the policy file is written, so no policy reload is needed for the row to
        // take effect.
        Manager mgr;
        // Streaming a null character pointer is undefined behaviour, so the row without a policy
        // prints fixed text.
        EXPECT_EQ(mgr->GetAdministrativeDomain(), c.domain) << (c.policy != nullptr ? c.policy : "no file");
    }
}

}  // namespace

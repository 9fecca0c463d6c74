// Merging the ClientInitialization sections of real profile files, in the
// order of their paths, into one default instance as the profile manager
// does: the OR and AND rules, the ranking of trusted-network policies with
// its warnings, settings where the later profile wins, and a fresh start for
// every merge pass.
#include <algorithm>

#include <gtest/gtest.h>

#include "Api/Preferences/SecureTNDServerList.h"
#include "Api/xml/ProfileFiles.h"
#include "support/CapturedLog.h"
#include "support/TempDir.h"

using profiles::document;
using profiles::Loaded;
using testsupport::CapturedLog;

namespace {

std::string valueOf(HostInitSettings& s, PreferenceId id)
{
    Preference* p = nullptr;
    return s.getProfilePreferenceInfo()->getPreference(id, p) ? p->getPreferenceValue() : "<missing>";
}

bool flagOf(HostInitSettings& s, PreferenceId id, PreferenceAttribute attribute)
{
    return s.isEnabled(id, attribute);
}

// Loads every file and merges them in byte-wise path order into `merged`.
void mergeInPathOrder(std::vector<std::string> paths, HostInitSettings& merged)
{
    std::sort(paths.begin(), paths.end());
    for (const std::string& path : paths) {
        auto p = profiles::load(path);
        ASSERT_EQ(0, p->status) << path;
        EXPECT_EQ(0, merged.mergeWith(*p->settings));
    }
}

class ProfileMerge : public ::testing::Test {
protected:
    std::string write(const std::string& name, const std::string& body) { return m_dir.write(name, document(body)); }

    static std::string tnd(const char* trusted, const char* untrusted, const char* extra = "")
    {
        return std::string("<AutomaticVPNPolicy>true<TrustedDNSDomains>corp.example.com</TrustedDNSDomains>"
                           "<TrustedNetworkPolicy>") +
               trusted + "</TrustedNetworkPolicy><UntrustedNetworkPolicy>" + untrusted + "</UntrustedNetworkPolicy>" +
               extra + "</AutomaticVPNPolicy>";
    }

    CapturedLog m_log;
    TempDir m_dir;
};

}  // namespace

TEST_F(ProfileMerge, SampleProfilesInPathOrder)
{
    // branch.xml sorts before headoffice.xml.
    HostInitSettings merged;
    mergeInPathOrder({profiles::samplePath("headoffice.xml"), profiles::samplePath("branch.xml")}, merged);

    EXPECT_EQ("false", valueOf(merged, ServiceDisable));
    // OR: on when any profile turns it on; its user control only while every
    // profile grants it.
    EXPECT_EQ("true", valueOf(merged, AutoConnectOnStart));
    EXPECT_FALSE(flagOf(merged, AutoConnectOnStart, UserControllable));
    EXPECT_EQ("true", valueOf(merged, ShowPreConnectMessage));
    // AND: on only when every profile turns it on.
    EXPECT_EQ("false", valueOf(merged, AllowLocalProxyConnections));
    EXPECT_EQ("false", valueOf(merged, AllowManualHostInput));
    // A later "Native" leaves the earlier override alone.
    EXPECT_EQ("Override", valueOf(merged, ProxySettings));
    EXPECT_EQ("203.0.113.8:3128", valueOf(merged, PublicProxyServerAddress));
    EXPECT_TRUE(flagOf(merged, EnableAutomaticServerSelection, Available));
    EXPECT_EQ("false", valueOf(merged, EnableAutomaticServerSelection));

    // The head office brings secure detection, which the branch lacks: its
    // rules win although "DoNothing" ranks after "Disconnect".
    EXPECT_EQ("true", valueOf(merged, AutomaticVPNPolicy));
    EXPECT_TRUE(flagOf(merged, AutomaticVPNPolicy, Available));
    EXPECT_EQ("DoNothing", valueOf(merged, TrustedNetworkPolicy));
    EXPECT_EQ("Connect", valueOf(merged, UntrustedNetworkPolicy));
    EXPECT_EQ("true", valueOf(merged, BypassConnectUponSessionTimeout));
    EXPECT_EQ("corp.example.com,*.corp.example.com", valueOf(merged, TrustedDNSDomains));
    EXPECT_EQ("192.0.2.53,192.0.2.54", valueOf(merged, TrustedDNSServers));
    EXPECT_TRUE(m_log.has("Conflicting Trusted/Untrusted policy settings found. Using DoNothing/Connect (with secure "
                          "TND enabled) instead of Disconnect/Connect"));
    ASSERT_TRUE(merged.isEnabledSecureTND());
    const std::string servers =
        "tnd1.corp.example.com!8443!6F0C2A1D9B7E4C3A8D5F1E2B7C9A0D4E6F8B1C3D5E7F9A0B2C4D6E8F0A1B3C5D,"
        "tnd2.corp.example.com!!0F1E2D3C4B5A69788796A5B4C3D2E1F00F1E2D3C4B5A69788796A5B4C3D2E1F0";
    EXPECT_EQ(servers, valueOf(merged, TrustedHttpsServerList));
    EXPECT_EQ(servers, merged.getSecureTNDServerList()->getFormattedPrefValue());

    // The later profile's certificate store wins, with a warning.
    EXPECT_EQ("User", valueOf(merged, CertificateStoreLinux));
    EXPECT_TRUE(m_log.has("Conflicting CertificateStoreLinux settings found. Using User instead of Machine"));

    // Lists and subsections are not merged.
    EXPECT_TRUE(merged.getBackupServerList().empty());
    EXPECT_EQ(nullptr, merged.getCertificateMatch());
    EXPECT_EQ(nullptr, merged.getCertificateEnrollment());
}

TEST_F(ProfileMerge, TrustedNetworkRanking)
{
    const struct {
        const char* first;
        const char* second;
        const char* trusted;
        const char* untrusted;
    } cases[] = {
        // Equal untrusted policies: the trusted one that ranks first wins.
        {"DoNothing", "Disconnect", "Disconnect", "Connect"},
        {"Disconnect", "DoNothing", "Disconnect", "Connect"},
        {"Pause", "Disconnect", "Pause", "Connect"},
        {"Connect", "Pause", "Connect", "Connect"},
    };
    for (const auto& c : cases) {
        m_log.clear();
        HostInitSettings merged;
        mergeInPathOrder({write("a.xml", tnd(c.first, "Connect")), write("b.xml", tnd(c.second, "Connect"))}, merged);
        EXPECT_EQ(c.trusted, valueOf(merged, TrustedNetworkPolicy)) << c.first << " then " << c.second;
        EXPECT_EQ(c.untrusted, valueOf(merged, UntrustedNetworkPolicy));
        const std::string loser = c.trusted == std::string(c.first) ? c.second : c.first;
        EXPECT_TRUE(m_log.has(std::string("Conflicting Trusted/Untrusted policy settings found. Using ") + c.trusted +
                              "/Connect instead of " + loser + "/Connect"))
            << c.first << " then " << c.second;
    }

    // The untrusted policy ranks before the trusted one.
    HostInitSettings merged;
    mergeInPathOrder({write("a.xml", tnd("Connect", "DoNothing")), write("b.xml", tnd("DoNothing", "Connect"))},
                     merged);
    EXPECT_EQ("DoNothing", valueOf(merged, TrustedNetworkPolicy));
    EXPECT_EQ("Connect", valueOf(merged, UntrustedNetworkPolicy));

    // Equal rules merge silently; a profile without trusted DNS rules takes no part.
    m_log.clear();
    HostInitSettings quiet;
    mergeInPathOrder({write("a.xml", tnd("Pause", "Connect")), write("b.xml", tnd("Pause", "Connect")),
                      write("c.xml", "<AutomaticVPNPolicy>true<TrustedNetworkPolicy>Connect</TrustedNetworkPolicy>"
                                     "</AutomaticVPNPolicy>")},
                     quiet);
    EXPECT_EQ("Pause", valueOf(quiet, TrustedNetworkPolicy));
    EXPECT_FALSE(m_log.has("Conflicting Trusted/Untrusted"));
}

TEST_F(ProfileMerge, OrAndAndRules)
{
    HostInitSettings merged;
    mergeInPathOrder({write("a.xml", "<AllowLocalProxyConnections>true</AllowLocalProxyConnections>"
                                     "<ShowPreConnectMessage>false</ShowPreConnectMessage>"
                                     "<AutoConnectOnStart UserControllable=\"true\">false</AutoConnectOnStart>"),
                      write("b.xml", "<AllowLocalProxyConnections>true</AllowLocalProxyConnections>"
                                     "<AutoConnectOnStart UserControllable=\"true\">false</AutoConnectOnStart>")},
                     merged);
    EXPECT_EQ("true", valueOf(merged, AllowLocalProxyConnections));
    EXPECT_EQ("true", valueOf(merged, AllowManualHostInput));
    EXPECT_EQ("false", valueOf(merged, ShowPreConnectMessage));
    EXPECT_EQ("false", valueOf(merged, AutoConnectOnStart));
    EXPECT_TRUE(flagOf(merged, AutoConnectOnStart, UserControllable));

    // "All" leaves the store alone; other proxy choices reach the merge.
    HostInitSettings stores;
    mergeInPathOrder({write("a.xml", "<CertificateStoreLinux>Machine</CertificateStoreLinux>"),
                      write("b.xml", "<CertificateStoreLinux>All</CertificateStoreLinux>"
                                     "<ProxySettings>IgnoreProxy</ProxySettings>")},
                     stores);
    EXPECT_EQ("Machine", valueOf(stores, CertificateStoreLinux));
    EXPECT_EQ("IgnoreProxy", valueOf(stores, ProxySettings));
}

TEST_F(ProfileMerge, ServiceIsDisabledOnlyWhileEveryProfileDisablesIt)
{
    const std::string on = write("on.xml", "<ServiceDisable>false</ServiceDisable>");
    const std::string off1 = write("off1.xml", "<ServiceDisable>true</ServiceDisable>");
    const std::string off2 = write("off2.xml", "<ServiceDisable>true</ServiceDisable>");

    HostInitSettings onlyDisabling;
    mergeInPathOrder({off1, off2}, onlyDisabling);
    EXPECT_EQ("true", valueOf(onlyDisabling, ServiceDisable));

    HostInitSettings mixed;
    mergeInPathOrder({on, off1}, mixed);
    EXPECT_EQ("false", valueOf(mixed, ServiceDisable));

    // A new merge pass starts afresh: the enabling profile of the previous
    // pass no longer counts once the profiles are reloaded without it.
    mixed.Reset();
    EXPECT_EQ("false", valueOf(mixed, ServiceDisable));
    mergeInPathOrder({off1, off2}, mixed);
    EXPECT_EQ("true", valueOf(mixed, ServiceDisable));
}

// The hand-written head-office profile read through the real parser and
// reader: every section lands where it belongs. Expected values are taken
// from the file by hand.
#include <gtest/gtest.h>

#include "Api/Preferences/CertificateEnrollment.h"
#include "Api/Preferences/CertificateMatch.h"
#include "Api/Preferences/SecureTNDServerList.h"
#include "Api/xml/ProfileFiles.h"
#include "support/CapturedLog.h"

using profiles::Loaded;
using Strings = std::list<std::string>;

namespace {

// ProfileMergeTest.cpp spells out the same two strings in its expected server list, so a change of
// these values in the sample profile has to be carried into both tests.
const char kHash1[] = "6F0C2A1D9B7E4C3A8D5F1E2B7C9A0D4E6F8B1C3D5E7F9A0B2C4D6E8F0A1B3C5D";
const char kHash2[] = "0F1E2D3C4B5A69788796A5B4C3D2E1F00F1E2D3C4B5A69788796A5B4C3D2E1F0";

// gtest builds a new fixture object for every test, so the profile is parsed afresh each time and
// no test sees what another one did to the settings or the log.
class SampleProfile : public ::testing::Test {
protected:
    // Must stay declared before m_profile. Members are initialised in the order of their
    // declaration, and the load below runs during that initialisation; with the two swapped, what
    // the reader logs would come before the capture exists, and ReadsWithoutComplaint would pass
    // without having looked at anything.
    testsupport::CapturedLog m_log;
    // An ASSERT cannot stand in a member initialiser, so the result of the load is checked at the
    // top of each test instead.
    std::unique_ptr<Loaded> m_profile = profiles::load(profiles::samplePath("headoffice.xml"));
};

}  // namespace

TEST_F(SampleProfile, HostEntriesInDocumentOrder)
{
    // A refused profile comes back with a null settings pointer and no entries, so this has to
    // stop the test before anything is dereferenced.
    ASSERT_EQ(0, m_profile->status);
    ASSERT_EQ(2u, m_profile->entries.size());

    HostProfile& office = m_profile->entry(0);
    EXPECT_EQ("Head Office", office.getHostName());
    EXPECT_EQ("vpn.corp.example.com", office.getHostAddress());
    EXPECT_EQ("staff", office.getUserGroup());
    // The extra parentheses are for the preprocessor: braces do not shield a comma, so without
    // them EXPECT_EQ would see the two list items as separate macro arguments.
    EXPECT_EQ((Strings{"vpn2.corp.example.com", "vpn3.corp.example.com:8443"}), office.getBackupServerList());
    EXPECT_EQ((Strings{"lb1.corp.example.com"}), office.getLoadBalancingServerList());
    EXPECT_EQ((Strings{"Zk3Lq8Wn2Yb5Tc9Rv1Xs6Ud4Pe7Mf0Gh3Ji8Ka2Ob5N="}), office.getCertificatePinList());
    EXPECT_EQ("Manual", office.getCertificatePolicy());
    EXPECT_EQ("IPsec", office.getPrimaryProtocol());
    EXPECT_TRUE(office.getStandardAuthOnly());
    EXPECT_EQ("EAP-MSCHAPv2", office.getAuthMethodDuringIKENegotiation());
    EXPECT_EQ("corp-staff", office.getIKEIdentity());
    EXPECT_TRUE(office.isConnectOnDemandEnabled());
    EXPECT_TRUE(office.isActiveOnImportEnabled());
    EXPECT_EQ((Strings{"intranet.corp.example.com", "wiki.corp.example.com"}), office.getAlwaysConnectDomainList());
    EXPECT_EQ((Strings{"www.example.com"}), office.getNeverConnectDomainList());
    EXPECT_EQ((Strings{"corp.example.com"}), office.getConnectIfNeededDomainList());
    EXPECT_TRUE(office.isHostInProfile());
    // The client-wide enrollment section has a CA URL of its own (see
    // CertificateEnrollmentSettings); the empty string shows that it does not leak into a host
    // entry.
    EXPECT_EQ("", office.getCAURL());

    // The second entry also proves that nothing carries over from the first: the load-balancing
    // list, the standard-authentication flag, connect-on-demand and the always-connect domains
    // were set there and must be back at empty or false here.
    HostProfile& lab = m_profile->entry(1);
    EXPECT_EQ("Branch Lab", lab.getHostName());
    // The address is kept whole, with port and path, even though the path repeats the user group.
    EXPECT_EQ("198.51.100.10:8443/lab", lab.getHostAddress());
    EXPECT_EQ("lab", lab.getUserGroup());
    EXPECT_EQ((Strings{"198.51.100.11:8443/lab", "lab-backup.corp.example.com"}), lab.getBackupServerList());
    EXPECT_TRUE(lab.getLoadBalancingServerList().empty());
    EXPECT_EQ("None", lab.getCertificatePolicy());
    EXPECT_EQ("SSL", lab.getPrimaryProtocol());
    EXPECT_FALSE(lab.getStandardAuthOnly());
    EXPECT_EQ("198.51.100.10/enroll", lab.getAutomaticSCEPHost());
    EXPECT_EQ("http://ca.lab.example.com/scep", lab.getCAURL());
    EXPECT_EQ("9E:11:4C:A7:20:5B:D8:63:0F:E2:71:B9:4D:06:C5:3A:88:F1:2E:D7", lab.getCAThumbprint());
    EXPECT_FALSE(lab.getPromptForChallengePW());
    EXPECT_FALSE(lab.isConnectOnDemandEnabled());
    EXPECT_TRUE(lab.getAlwaysConnectDomainList().empty());
}

TEST_F(SampleProfile, PreferencesWithTheirAttributes)
{
    ASSERT_EQ(0, m_profile->status);
    const Loaded& p = *m_profile;
    // One row per preference: its value as text, and whether the user may change it. Rows marked
    // as defaults check what remains when the profile says nothing, so they follow the preference
    // table and not the XML file.
    const struct {
        PreferenceId id;
        const char* value;
        bool userControllable;
    } expected[] = {
        {ServiceDisable, "false", false},
        {AutoConnectOnStart, "true", true},
        {MinimizeOnConnect, "true", true},
        {LocalLanAccess, "false", true},
        {DisableCaptivePortalDetection, "false", true},
        {AutoReconnect, "true", false},
        {CertificateStoreLinux, "User", false},
        {ProxySettings, "Native", true},  // not in the profile's attributes: table default kept
        {AuthenticationTimeout, "45", false},
        {PPPExclusion, "Disable", false},
        {PPPExclusionServerIP, "", false},
        {EnableScripting, "true", false},
        {TerminateScriptOnNextEvent, "true", false},
        {AutomaticVPNPolicy, "true", false},
        {TrustedDNSDomains, "corp.example.com,*.corp.example.com", false},
        {TrustedDNSServers, "192.0.2.53,192.0.2.54", false},
        {TrustedNetworkPolicy, "DoNothing", false},
        {UntrustedNetworkPolicy, "Connect", false},
        {IPProtocolSupport, "IPv4,IPv6", false},
        {BlockUntrustedServers, "true", false},
        {CertificatePinning, "true", false},
        {AutoUpdate, "true", false},  // not in the profile at all: table defaults
    };
    // EXPECT and not ASSERT inside the loop, so that one wrong row does not hide the rows after
    // it; the name printed with a failure tells which row it was.
    for (const auto& e : expected) {
        const std::string name = PreferenceBase::getPreferenceNameFromId(e.id);
        EXPECT_EQ(e.value, p.value(e.id)) << name;
        EXPECT_EQ(e.userControllable, p.flag(e.id, UserControllable)) << name;
    }
    // Available is set for every preference element that closed.
    EXPECT_TRUE(p.flag(AutomaticVPNPolicy, Available));
    // A preference nested inside AutomaticVPNPolicy gets the flag just as a top-level one does,
    // although the list of top-level preferences leaves it out.
    EXPECT_TRUE(p.flag(TrustedDNSServers, Available));
    EXPECT_TRUE(p.flag(ServiceDisable, Available));
    // AutoUpdate reads "true" in the table above purely by default. Available is what tells such a
    // default from a value the profile really gave.
    EXPECT_FALSE(p.flag(AutoUpdate, Available));

    // Each server is written host!port!hash and the servers are joined by commas. The second one
    // has no port, which leaves its field empty and the two exclamation marks side by side. The
    // leading std::string is needed because two character arrays cannot be added.
    EXPECT_EQ(std::string("tnd1.corp.example.com!8443!") + kHash1 + ",tnd2.corp.example.com!!" + kHash2,
              p.value(TrustedHttpsServerList));
    EXPECT_TRUE(p.settings->isEnabledSecureTND());
    EXPECT_TRUE(p.settings->isTNDRulesConfigured());

    // Elements of preferences this platform lacks are kept by name.
    EXPECT_EQ("ReconnectAfterResume", p.settings->getAttributeValue("AutoReconnectBehavior"));
    EXPECT_EQ("false", p.settings->getAttributeValue("AlwaysOn"));
    EXPECT_EQ("20", p.settings->getAttributeValue("AutoServerSelectionImprovement"));
    // The counterpart of the lines above: a preference the platform does know goes into the
    // preference table and must not turn up among the attributes kept by name as well.
    EXPECT_FALSE(p.settings->hasAttribute("ServiceDisable"));

    EXPECT_EQ((Strings{"4Q2XcF9ZmI3kP8Lw0Vn6sYt1Hq5Rj7Ub2Ea9Od3Gc4M="}), p.settings->getCertificatePinList());
    // Both host entries have backup servers; the empty list here shows that theirs stay with them
    // and are not added to the client-wide one.
    EXPECT_TRUE(p.settings->getBackupServerList().empty());
}

TEST_F(SampleProfile, TopLevelPreferencesInTheOrderTheirElementsClose)
{
    ASSERT_EQ(0, m_profile->status);
    // Nested preferences such as TrustedDNSDomains and TerminateScriptOnNextEvent, and elements
    // kept by name such as AlwaysOn, do not belong in this list. The whole vector is compared, so
    // a missing, an extra or a swapped name fails alike.
    const std::vector<std::string> expected = {
        "ServiceDisable", "AutoConnectOnStart", "MinimizeOnConnect", "LocalLanAccess",
        "DisableCaptivePortalDetection", "AutoReconnect", "ShowPreConnectMessage", "CertificateStoreLinux",
        "ProxySettings", "AllowLocalProxyConnections", "AuthenticationTimeout", "LinuxLogonEnforcement",
        "LinuxVPNEstablishment", "PPPExclusion", "EnableScripting", "EnableAutomaticServerSelection",
        "AutomaticVPNPolicy", "IPProtocolSupport", "AllowManualHostInput", "BlockUntrustedServers",
        "CertificatePinning",
        // Not named in the profile: after the named ones, in table order.
        "AutoUpdate"};
    EXPECT_EQ(expected, m_profile->order());
}

TEST_F(SampleProfile, CertificateMatchCriteria)
{
    ASSERT_EQ(0, m_profile->status);
    const CertificateMatch* match = m_profile->settings->getCertificateMatch();
    ASSERT_NE(nullptr, match);
    // The order is not numeric: 8 stays ahead of 6, and the dump below lists the two usages in the
    // same order.
    EXPECT_EQ("8,6", match->getFormattedMatchKey());
    EXPECT_EQ("1.3.6.1.5.5.7.3.2,1.3.6.1.4.1.32473.1.7", match->getFormattedExtendedMatchKey());
    // The dump below spells out the same rules in words. CN has its wildcard enabled, operator
    // Equal and MatchCase enabled, which gives a lone "*" before the pattern ".corp.example.com";
    // ISSUER-O has no wildcard, operator NotEqual and MatchCase disabled, which gives "!^" before
    // "Test Authority".
    EXPECT_EQ("CN*.corp.example.com,ISSUER-O!^Test Authority", match->getFormattedDistinguishedName());
    EXPECT_TRUE(match->isMatchOnlyCertsWithKU());
    EXPECT_FALSE(match->isMatchOnlyCertsWithEKU());

    std::string ku, eku, dn;
    // One call fills all three strings and returns 0; they must equal what the separate getters
    // above gave.
    EXPECT_EQ(0, match->getFormattedCriteria(ku, eku, dn));
    EXPECT_EQ("8,6", ku);
    EXPECT_EQ("1.3.6.1.5.5.7.3.2,1.3.6.1.4.1.32473.1.7", eku);
    EXPECT_EQ("CN*.corp.example.com,ISSUER-O!^Test Authority", dn);

    // Adjacent literals are joined without a separator, so tabs and line breaks count exactly. A
    // distinguished-name rule starts and ends with a line break, which puts an empty line between
    // two rules. Extended usages are split here: the one with a known name under its own heading,
    // the other under "Custom Match Key", while the formatted string keeps both in one list.
    EXPECT_EQ("\nMatch Key:"
              "\n\tDigital_Signature\t(8)"
              "\n\tKey_Encipherment\t(6)"
              "\nExtended Match Key:"
              "\n\tClientAuth\t(1.3.6.1.5.5.7.3.2)"
              "\nCustom Match Key:"
              "\n\t1.3.6.1.4.1.32473.1.7"
              "\nDistinguished Name Matching:"
              "\n\tWildcard : Enabled\tOperator : Equal\tMatchCase : Enabled\n\tName : CN\tPattern : .corp.example.com\n"
              "\n\tWildcard : Disabled\tOperator : NotEqual\tMatchCase : Disabled\n\tName : ISSUER-O\tPattern : Test "
              "Authority\n",
              match->dump());
}

TEST_F(SampleProfile, CertificateEnrollmentSettings)
{
    ASSERT_EQ(0, m_profile->status);
    const CertificateEnrollment* enrollment = m_profile->settings->getCertificateEnrollment();
    ASSERT_NE(nullptr, enrollment);
    EXPECT_EQ(14, enrollment->GetExpirationThreshold());
    EXPECT_EQ("vpn.corp.example.com/enroll", enrollment->GetAutomaticSCEPHost());
    EXPECT_EQ("http://ca.corp.example.com/scep", enrollment->GetCAURL());
    EXPECT_TRUE(enrollment->GetPromptForChallengePW());
    EXPECT_EQ("3C:5A:91:0E:7B:D2:48:F6:A1:09:6C:E3:2B:7D:5F:80:14:C9:A6:3E", enrollment->GetCAThumbprint());
    EXPECT_EQ("User", enrollment->GetCertImportStore());
    EXPECT_TRUE(enrollment->HasSCEPData());
    EXPECT_EQ("corp.example.com", enrollment->GetCADomain());
    // The %USER% placeholders are expected untouched: reading the profile does not fill them in.
    EXPECT_EQ((Strings{"CN=%USER%", "OU=Engineering", "O=Example Corp", "C=NZ", "EA=%USER%@corp.example.com"}),
              enrollment->GetDNAttrList());
    EXPECT_EQ(2048, enrollment->GetKeySize());
    EXPECT_TRUE(enrollment->GetDisplayGetCertButton());
    EXPECT_FALSE(enrollment->GetCertAccessControl());
}

TEST_F(SampleProfile, ReadsWithoutComplaint)
{
    ASSERT_EQ(0, m_profile->status);
    // The messages checked here were captured while the fixture was being built, since the test
    // body itself reads nothing.
    EXPECT_FALSE(m_log.has("Unrecognized"));
    EXPECT_FALSE(m_log.has("Unable to"));
    EXPECT_FALSE(m_log.has("Invalid"));
    EXPECT_FALSE(m_log.has("Attempt to allow"));
}

// The local policy reader over hand-written files in a temporary install
// root: defaults, every element kind, the update-policy structure, the
// version check, failed reads (most restrictive, failing on every call),
// hostile files, and the optional singleton.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <list>
#include <string>
#include <vector>

#include "Common/Utility/CStoragePath.h"
#include "Common/Xml/XmlLocalQVPolMgr.h"
#include "TestSeams.h"
#include "errors/CSTORAGEPATHErrors.h"
#include "errors/GLOBALErrors.h"
#include "support/CapturedLog.h"
#include "support/DefaultLocalPolicy.h"
#include "support/TempInstallRoot.h"

namespace {

// A bare name: the fixture places it in the temporary install root, while the tests without a
// storage-path service check that it is not used relative to the working directory.
const char kFileName[] = "GlimmerwayLocalPolicy.xml";

// Wraps the elements in a root that carries the client's own version, so that these documents do
// not cause the version warning.
std::string policyDoc(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<GlimmerwayLocalPolicy qvversion=\"1.0.00001\">\n" + body +
           "\n</GlimmerwayLocalPolicy>\n";
}

// Checks the policy that applies when there is no file: restrictions off, updates allowed and no
// version. A loaded document made by policyDoc would fail here because its version is stored.
void expectDefaults(const LocalQVPolicyInfo& p)
{
    EXPECT_EQ(p.GetQVVersion(), "");
    EXPECT_FALSE(p.UseFIPSMode());
    EXPECT_FALSE(p.BypassDownloader());
    EXPECT_FALSE(p.RestrictScriptWebDeploy());
    EXPECT_FALSE(p.RestrictHelpWebDeploy());
    EXPECT_FALSE(p.RestrictResourceWebDeploy());
    EXPECT_FALSE(p.RestrictLocalizationWebDeploy());
    EXPECT_FALSE(p.RestrictWebLaunchMode());
    EXPECT_FALSE(p.StrictCertTrustMode());
    EXPECT_FALSE(p.IsCRLCheckEnabled());
    EXPECT_FALSE(p.IsOCSPRevocationEnabled());
    EXPECT_EQ(p.RestrictPrefCachingStr(), "false");
    // The first flag stands for the word "false" and is set in the default. It stays set when
    // other words are added, as the list "Credentials,Thumbprints" shows further down.
    EXPECT_EQ(p.RestrictPrefCaching(), (std::vector<bool>{true, false, false, false, false, false}));
    EXPECT_EQ(p.RestrictTunnelProtocols(), RESTRICT_TUNNEL_PROTOCOL_FALSE);
    EXPECT_EQ(p.ExcludeCertStores(), 0u);
    EXPECT_FALSE(p.IsRestrictServerCertStore());
    EXPECT_TRUE(p.IsSoftwareUpdateAllowed());
    EXPECT_TRUE(p.IsComplianceModuleSoftwareUpdateAllowed());
    EXPECT_TRUE(p.IsVPNProfileUpdateAllowed());
    EXPECT_TRUE(p.IsMgmtVPNProfileUpdateAllowed());
    EXPECT_TRUE(p.IsOZEProfileUpdateAllowed());
    EXPECT_TRUE(p.IsServiceProfileUpdateAllowed());
    EXPECT_TRUE(p.IsScriptUpdateAllowed());
    EXPECT_TRUE(p.IsHelpUpdateAllowed());
    EXPECT_TRUE(p.IsResourceUpdateAllowed());
    EXPECT_TRUE(p.IsLocalizationUpdateAllowed());
    EXPECT_TRUE(p.GetAuthorizedServerList().empty());
}

// Checks the policy that takes effect after a failed read: the switches that restrict are on and
// the ones that allow updates are off. The version and the tunnel protocols are not checked here.
// The test for failed reads looks at the protocols itself.
void expectMostRestrictive(const LocalQVPolicyInfo& p)
{
    EXPECT_TRUE(p.UseFIPSMode());
    EXPECT_TRUE(p.BypassDownloader());
    EXPECT_TRUE(p.RestrictScriptWebDeploy());
    EXPECT_TRUE(p.RestrictHelpWebDeploy());
    EXPECT_TRUE(p.RestrictResourceWebDeploy());
    EXPECT_TRUE(p.RestrictLocalizationWebDeploy());
    EXPECT_TRUE(p.RestrictWebLaunchMode());
    EXPECT_TRUE(p.StrictCertTrustMode());
    EXPECT_TRUE(p.IsCRLCheckEnabled());
    EXPECT_TRUE(p.IsOCSPRevocationEnabled());
    EXPECT_EQ(p.RestrictPrefCaching(), (std::vector<bool>{true, true, true, true, true, true}));
    // The sum of the four store exclusions. The exclusion test reaches the same number by
    // switching them on one by one.
    EXPECT_EQ(p.ExcludeCertStores(), 0x2DCFu);
    EXPECT_TRUE(p.IsRestrictServerCertStore());
    EXPECT_FALSE(p.IsSoftwareUpdateAllowed());
    EXPECT_FALSE(p.IsComplianceModuleSoftwareUpdateAllowed());
    EXPECT_FALSE(p.IsVPNProfileUpdateAllowed());
    EXPECT_FALSE(p.IsMgmtVPNProfileUpdateAllowed());
    EXPECT_FALSE(p.IsOZEProfileUpdateAllowed());
    EXPECT_FALSE(p.IsServiceProfileUpdateAllowed());
    EXPECT_FALSE(p.IsScriptUpdateAllowed());
    EXPECT_FALSE(p.IsHelpUpdateAllowed());
    EXPECT_FALSE(p.IsResourceUpdateAllowed());
    EXPECT_FALSE(p.IsLocalizationUpdateAllowed());
    // With updates from any server turned off, an entry left in this list would still name a
    // server to accept, so it has to be empty.
    EXPECT_TRUE(p.GetAuthorizedServerList().empty());
}

// Members are built in the order they are declared: the install root exists and the log is being
// captured before the reader is created, and the reader is gone before either is taken down. One
// reader serves a whole test, so repeated loads also check that a load starts from a clean policy
// and keeps nothing of the previous file.
class XmlLocalQVPolMgrTest : public ::testing::Test {
protected:
    // Writes the file and loads it into a fresh reader.
    long load(const std::string& content)
    {
        m_root.dir.write(kFileName, content);
        return m_reader.LoadLocalGlimmerwayPolicy();
    }
    LocalQVPolicyInfo loaded(const std::string& body)
    {
        // A failed load is reported with the body but does not stop the test. The policy is
        // returned by value, so it stays usable after the next load.
        EXPECT_EQ(load(policyDoc(body)), 0) << body;
        return m_reader.GetLocalPolicyInfo();
    }

    TempInstallRoot m_root;
    testsupport::CapturedLog m_log;
    XmlLocalQVPolMgr m_reader;
};

}  // namespace

TEST_F(XmlLocalQVPolMgrTest, MissingFileIsTheDefaultPolicyWithSuccess)
{
    EXPECT_FALSE(m_reader.LocalPolicyFileExists());
    EXPECT_EQ(m_reader.getLocalSecurityPolicyDir(), m_root.dir.path() + "/");
    EXPECT_EQ(m_reader.LoadLocalGlimmerwayPolicy(), 0);
    expectDefaults(m_reader.GetLocalPolicyInfo());
    // Starting from the opposite policy proves that the call fills in the object. Had it left the
    // argument alone, the check for defaults would fail.
    LocalQVPolicyInfo out = LocalQVPolicyInfo::MostRestrictive();
    EXPECT_EQ(m_reader.GetLocalPolicyInfo(out), 0);
    expectDefaults(out);

    // A directory of that name is a policy that cannot be read, not a
    // missing one (every other kind of name: LocalPolicyInForceTest).
    ASSERT_EQ(mkdir(m_root.dir.file(kFileName).c_str(), 0700), 0);
    // Failing here matters because treating the unreadable entry as absent would bring back the
    // defaults, which restrict nothing.
    EXPECT_NE(m_reader.LoadLocalGlimmerwayPolicy(), 0);
    expectMostRestrictive(m_reader.GetLocalPolicyInfo());
    EXPECT_TRUE(m_log.has("is there but cannot be read"));
}

TEST_F(XmlLocalQVPolMgrTest, SwitchesAreTrueOnlyForTheExactText)
{
    // Pairs an element name with the getter that must reflect it, so that one loop can cover the
    // switches.
    struct Switch {
        const char* element;
        bool (LocalQVPolicyInfo::*get)() const;
    };
    // Eleven switches meet ten texts, which makes 110 loads. Of the texts the first three come out
    // as "true" once the parser has resolved them (&#114; is the letter r). The others differ by
    // case, a blank or extra letters and must read as false.
    const Switch switches[] = {
        {"FipsMode", &LocalQVPolicyInfo::UseFIPSMode},
        {"BypassDownloader", &LocalQVPolicyInfo::BypassDownloader},
        {"RestrictScriptWebDeploy", &LocalQVPolicyInfo::RestrictScriptWebDeploy},
        {"RestrictHelpWebDeploy", &LocalQVPolicyInfo::RestrictHelpWebDeploy},
        {"RestrictResourceWebDeploy", &LocalQVPolicyInfo::RestrictResourceWebDeploy},
        {"RestrictLocalizationWebDeploy", &LocalQVPolicyInfo::RestrictLocalizationWebDeploy},
        {"RestrictWebLaunch", &LocalQVPolicyInfo::RestrictWebLaunchMode},
        {"StrictCertificateTrust", &LocalQVPolicyInfo::StrictCertTrustMode},
        {"EnableCRLCheck", &LocalQVPolicyInfo::IsCRLCheckEnabled},
        {"OCSPRevocation", &LocalQVPolicyInfo::IsOCSPRevocationEnabled},
        {"RestrictServerCertStore", &LocalQVPolicyInfo::IsRestrictServerCertStore},
    };
    // Text split by the parser (a character reference, CDATA) is one value.
    const std::pair<const char*, bool> texts[] = {
        {"true", true},   {"t&#114;ue", true}, {"tr<![CDATA[ue]]>", true}, {"True", false}, {" true", false},
        {"true ", false}, {"TRUE", false},     {"1", false},                {"yes", false},  {"truetrue", false},
    };
    for (const Switch& s : switches) {
        for (const auto& text : texts) {
            const std::string body = std::string("<") + s.element + ">" + text.first + "</" + s.element + ">";
            // The getter runs on the temporary returned by loaded, which lives until the end of
            // the full expression.
            EXPECT_EQ((loaded(body).*s.get)(), text.second) << body;
        }
    }
    // Server certificates from the machine stores only also mean strict trust.
    const LocalQVPolicyInfo p = loaded("<RestrictServerCertStore>true</RestrictServerCertStore>");
    EXPECT_TRUE(p.StrictCertTrustMode());
    EXPECT_TRUE(p.IsRestrictServerCertStore());
    // A later "false" turns an earlier "true" off again.
    EXPECT_FALSE(loaded("<FipsMode>true</FipsMode><FipsMode>false</FipsMode>").UseFIPSMode());
    EXPECT_TRUE(m_log.has("FIPS mode is disabled."));
    // A switch counts wherever it stands in the document, here below an unrelated element. The
    // update switches are stricter and need their own section.
    EXPECT_TRUE(loaded("<Other><FipsMode>true</FipsMode></Other>").UseFIPSMode());
    EXPECT_TRUE(m_log.has("FIPS mode is enabled."));
}

TEST_F(XmlLocalQVPolMgrTest, PreferenceCachingLists)
{
    // The text is cut at commas, and a piece must match a known word exactly, in case and without
    // blanks. One unknown or empty piece discards the whole list, so "All," ends as "false"
    // because of the empty piece after the comma. The word "false" inside a list does the same. An
    // accepted list is written back after a leading "false" in a fixed order with duplicates
    // removed: "Thumbprints,Credentials,Thumbprints" becomes "false,Credentials,Thumbprints".
    const std::pair<const char*, const char*> cases[] = {
        {"Credentials,Thumbprints", "false,Credentials,Thumbprints"},
        {"Credentials, All", "false"},  // the second piece begins with a blank
        {"All,false,Credentials", "false"},
        {"Credentials,,All", "false"},
        {"CredentialsAndThumbprints", "false,CredentialsAndThumbprints"},
        {"AutomaticServerSelection,All", "false,AutomaticServerSelection,All"},
        {"Thumbprints,Credentials,Thumbprints", "false,Credentials,Thumbprints"},
        {"credentials", "false"},
        {"All,", "false"},
        {"false", "false"},
    };
    for (const auto& c : cases) {
        const LocalQVPolicyInfo p =
            loaded(std::string("<RestrictPreferenceCaching>") + c.first + "</RestrictPreferenceCaching>");
        EXPECT_EQ(p.RestrictPrefCachingStr(), c.second) << c.first;
    }
    const LocalQVPolicyInfo p = loaded("<RestrictPreferenceCaching>Credentials,Thumbprints</RestrictPreferenceCaching>");
    // The same list as flags: the first three positions are "false", Credentials and Thumbprints,
    // and the other three stay off.
    EXPECT_EQ(p.RestrictPrefCaching(), (std::vector<bool>{true, true, true, false, false, false}));
}

TEST_F(XmlLocalQVPolMgrTest, TunnelProtocols)
{
    // The protocol words match in upper, lower or mixed case, but the word that lifts the
    // restriction has to be lower-case "false". With TLS followed by FALSE the result is therefore
    // still TLS. A leading blank makes a word unknown, and with no earlier value in the document
    // the default remains.
    const std::pair<const char*, RestrictTunnelProtocolOption> cases[] = {
        {"<RestrictTunnelProtocols>TLS</RestrictTunnelProtocols>", RESTRICT_TUNNEL_PROTOCOL_TLS},
        {"<RestrictTunnelProtocols>tls</RestrictTunnelProtocols>", RESTRICT_TUNNEL_PROTOCOL_TLS},
        {"<RestrictTunnelProtocols>Tls</RestrictTunnelProtocols>", RESTRICT_TUNNEL_PROTOCOL_TLS},
        {"<RestrictTunnelProtocols>IPSec</RestrictTunnelProtocols>", RESTRICT_TUNNEL_PROTOCOL_IPSEC},
        {"<RestrictTunnelProtocols>IPSEC</RestrictTunnelProtocols>", RESTRICT_TUNNEL_PROTOCOL_IPSEC},
        // FALSE and unknown words leave the earlier value; "false" clears it.
        {"<RestrictTunnelProtocols>TLS</RestrictTunnelProtocols><RestrictTunnelProtocols>FALSE</RestrictTunnelProtocols>",
         RESTRICT_TUNNEL_PROTOCOL_TLS},
        {"<RestrictTunnelProtocols>ipsec</RestrictTunnelProtocols><RestrictTunnelProtocols>tlsx</RestrictTunnelProtocols>",
         RESTRICT_TUNNEL_PROTOCOL_IPSEC},
        {"<RestrictTunnelProtocols>TLS</RestrictTunnelProtocols><RestrictTunnelProtocols>false</RestrictTunnelProtocols>",
         RESTRICT_TUNNEL_PROTOCOL_FALSE},
        {"<RestrictTunnelProtocols> tls</RestrictTunnelProtocols>", RESTRICT_TUNNEL_PROTOCOL_FALSE},
    };
    // The earlier value a case refers to comes from the same document, since a load does not carry
    // over the protocol of the case before.
    for (const auto& c : cases) {
        EXPECT_EQ(loaded(c.first).RestrictTunnelProtocols(), c.second) << c.first;
    }
}

TEST_F(XmlLocalQVPolMgrTest, StoreExclusionsAddUp)
{
    LocalQVPolicyInfo p = loaded("<ExcludeMacNativeCertStore>true</ExcludeMacNativeCertStore>"
                                 "<ExcludeWinNativeCertStore>true</ExcludeWinNativeCertStore>");
    // The exclusions are kept as one bit mask, and this is what the Mac and Windows elements give
    // together. The getters below must report these two stores and leave the other two alone.
    EXPECT_EQ(p.ExcludeCertStores(), 0x21C7u);
    EXPECT_TRUE(p.ExcludeMacNativeCertStores());
    EXPECT_TRUE(p.ExcludeWinNativeCertStores());
    EXPECT_FALSE(p.ExcludePemFileCertStores());
    EXPECT_FALSE(p.ExcludeFirefoxNSSCertStores());

    p = loaded("<ExcludeFirefoxNSSCertStore>true</ExcludeFirefoxNSSCertStore>"
               "<ExcludePemFileCertStore>true</ExcludePemFileCertStore>"
               "<ExcludeMacNativeCertStore>true</ExcludeMacNativeCertStore>"
               "<ExcludeWinNativeCertStore>true</ExcludeWinNativeCertStore>"
               "<ExcludePemFileCertStore>false</ExcludePemFileCertStore>");  // never clears
    // The mask adds up from its parts: 0x21C7 for Mac and Windows, 0xC00 for the PEM files and 0x8
    // from Firefox make 0x2DCF. The closing "false" for the PEM store does not take 0xC00 out
    // again, unlike the plain switches, where the last value wins.
    EXPECT_EQ(p.ExcludeCertStores(), 0x2DCFu);

    p = loaded("<ExcludePemFileCertStore>false</ExcludePemFileCertStore>"
               "<ExcludeFirefoxNSSCertStore>TRUE</ExcludeFirefoxNSSCertStore>");
    // Neither text is the exact "true", so no bit is set.
    EXPECT_EQ(p.ExcludeCertStores(), 0u);
    p = loaded("<ExcludePemFileCertStore>true</ExcludePemFileCertStore>");
    EXPECT_EQ(p.ExcludeCertStores(), 0xC00u);
    EXPECT_TRUE(p.ExcludePemFileCertStores());
}

TEST_F(XmlLocalQVPolMgrTest, UpdatePolicyStructure)
{
    // The ten switches default to allowed, so the document sets them to "false" to make a change
    // visible. They are honoured here because they stand inside UpdatePolicy.
    LocalQVPolicyInfo p = loaded("<UpdatePolicy>\n"
                                 "  <AllowSoftwareUpdatesFromAnyServer>false</AllowSoftwareUpdatesFromAnyServer>\n"
                                 "  <AllowComplianceModuleUpdatesFromAnyServer>false</AllowComplianceModuleUpdatesFromAnyServer>\n"
                                 "  <AllowVPNProfileUpdatesFromAnyServer>false</AllowVPNProfileUpdatesFromAnyServer>\n"
                                 "  <AllowManagementVPNProfileUpdatesFromAnyServer>false</AllowManagementVPNProfileUpdatesFromAnyServer>\n"
                                 "  <AllowOZEProfileUpdatesFromAnyServer>false</AllowOZEProfileUpdatesFromAnyServer>\n"
                                 "  <AllowServiceProfileUpdatesFromAnyServer>false</AllowServiceProfileUpdatesFromAnyServer>\n"
                                 "  <AllowScriptUpdatesFromAnyServer>false</AllowScriptUpdatesFromAnyServer>\n"
                                 "  <AllowHelpUpdatesFromAnyServer>false</AllowHelpUpdatesFromAnyServer>\n"
                                 "  <AllowResourceUpdatesFromAnyServer>false</AllowResourceUpdatesFromAnyServer>\n"
                                 "  <AllowLocalizationUpdatesFromAnyServer>false</AllowLocalizationUpdatesFromAnyServer>\n"
                                 "  <AuthorizedServerList>\n"
                                 "    <ServerName>vpn1.example.com</ServerName>\n"
                                 "    <ServerName>192.0.2.7</ServerName>\n"
                                 "  </AuthorizedServerList>\n"
                                 "</UpdatePolicy>");
    EXPECT_FALSE(p.IsSoftwareUpdateAllowed());
    EXPECT_FALSE(p.IsComplianceModuleSoftwareUpdateAllowed());
    EXPECT_FALSE(p.IsVPNProfileUpdateAllowed());
    EXPECT_FALSE(p.IsMgmtVPNProfileUpdateAllowed());
    EXPECT_FALSE(p.IsOZEProfileUpdateAllowed());
    EXPECT_FALSE(p.IsServiceProfileUpdateAllowed());
    EXPECT_FALSE(p.IsScriptUpdateAllowed());
    EXPECT_FALSE(p.IsHelpUpdateAllowed());
    EXPECT_FALSE(p.IsResourceUpdateAllowed());
    EXPECT_FALSE(p.IsLocalizationUpdateAllowed());
    // Servers are kept in the order of the file.
    EXPECT_EQ(p.GetAuthorizedServerList(), (std::list<std::string>{"vpn1.example.com", "192.0.2.7"}));
    // This has to be checked before the misplaced elements below are loaded, because the captured
    // log keeps its lines until it is cleared.
    EXPECT_FALSE(m_log.has("Local Policy XML structure is incorrect."));

    // Directly under the root: a warning, and the kind stays allowed.
    p = loaded("<AllowScriptUpdatesFromAnyServer>false</AllowScriptUpdatesFromAnyServer>");
    EXPECT_TRUE(p.IsScriptUpdateAllowed());
    EXPECT_TRUE(m_log.has("Local Policy XML structure is incorrect."));

    // After the section has closed, too.
    m_log.clear();
    // The log was cleared first, as the case above has already written the same warning and would
    // satisfy the check on its own.
    p = loaded("<UpdatePolicy></UpdatePolicy><AllowHelpUpdatesFromAnyServer>false</AllowHelpUpdatesFromAnyServer>");
    EXPECT_TRUE(p.IsHelpUpdateAllowed());
    EXPECT_TRUE(m_log.has("Local Policy XML structure is incorrect."));

    // ServerName counts only inside an AuthorizedServerList inside UpdatePolicy.
    const char* misplaced[] = {
        "<AuthorizedServerList><ServerName>a</ServerName></AuthorizedServerList>",
        "<ServerName>a</ServerName>",
        "<UpdatePolicy><ServerName>a</ServerName></UpdatePolicy>",
        "<UpdatePolicy><AuthorizedServerList></AuthorizedServerList><ServerName>a</ServerName></UpdatePolicy>",
        "<AuthorizedServerList><UpdatePolicy><ServerName>a</ServerName></UpdatePolicy></AuthorizedServerList>",
    };
    // Both sections must be open, with the list inside UpdatePolicy. The last body has both open
    // but nested the other way round, and the one before it closes the list too early. In each of
    // the five the name is dropped, while the load itself still succeeds.
    for (const char* body : misplaced) {
        EXPECT_TRUE(loaded(body).GetAuthorizedServerList().empty()) << body;
    }
    // A name split by the parser is one entry; an empty one is none.
    p = loaded("<UpdatePolicy><AuthorizedServerList><ServerName>a&amp;b<![CDATA[<c>]]></ServerName>"
               "<ServerName></ServerName><ServerName>z</ServerName></AuthorizedServerList></UpdatePolicy>");
    // The text is gathered until the end tag and stored then, so "a&", "b" and "<c>" become one
    // name however the parser cuts them. Storing piece by piece would turn parts of a name into
    // servers of their own.
    EXPECT_EQ(p.GetAuthorizedServerList(), (std::list<std::string>{"a&b<c>", "z"}));
}

TEST_F(XmlLocalQVPolMgrTest, NewerVersionOnlyWarns)
{
    const char kWarning[] = "The parsed Local Security Policy File version is newer than the current Tavik Quillon. "
                            "Unexpected behaviors can result.";
    // The client is 1.0.00001.
    const std::pair<const char*, bool> versions[] = {
        {"1.0.2", true},      {"1,0,00002", true}, {"2", true},     {"1.1", true},     {"1.0.1.1", true},
        {"1.0.00001", false}, {"1.0.1", false},    {"1.0", false},  {"1.0.0", false},  {"abc", false},
        {"", false},          {"0.9.99999", false}, {"1.0.1x", false},
    };
    for (const auto& v : versions) {
        // Without this a warning from an earlier version in the table would still be found for a
        // later one that must not warn.
        m_log.clear();
        // Built by hand because policyDoc fixes the version.
        const std::string doc = std::string("<GlimmerwayLocalPolicy qvversion=\"") + v.first +
                                "\"><FipsMode>true</FipsMode></GlimmerwayLocalPolicy>";
        ASSERT_EQ(load(doc), 0) << v.first;
        const LocalQVPolicyInfo p = m_reader.GetLocalPolicyInfo();
        // The version is stored as it was written, even where it cannot be compared.
        EXPECT_EQ(p.GetQVVersion(), v.first);
        EXPECT_TRUE(p.UseFIPSMode()) << v.first;  // reading goes on
        EXPECT_EQ(m_log.has(kWarning), v.second) << v.first;
    }
    // The attribute counts on the root element only.
    ASSERT_EQ(load("<GlimmerwayLocalPolicy><Other qvversion=\"9\"/></GlimmerwayLocalPolicy>"), 0);
    // The 9 on the inner element is ignored. Were it taken, the version would not be empty.
    EXPECT_EQ(m_reader.GetLocalPolicyInfo().GetQVVersion(), "");
}

TEST_F(XmlLocalQVPolMgrTest, FailedReadIsMostRestrictiveAndKeepsFailing)
{
    // Everything before the break would loosen or set something.
    const std::string broken = "<GlimmerwayLocalPolicy><RestrictTunnelProtocols>tls</RestrictTunnelProtocols>"
                               "<UpdatePolicy><AuthorizedServerList><ServerName>evil.example</ServerName>"
                               "</AuthorizedServerList></UpdatePolicy><FipsMode>fal";
    // The document breaks off inside FipsMode, after the protocol and the server name have been
    // delivered in full. This makes sure there are values from the failed read that have to be
    // thrown away.
    const long status = load(broken);
    EXPECT_EQ(status, GLOBAL_ERROR_UNEXPECTED);
    EXPECT_TRUE(m_log.has("XmlParser::parseFile"));
    expectMostRestrictive(m_reader.GetLocalPolicyInfo());
    // The protocol is back at its unrestricted value, so the tls read before the break was dropped
    // and not merged into the replacement policy.
    EXPECT_EQ(m_reader.GetLocalPolicyInfo().RestrictTunnelProtocols(), RESTRICT_TUNNEL_PROTOCOL_FALSE);

    for (int call = 0; call < 3; ++call) {
        // A new default policy on each pass shows that the call fills in the restrictive one each
        // time and does not just return the status.
        LocalQVPolicyInfo out = testsupport::defaultLocalPolicy();
        EXPECT_EQ(m_reader.GetLocalPolicyInfo(out), status) << call;
        expectMostRestrictive(out);
    }
    // A reset does not lift the restrictions while the last read counts as failed. Otherwise a
    // caller could get back to the permissive defaults without a readable file.
    m_reader.ResetLocalPolicyInfo();
    expectMostRestrictive(m_reader.GetLocalPolicyInfo());
    EXPECT_EQ(m_reader.LoadLocalGlimmerwayPolicy(), status);
    expectMostRestrictive(m_reader.GetLocalPolicyInfo());

    // A repaired file reads normally again; so does a removed one.
    ASSERT_EQ(load(policyDoc("<BypassDownloader>true</BypassDownloader>")), 0);
    // Beginning with the restrictive policy, a false UseFIPSMode below can only come from the
    // repaired file having been read and copied out.
    LocalQVPolicyInfo out = LocalQVPolicyInfo::MostRestrictive();
    EXPECT_EQ(m_reader.GetLocalPolicyInfo(out), 0);
    EXPECT_TRUE(out.BypassDownloader());
    EXPECT_FALSE(out.UseFIPSMode());
    // Puts the reader back into the failed state, so that the success after the removal is a real
    // change and not left over from the repaired file.
    ASSERT_EQ(load("<x"), status);
    ASSERT_EQ(unlink(m_root.dir.file(kFileName).c_str()), 0);
    EXPECT_EQ(m_reader.LoadLocalGlimmerwayPolicy(), 0);
    expectDefaults(m_reader.GetLocalPolicyInfo());
}

TEST_F(XmlLocalQVPolMgrTest, HostileFilesGetAStatusAndALogLine)
{
    // The file holds exactly the text a switch needs. If the external entity were fetched,
    // FipsMode would read as "true" and the load would succeed, so the expected failure shows that
    // it was not.
    m_root.dir.write("secret.txt", "true");
    // About three times the 65536 bytes a value may hold.
    const std::string big(200000, 'x');
    // The log text is part of the expectation because it tells a refusal by the parser from one by
    // the reader's own size limit.
    struct Case {
        const char* what;
        std::string content;
        long status;
        const char* logged;
    };
    // Two kinds of refusal are mixed here. Malformed documents and those with a document type fail
    // in the parser, and oversized values are stopped by the reader with a status of its own. The
    // nested entities come to 10 * 8 * 8 * 8 = 5120 bytes each for d and 15360 for the name, well
    // below the limit, so that case does not depend on the size check. The value in pieces has
    // 40000 + 1 + 40000 = 80001 bytes: no piece is too long, so the limit must apply to the sum.
    const Case cases[] = {
        {"empty", "", GLOBAL_ERROR_UNEXPECTED, "XmlParser::parseFile"},
        {"blank", "  \n\t ", GLOBAL_ERROR_UNEXPECTED, "XmlParser::parseFile"},
        {"truncated", "<?xml version=\"1.0\"?><GlimmerwayLocalPolicy><FipsMode>tr", GLOBAL_ERROR_UNEXPECTED,
         "XmlParser::parseFile"},
        {"binary", std::string("\x00\xff\xfe<\x01", 5), GLOBAL_ERROR_UNEXPECTED, "XmlParser::parseFile"},
        {"external entity",
         "<!DOCTYPE GlimmerwayLocalPolicy [<!ENTITY t SYSTEM \"" + m_root.dir.file("secret.txt") +
             "\">]><GlimmerwayLocalPolicy><FipsMode>&t;</FipsMode></GlimmerwayLocalPolicy>",
         GLOBAL_ERROR_UNEXPECTED, "XmlParser::parseFile"},
        {"entity expansion",
         "<!DOCTYPE GlimmerwayLocalPolicy [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
         "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
         "<GlimmerwayLocalPolicy><UpdatePolicy><AuthorizedServerList><ServerName>&d;&d;&d;</ServerName>"
         "</AuthorizedServerList></UpdatePolicy></GlimmerwayLocalPolicy>",
         GLOBAL_ERROR_UNEXPECTED, "XmlParser::parseFile"},
        {"deep nesting", std::string("<GlimmerwayLocalPolicy>") + [] {
             // Opens 5000 elements and closes none of them.
             std::string s;
             for (int i = 0; i < 5000; ++i) s += "<a>";
             return s;
         }(),
         GLOBAL_ERROR_UNEXPECTED, "XmlParser::parseFile"},
        {"huge value", policyDoc("<FipsMode>" + big + "</FipsMode>"), XMLLOCALQVPOLMGR_ERROR_INSUFFICIENT_BUFFER,
         "element FipsMode holds more than 65536 bytes"},
        {"huge server name",
         policyDoc("<UpdatePolicy><AuthorizedServerList><ServerName>" + big +
                   "</ServerName></AuthorizedServerList></UpdatePolicy>"),
         XMLLOCALQVPOLMGR_ERROR_INSUFFICIENT_BUFFER, "element ServerName holds more than 65536 bytes"},
        {"huge value in pieces", policyDoc("<RestrictPreferenceCaching>" + std::string(40000, 'y') + "&amp;" +
                                           std::string(40000, 'y') + "</RestrictPreferenceCaching>"),
         XMLLOCALQVPOLMGR_ERROR_INSUFFICIENT_BUFFER, "element RestrictPreferenceCaching holds more than"},
        {"huge version", "<GlimmerwayLocalPolicy qvversion=\"" + std::string(70000, '9') + "\"/>",
         XMLLOCALQVPOLMGR_ERROR_INSUFFICIENT_BUFFER, "attribute qvversion holds more than 65536 bytes"},
        {"two roots", "<GlimmerwayLocalPolicy/><GlimmerwayLocalPolicy/>", GLOBAL_ERROR_UNEXPECTED,
         "XmlParser::parseFile"},
        {"control character", policyDoc("<FipsMode>true\x01</FipsMode>"), GLOBAL_ERROR_UNEXPECTED,
         "XmlParser::parseFile"},
    };
    for (const Case& c : cases) {
        // Most cases expect the same log text, so a line left by the previous one would hide a
        // missing one.
        m_log.clear();
        EXPECT_EQ(load(c.content), c.status) << c.what;
        EXPECT_TRUE(m_log.has(c.logged)) << c.what;
        expectMostRestrictive(m_reader.GetLocalPolicyInfo());
        EXPECT_TRUE(m_reader.GetLocalPolicyInfo().GetAuthorizedServerList().empty()) << c.what;
    }

    // The system's documents never carry a document type: one with an
    // internal entity or an external DTD is refused like any broken file.
    for (const char* doc : {"<!DOCTYPE GlimmerwayLocalPolicy [<!ENTITY t \"true\">]>"
                            "<GlimmerwayLocalPolicy><FipsMode>&t;</FipsMode></GlimmerwayLocalPolicy>",
                            "<!DOCTYPE GlimmerwayLocalPolicy SYSTEM \"http://127.0.0.1:9/policy.dtd\">"
                            "<GlimmerwayLocalPolicy><BypassDownloader>true</BypassDownloader></GlimmerwayLocalPolicy>"}) {
        // Apart from the document type both texts are well-formed policies that would load with
        // status 0. The status is what shows the refusal, since the restrictive policy has these
        // switches on as well.
        EXPECT_EQ(load(doc), GLOBAL_ERROR_UNEXPECTED) << doc;
        expectMostRestrictive(m_reader.GetLocalPolicyInfo());
    }

    // Long text where no value is read costs nothing.
    ASSERT_EQ(load(policyDoc("<Comment>" + big + "</Comment>" + std::string(100000, ' ') +
                             "<UpdatePolicy>" + big + "<AllowHelpUpdatesFromAnyServer>false"
                             "</AllowHelpUpdatesFromAnyServer></UpdatePolicy>")),
              0);
    // The size limit applies to elements whose text is read as a value. The 200000 bytes directly
    // inside UpdatePolicy and in Comment are passed over, and the switch after them still takes
    // effect.
    EXPECT_FALSE(m_reader.GetLocalPolicyInfo().IsHelpUpdateAllowed());

    // A value at the limit is still read.
    ASSERT_EQ(load(policyDoc("<UpdatePolicy><AuthorizedServerList><ServerName>" + std::string(65536, 's') +
                             "</ServerName></AuthorizedServerList></UpdatePolicy>")),
              0);
    // Exactly 65536 bytes pass, so the limit refuses what is longer and not what is equal.
    EXPECT_EQ(m_reader.GetLocalPolicyInfo().GetAuthorizedServerList().front().size(), 65536u);
}

// A plain test without the fixture, so no install root and no storage-path service are set up for
// it.
TEST(XmlLocalQVPolMgrNoStorage, DirectoryQueryFailsWithoutTheStoragePathService)
{
    testsupport::CapturedLog log;
    XmlLocalQVPolMgr reader;
    // The old content must be gone after the failure, so that a caller who overlooks the status
    // does not build a path from it.
    std::string dir = "stale";
    EXPECT_EQ(reader.getLocalSecurityPolicyDir(dir), CSTORAGEPATH_ERROR_NO_INSTANCE);
    EXPECT_EQ(dir, "");
    EXPECT_TRUE(log.has("CInstanceSmartPtr<StoragePath>"));
    // This overload has no way to return the status. An empty string and a log line are what the
    // caller gets.
    EXPECT_EQ(reader.getLocalSecurityPolicyDir(), "");
    EXPECT_TRUE(log.has("XmlLocalQVPolMgr::getLocalSecurityPolicyDir"));
}

// Before the storage-path service exists the policy cannot be looked for:
// the reader refuses (the most restrictive policy) instead of taking the
// bare file name in whatever directory the process runs, and the generator
// writes nothing there.
TEST(XmlLocalQVPolMgrNoStorage, ThePolicyIsRefusedAndNeverLookedForInTheWorkingDirectory)
{
    testsupport::CapturedLog log;
    XmlLocalQVPolMgr reader;
    // Not finding the directory differs from not finding the file: a missing file means defaults
    // and success, whereas here the place to look is unknown and the result is a failure.
    EXPECT_EQ(reader.LoadLocalGlimmerwayPolicy(), CSTORAGEPATH_ERROR_NO_INSTANCE);
    expectMostRestrictive(reader.GetLocalPolicyInfo());
    LocalQVPolicyInfo out = LocalQVPolicyInfo::MostRestrictive();
    EXPECT_EQ(reader.GetLocalPolicyInfo(out), CSTORAGEPATH_ERROR_NO_INSTANCE) << "it keeps failing";
    EXPECT_FALSE(reader.LocalPolicyFileExists());

    // Remembers whether such a file was already there, so that the cleanup below does not remove
    // one this test did not create.
    struct stat before {};
    const bool wasThere = stat(kFileName, &before) == 0;
    // The generator takes an argv of writable char pointers, so the argument lives in a string
    // whose buffer can be pointed to. The string must outlive the call.
    std::string argument = "fm=true";
    char* argv[] = {&argument[0]};
    EXPECT_FALSE(reader.GenerateLocalPolicy(argv, 1, true));
    struct stat after {};
    if (!wasThere && stat(kFileName, &after) == 0) {
        // Removed before the failure is reported, as a stray policy file could affect later runs
        // in the same directory.
        unlink(kFileName);
        ADD_FAILURE() << "the generator wrote the policy into the working directory";
    }
}

// An install root that is not an absolute path would name a file relative to
// wherever the process runs: refused like no install root at all.
TEST(XmlLocalQVPolMgrRelativeRoot, ARelativeInstallRootIsRefused)
{
    // Holds the changed environment for the length of the test. As a local object it is undone
    // even when an ASSERT returns early, and being declared first it is destroyed after the reader
    // and the log.
    struct RelativeRoot {
        RelativeRoot()
        {
            // The order counts: the variable is set, then the seams are reloaded to pick it up,
            // and then the storage path is created from it.
            setenv("QUILLON_TEST_INSTALL_ROOT", "relative/root", 1);
            TestSeams::Reload();
            CStoragePath::CreateSingletonInstance(pStoragePath, "");
        }
        ~RelativeRoot()
        {
            // Creation may have failed, in which case there is nothing to release but the
            // environment still has to be restored.
            if (pStoragePath != nullptr) {
                pStoragePath->releaseInstance();
            }
            unsetenv("QUILLON_TEST_INSTALL_ROOT");
            TestSeams::Reload();
        }
        CStoragePath* pStoragePath = nullptr;
    } root;
    // The constructor above cannot stop the test, so the result of the creation is checked here
    // before the pointer is used.
    ASSERT_NE(root.pStoragePath, nullptr);
    // The storage-path service hands out the relative root as it is, with a slash added. The
    // refusal therefore has to show in the reader's calls below.
    ASSERT_EQ(root.pStoragePath->GetMainPath(), "relative/root/");
    testsupport::CapturedLog log;
    XmlLocalQVPolMgr reader;
    std::string dir = "stale";
    EXPECT_NE(reader.getLocalSecurityPolicyDir(dir), 0);
    EXPECT_EQ(dir, "");
    EXPECT_NE(reader.LoadLocalGlimmerwayPolicy(), 0);
    expectMostRestrictive(reader.GetLocalPolicyInfo());
    EXPECT_TRUE(log.has("is not an absolute path"));
}

TEST(XmlLocalQVPolMgrSingleton, HoldersAreCounted)
{
    XmlLocalQVPolMgr* first = nullptr;
    // Creating the singleton counts as the first holder, so the creator owes one release.
    ASSERT_EQ(XmlLocalQVPolMgr::createSingletonInstance(first), 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(XmlLocalQVPolMgr::GetAcquisitionCount(), 1u);
    // An instance that has not read a file yet answers with the defaults.
    expectDefaults(first->GetLocalPolicyInfo());

    // A non-null marker that is not dereferenced. It shows that a refused creation sets the
    // caller's pointer to null and does not leave it untouched.
    XmlLocalQVPolMgr* second = reinterpret_cast<XmlLocalQVPolMgr*>(0x1);
    EXPECT_EQ(XmlLocalQVPolMgr::createSingletonInstance(second), XMLLOCALQVPOLMGR_ERROR_ALREADY_INITIALIZED);
    EXPECT_EQ(second, nullptr);
    // Further holders come in by acquiring, which returns the same object and raises the count to
    // 2.
    EXPECT_EQ(XmlLocalQVPolMgr::acquireInstance(), first);
    EXPECT_EQ(XmlLocalQVPolMgr::GetAcquisitionCount(), 2u);
    first->releaseInstance();
    EXPECT_EQ(XmlLocalQVPolMgr::GetAcquisitionCount(), 1u);
    // This release gives up the last hold, so first must not be used again until a new creation
    // fills it.
    first->releaseInstance();
    EXPECT_EQ(XmlLocalQVPolMgr::GetAcquisitionCount(), 0u);
    // Acquiring does not create: with no holder left it returns null, and callers have to check
    // for that.
    EXPECT_EQ(XmlLocalQVPolMgr::acquireInstance(), nullptr);

    // A plain instance is destroyed by its release (the sanitizer sees a leak
    // otherwise), and leaves the count alone.
    XmlLocalQVPolMgr* plain = new XmlLocalQVPolMgr();
    plain->releaseInstance();
    EXPECT_EQ(XmlLocalQVPolMgr::GetAcquisitionCount(), 0u);
    // After the last release the singleton can be created again. Releasing it at once leaves no
    // instance behind for other tests in the process.
    ASSERT_EQ(XmlLocalQVPolMgr::createSingletonInstance(first), 0);
    first->releaseInstance();
}

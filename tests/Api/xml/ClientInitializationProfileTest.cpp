// ClientInitialization sections read from real profile files: the attribute
// rules of preferences, values a preference refuses, the trusted-server
// list, the older device-lock form and repeated subsections.
#include <functional>

#include <gtest/gtest.h>

#include "Api/Preferences/CertificateMatch.h"
#include "Api/xml/ProfileFiles.h"
#include "support/CapturedLog.h"
#include "support/TempDir.h"

using profiles::document;
using profiles::Loaded;
using testsupport::CapturedLog;

namespace {

// Checks how elements directly under ClientInitialization end up as preferences, as values kept by
// name or as subsections. Its read() places a body in a whole document, parses it and gives the
// result to the test, which then owns it and looks at values, flags and settings. Log messages are
// shared through the fixture and emptied by every read(), so they have to be checked before the
// next one.
class ClientInitialization : public ::testing::Test {
protected:
    std::unique_ptr<Loaded> read(const std::string& body)
    {
        m_log.clear();
        auto p = profiles::load(m_dir.write("p.xml", document(body)));
        // A failed parse leaves the settings empty, and the accessors of Loaded go through them
        // without a check. Bodies must therefore be well-formed; the body is printed to identify
        // the one that was not.
        EXPECT_EQ(0, p->status) << body;
        return p;
    }

    CapturedLog m_log;
    TempDir m_dir;
};

}  // namespace

TEST_F(ClientInitialization, AttributeRules)
{
    // Every case has its own body, check and expected message. The checks receive the loaded
    // profile as a parameter because it exists only once the loop has read the body.
    const struct {
        const char* body;
        std::function<void(const Loaded&)> check;
        // Null means that the log is not looked at for this case, not that it has to be empty.
        const char* logged;
    } cases[] = {
        {"<AutoConnectOnStart UserControllable=\"true\">true</AutoConnectOnStart>",
         [](const Loaded& p) {
             EXPECT_EQ("true", p.value(AutoConnectOnStart));
             EXPECT_TRUE(p.flag(AutoConnectOnStart, UserControllable));
             // Available was not given in the body; closing the element sets it.
             EXPECT_TRUE(p.flag(AutoConnectOnStart, Available));
         },
         nullptr},
        // User control is refused where the table does not allow it, whatever the value.
        {"<ServiceDisable UserControllable=\"true\">true</ServiceDisable>",
         [](const Loaded& p) {
             // Refusing user control does not cost the element its value.
             EXPECT_EQ("true", p.value(ServiceDisable));
             EXPECT_FALSE(p.flag(ServiceDisable, UserControllable));
         },
         "Attempt to allow user control on ServiceDisable"},
        {"<CertificatePinning UserControllable=\"false\">true</CertificatePinning>",
         [](const Loaded& p) { EXPECT_FALSE(p.flag(CertificatePinning, UserControllable)); },
         "Attempt to allow user control on CertificatePinning"},
        // A child cannot be user-controllable under a parent that is not.
        {"<PPPExclusion UserControllable=\"false\">Automatic"
         "<PPPExclusionServerIP UserControllable=\"true\">192.0.2.1</PPPExclusionServerIP></PPPExclusion>",
         [](const Loaded& p) {
             EXPECT_EQ("Automatic", p.value(PPPExclusion));
             // Only the child's flag is refused; its address is still stored.
             EXPECT_EQ("192.0.2.1", p.value(PPPExclusionServerIP));
             EXPECT_FALSE(p.flag(PPPExclusionServerIP, UserControllable));
         },
         "Child preference PPPExclusionServerIP cannot be User Controllable in the profile if its parent is not."},
        {"<PPPExclusion UserControllable=\"true\">Override"
         "<PPPExclusionServerIP UserControllable=\"true\">192.0.2.1</PPPExclusionServerIP></PPPExclusion>",
         [](const Loaded& p) {
             EXPECT_EQ("Override", p.value(PPPExclusion));
             // The same child is accepted here, since its parent's attribute was read before the
             // child opened.
             EXPECT_TRUE(p.flag(PPPExclusionServerIP, UserControllable));
         },
         nullptr},
        // Available is set when the element closes, whatever the attribute said.
        {"<LocalLanAccess Available=\"false\" PostAuthVerification=\"true\">true</LocalLanAccess>",
         [](const Loaded& p) {
             EXPECT_TRUE(p.flag(LocalLanAccess, Available));
             EXPECT_TRUE(p.flag(LocalLanAccess, PostAuthVerification));
         },
         nullptr},
        {"<LocalLanAccess Visible=\"true\">true</LocalLanAccess>",
         [](const Loaded& p) { EXPECT_EQ("true", p.value(LocalLanAccess)); },
         "Unrecognized XML attribute received=\"Visible\""},
        {"<LocalLanAccess usercontrollable=\"false\">true</LocalLanAccess>",
         [](const Loaded& p) { EXPECT_TRUE(p.flag(LocalLanAccess, UserControllable)); },
         "Unrecognized XML attribute received=\"usercontrollable\""},
        {"<Nonsense UserControllable=\"true\">x</Nonsense>",
         [](const Loaded& p) { EXPECT_EQ("x", p.settings->getAttributeValue("Nonsense")); },
         "Invalid preference ID or not handling attributes for element Nonsense"},
        // A preference of other platforms is kept by name, not as a preference.
        {"<AlwaysOn UserControllable=\"true\">true</AlwaysOn>",
         [](const Loaded& p) {
             EXPECT_EQ("true", p.settings->getAttributeValue("AlwaysOn"));
             // The lookup finds no preference object, so value() would return "<missing>" and
             // flag() false for this one.
             EXPECT_EQ(nullptr, p.preference(AlwaysOn));
         },
         nullptr},
        {"<AutomaticVPNPolicy>true<TrustedNetworkPolicy>Pause</TrustedNetworkPolicy></AutomaticVPNPolicy>",
         [](const Loaded& p) {
             EXPECT_EQ("true", p.value(AutomaticVPNPolicy));
             EXPECT_EQ("Pause", p.value(TrustedNetworkPolicy));
             // Here the flag ends up off although closing an element normally sets it: without
             // valid rules the preference is hidden. A TrustedNetworkPolicy alone does not count
             // as a rule, and both values are still kept.
             EXPECT_FALSE(p.flag(AutomaticVPNPolicy, Available));
             EXPECT_FALSE(p.settings->isTNDRulesConfigured());
         },
         "Hiding AutomaticVpnPolicy Preference because no valid TND rules are configured."},
        // Values pass the preference's own check: a label or a stored value.
        {"<ProxySettings>Ignore Proxy</ProxySettings>",
         [](const Loaded& p) { EXPECT_EQ("IgnoreProxy", p.value(ProxySettings)); }, nullptr},
        {"<ProxySettings>Direct</ProxySettings>", [](const Loaded& p) { EXPECT_EQ("Native", p.value(ProxySettings)); },
         "Unable to set value \"Direct\" for preference \"ProxySettings\""},
        {"<LocalLanAccess>TRUE</LocalLanAccess>", [](const Loaded& p) { EXPECT_EQ("false", p.value(LocalLanAccess)); },
         "Unable to set value \"TRUE\" for preference \"LocalLanAccess\""},
    };
    for (const auto& c : cases) {
        auto p = read(c.body);
        // The checks carry no message of their own, so the trace names the body that failed.
        SCOPED_TRACE(c.body);
        // For values a preference judges itself, the result is the stored form or the earlier
        // value: the label "Ignore Proxy" becomes "IgnoreProxy", while the refused "Direct" and
        // "TRUE" leave "Native" and "false".
        c.check(*p);
        if (c.logged != nullptr) {
            EXPECT_TRUE(m_log.has(c.logged));
        }
    }
}

TEST_F(ClientInitialization, TrustedServerListAndItsRepeats)
{
    auto p = read("<AutomaticVPNPolicy>true<TrustedDNSDomains>corp.example.com</TrustedDNSDomains>"
                  "<TrustedHttpsServerList>"
                  "<TrustedHttpsServer PostAuthVerification=\"false\"><Address>server1</Address><Port>8443</Port>"
                  "<CertificateHash>AB</CertificateHash></TrustedHttpsServer>"
                  "<TrustedHttpsServer><Address>server2</Address></TrustedHttpsServer>"
                  "</TrustedHttpsServerList></AutomaticVPNPolicy>");
    // Every server is written as address, port and hash with "!" between them, and servers are
    // joined by commas. Missing parts stay as empty fields, so server2 keeps both marks.
    EXPECT_EQ("server1!8443!AB,server2!!", p->value(TrustedHttpsServerList));
    EXPECT_TRUE(p->settings->isEnabledSecureTND());
    // An attribute inside the list is not taken by the preference opened
    // before it.
    EXPECT_TRUE(p->flag(AutomaticVPNPolicy, PostAuthVerification));
    EXPECT_TRUE(m_log.has("Unrecognized XML attribute received=\"PostAuthVerification\""));

    p = read("<TrustedHttpsServerList><TrustedHttpsServer><Address>a</Address></TrustedHttpsServer>"
             "</TrustedHttpsServerList>"
             "<TrustedHttpsServerList><TrustedHttpsServer><Address>b</Address><Port>444</Port>"
             "</TrustedHttpsServer></TrustedHttpsServerList>");
    EXPECT_TRUE(m_log.has("TrustedHttpsServerList being defined a second time."));
    // The second list is added behind the first instead of replacing it, in spite of the message.
    // Server b has a port but no hash, hence the closing "!".
    EXPECT_EQ("a!!,b!444!", p->value(TrustedHttpsServerList));

    // An empty list still counts as secure detection being configured.
    p = read("<TrustedHttpsServerList/>");
    EXPECT_TRUE(p->settings->isEnabledSecureTND());
    EXPECT_EQ("", p->value(TrustedHttpsServerList));
    // With no list element at all the answer is false, so it is the presence of the element that
    // counts, not its content.
    EXPECT_FALSE(read("")->settings->isEnabledSecureTND());
}

TEST_F(ClientInitialization, OlderDeviceLockForm)
{
    // The older form carries its settings as attributes of an element without text, inside
    // MobilePolicy. A later element of the newer form contradicts it with "false" and 9, to show
    // which of the two wins.
    auto p = read("<MobilePolicy><DeviceLockRequired MaximumTimeoutMinutes=\"5\" MinimumPasswordLength=\"6\" "
                  "PasswordComplexity=\"alpha\" Other=\"x\"/></MobilePolicy>"
                  "<DeviceLockRequired MaximumTimeoutMinutes=\"9\">false</DeviceLockRequired>");
    // The device-lock preferences belong to other platforms: they are kept by
    // their own names, and the later element is ignored.
    EXPECT_EQ("true", p->settings->getAttributeValue("DeviceLockRequired"));
    // The attribute is stored under its name with "DeviceLock" in front. It stays 5, so the later
    // 9 was not taken.
    EXPECT_EQ("5", p->settings->getAttributeValue("DeviceLockMaximumTimeoutMinutes"));
    EXPECT_EQ("6", p->settings->getAttributeValue("DeviceLockMinimumPasswordLength"));
    EXPECT_EQ("alpha", p->settings->getAttributeValue("DeviceLockPasswordComplexity"));
    // An attribute the older form does not know is not stored under its own name.
    EXPECT_FALSE(p->settings->hasAttribute("Other"));
}

TEST_F(ClientInitialization, RepeatedCertificateMatchFlowsIntoTheFirst)
{
    auto p = read("<CertificateMatch><MatchKey>CRL_Sign</MatchKey></CertificateMatch>"
                  "<AutoReconnect>false</AutoReconnect>"
                  "<CertificateMatch><MatchKey>Key_Agreement</MatchKey></CertificateMatch>"
                  "<CertificateEnrollment><CAURL>http://one</CAURL></CertificateEnrollment>"
                  "<CertificateEnrollment><CAURL>http://two</CAURL></CertificateEnrollment>");
    // ASSERT stops the test here, because the next line dereferences the pointer.
    ASSERT_NE(nullptr, p->settings->getCertificateMatch());
    // CRL_Sign is 2 and Key_Agreement is 4. Both keys are in one object in document order, so the
    // second section added to the first and did not start a new one.
    EXPECT_EQ("2,4", p->settings->getCertificateMatch()->getFormattedMatchKey());
    EXPECT_TRUE(m_log.has("CertificateMatch being defined a second time."));
    // For enrollment the check covers the message alone, not which of the two addresses is kept.
    EXPECT_TRUE(m_log.has("CertificateEnrollment being defined a second time."));
    // The preference between the two sections is still read as usual, so a subsection ends
    // properly before the next element.
    EXPECT_EQ("false", p->value(AutoReconnect));
}

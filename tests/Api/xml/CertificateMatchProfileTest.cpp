// Certificate-match sections read from real profile files: the formatted
// criteria, the operator table, what is refused and logged, and the limits
// of the certificate layer's criteria fields.
#include <gtest/gtest.h>

#include "Api/Preferences/CertificateMatch.h"
#include "Api/xml/ProfileFiles.h"
#include "errors/GLOBALErrors.h"
#include "support/CapturedLog.h"
#include "support/TempDir.h"

using profiles::document;
using profiles::Loaded;
using testsupport::CapturedLog;

namespace {

// Checks how a CertificateMatch section becomes the criteria strings used to select certificates.
// Each test builds a body, some with rule(), passes it to read() and compares the formatted key
// usages, extended key usages and name rules, or the dump and the log. The single getters show
// what was read, while getFormattedCriteria() delivers the three strings together or fails with an
// error code. The fixture owns the latest profile, so a reference from read() ends at the next
// read(), which also empties the log.
class CertificateMatchProfile : public ::testing::Test {
protected:
    // Reads a profile whose CertificateMatch section holds `body`.
    const CertificateMatch& read(const std::string& body)
    {
        m_log.clear();
        m_profile = profiles::load(m_dir.write("p.xml", document("<CertificateMatch>" + body + "</CertificateMatch>")));
        EXPECT_EQ(0, m_profile->status);
        return *m_profile->settings->getCertificateMatch();
    }

    // Every call produces a complete DistinguishedName element, so joining two results gives two
    // such elements with one definition each. The arguments go into the XML unescaped and must not
    // contain markup characters.
    static std::string rule(const std::string& attributes, const std::string& name, const std::string& pattern)
    {
        return "<DistinguishedName><DistinguishedNameDefinition " + attributes + "><Name>" + name +
               "</Name><Pattern>" + pattern + "</Pattern></DistinguishedNameDefinition></DistinguishedName>";
    }

    CapturedLog m_log;
    TempDir m_dir;
    std::unique_ptr<Loaded> m_profile;
};

}  // namespace

TEST_F(CertificateMatchProfile, EmptySection)
{
    const CertificateMatch& m = read("");
    EXPECT_EQ("", m.getFormattedMatchKey());
    EXPECT_EQ("", m.getFormattedExtendedMatchKey());
    EXPECT_EQ("", m.getFormattedDistinguishedName());
    EXPECT_FALSE(m.isMatchOnlyCertsWithEKU());
    EXPECT_FALSE(m.isMatchOnlyCertsWithKU());
    // The headings are written even when nothing stands under them.
    EXPECT_EQ("\nMatch Key:\nExtended Match Key:\nCustom Match Key:\nDistinguished Name Matching:", m.dump());
    // Without a section the profile has no match object at all.
    m_profile = profiles::load(m_dir.write("q.xml", document("")));
    // `m` belonged to the profile just replaced and must not be used any more.
    EXPECT_EQ(nullptr, m_profile->settings->getCertificateMatch());
}

TEST_F(CertificateMatchProfile, OperatorTable)
{
    // The formatted rule is the name, the operator signs and the pattern. Equal gives "=", which a
    // wildcard replaces with "*"; not equal gives "!", to which a wildcard adds "*"; ignoring case
    // adds "^" last. An Operator other than "Equal" counts as not equal, and a MatchCase other
    // than "Enabled" ignores case, so NotEqual, Enabled and "no" give "CN!*^vpnuser".
    const struct {
        const char* attributes;
        const char* formatted;
    } cases[] = {
        {"", "CN=vpnuser"},
        {"Operator=\"Equal\" Wildcard=\"Disabled\" MatchCase=\"Enabled\"", "CN=vpnuser"},
        {"Wildcard=\"Enabled\"", "CN*vpnuser"},
        {"Operator=\"NotEqual\"", "CN!vpnuser"},
        {"Operator=\"anything\" Wildcard=\"Enabled\"", "CN!*vpnuser"},
        {"MatchCase=\"Disabled\"", "CN=^vpnuser"},
        {"Operator=\"NotEqual\" Wildcard=\"Enabled\" MatchCase=\"no\"", "CN!*^vpnuser"},
        // Values are compared exactly: "enabled" is not "Enabled".
        {"Wildcard=\"enabled\" MatchCase=\"enabled\"", "CN=^vpnuser"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.formatted, read(rule(c.attributes, "CN", "vpnuser")).getFormattedDistinguishedName())
            << c.attributes;
    }
}

TEST_F(CertificateMatchProfile, KeysAndSwitches)
{
    const CertificateMatch& m =
        read("<MatchKey>Digital_Signature</MatchKey><MatchKey>digital_signature</MatchKey>"
             "<MatchKey>Digital_Signature</MatchKey><MatchKey>Decipher_Only</MatchKey>"
             "<ExtendedMatchKey>clientauth</ExtendedMatchKey><ExtendedMatchKey>IKEIntermediate</ExtendedMatchKey>"
             "<ExtendedMatchKey>DVCS</ExtendedMatchKey>"
             "<MatchOnlyCertsWithKU>True</MatchOnlyCertsWithKU><MatchOnlyCertsWithEKU>true</MatchOnlyCertsWithEKU>");
    // Digital_Signature formats as 8 and Decipher_Only as 0. The repeated key appears twice, in
    // document order, and the lower-case spelling leaves no gap between the commas.
    EXPECT_EQ("8,8,0", m.getFormattedMatchKey());
    // The names are turned into object identifiers; the dropped "clientauth" leaves no empty place
    // at the front.
    EXPECT_EQ("1.3.6.1.5.5.8.2.2,1.3.6.1.5.5.7.3.10", m.getFormattedExtendedMatchKey());
    // The switch is not turned on by "True"; the exact text "true" on the next switch is.
    EXPECT_FALSE(m.isMatchOnlyCertsWithKU());
    EXPECT_TRUE(m.isMatchOnlyCertsWithEKU());
    EXPECT_TRUE(m_log.has("Unrecognized certificate match key <digital_signature> found.  Ignoring."));
    EXPECT_TRUE(m_log.has("Unrecognized certificate extended match key <clientauth> found.  Dropping."));

    EXPECT_TRUE(read("<MatchOnlyCertsWithKU>True</MatchOnlyCertsWithKU><MatchOnlyCertsWithKU>true</MatchOnlyCertsWithKU>")
                    .isMatchOnlyCertsWithKU());
    // The later element decides: a "false" after "true" turns the switch off again.
    EXPECT_FALSE(read("<MatchOnlyCertsWithKU>true</MatchOnlyCertsWithKU><MatchOnlyCertsWithKU>false"
                      "</MatchOnlyCertsWithKU>")
                     .isMatchOnlyCertsWithKU());

    // Custom identifiers alone: no leading comma; they are not checked.
    EXPECT_EQ("1.2.3.4,not-an-oid",
              read("<CustomExtendedMatchKey>1.2.3.4</CustomExtendedMatchKey>"
                   "<CustomExtendedMatchKey>not-an-oid</CustomExtendedMatchKey>")
                  .getFormattedExtendedMatchKey());
}

TEST_F(CertificateMatchProfile, DistinguishedNameRules)
{
    // A rule without a pattern is left out of the criteria but still opens
    // a line of the dump; an unknown name is used after a warning.
    const CertificateMatch& m =
        read("<DistinguishedName>"
             "<DistinguishedNameDefinition><Name>ISSUER-CN</Name></DistinguishedNameDefinition>"
             "<DistinguishedNameDefinition wildcard=\"Enabled\"><Name>UID</Name><Pattern>jdoe</Pattern>"
             "</DistinguishedNameDefinition>"
             "</DistinguishedName>");
    EXPECT_EQ("UID=jdoe", m.getFormattedDistinguishedName());
    EXPECT_TRUE(m_log.has("Unrecognized distinguished name <UID> found.  Using anyway."));
    // The attribute name is case-sensitive as well, so the rule stays without a wildcard and is
    // formatted with "=" above.
    EXPECT_TRUE(m_log.has("Unrecognized attribute name (wildcard)."));
    // The first definition, lacking a pattern, contributes just the bare "\n\t"; the second adds
    // its own line start and both lines of details. The dump also shows the defaults that apply
    // when no attribute is taken.
    EXPECT_EQ("\nMatch Key:\nExtended Match Key:\nCustom Match Key:\nDistinguished Name Matching:"
              "\n\t"
              "\n\tWildcard : Disabled\tOperator : Equal\tMatchCase : Enabled\n\tName : UID\tPattern : jdoe\n",
              m.dump());

    // Outside DistinguishedName a definition takes neither attributes nor
    // texts, and keys are not read inside a definition.
    const CertificateMatch& outside =
        read("<DistinguishedNameDefinition Operator=\"NotEqual\"><Name>CN</Name><Pattern>x</Pattern>"
             "</DistinguishedNameDefinition>"
             "<DistinguishedName><DistinguishedNameDefinition><Name>O</Name><MatchKey>CRL_Sign</MatchKey>"
             "<Pattern>Example</Pattern></DistinguishedNameDefinition></DistinguishedName>"
             "<MatchKey Weight=\"1\">Key_Cert_Sign</MatchKey>");
    // The stray definition for CN leaves no rule behind, and the MatchKey between Name and Pattern
    // does not disturb the rule for O.
    EXPECT_EQ("O=Example", outside.getFormattedDistinguishedName());
    // Key_Cert_Sign is 3 and is kept in spite of its unexpected attribute. Had the CRL_Sign inside
    // the definition been read, its 2 would appear here too.
    EXPECT_EQ("3", outside.getFormattedMatchKey());
    EXPECT_TRUE(m_log.has("Unexpected attribute (name: Operator) (value: NotEqual) received."));
    EXPECT_TRUE(m_log.has("Unexpected attribute (name: Weight) (value: 1) received."));
}

TEST_F(CertificateMatchProfile, CommaInARuleIsRefused)
{
    // The certificate layer splits the rules at commas and would read
    // "Example, Inc" as two looser values: the rule is refused, and the
    // criteria with it.
    for (const auto& r : {rule("", "O", "Example, Inc"), rule("", "O,CN", "Example")}) {
        // The comma is tried once in the pattern and once in the name. A valid key usage and a
        // valid CN rule surround the refused one, to show that they do not rescue the criteria.
        const CertificateMatch& m = read("<MatchKey>Digital_Signature</MatchKey>" + r + rule("", "CN", "jdoe"));
        EXPECT_TRUE(m_log.has("holds a comma. Refused; no certificate will match this profile."));
        EXPECT_TRUE(m.hasRefusedRule());
        // This getter still returns the remaining rule, which alone would be looser than the
        // profile asked for. Callers that select certificates need the result of
        // getFormattedCriteria(), which reports the refusal.
        EXPECT_EQ("CN=jdoe", m.getFormattedDistinguishedName());
        // The starting text proves that the outputs are emptied on failure and not merely left
        // alone.
        std::string ku = "stale", eku = "stale", dn = "stale";
        // Drops the messages from reading the profile, so that the check below sees what
        // getFormattedCriteria() itself logs.
        m_log.clear();
        EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, m.getFormattedCriteria(ku, eku, dn));
        EXPECT_EQ("", ku);
        EXPECT_EQ("", eku);
        EXPECT_EQ("", dn);
        EXPECT_TRUE(m_log.has("A distinguished name rule of the profile was refused; no certificate matches."));
    }
}

TEST_F(CertificateMatchProfile, CriteriaLongerThanTheirFieldAreRefusedNotCut)
{
    // "CN=" and the pattern: 511 characters fit, 512 do not.
    const std::string fits(508, 'a');
    std::string ku, eku, dn;
    EXPECT_EQ(0, read(rule("", "CN", fits)).getFormattedCriteria(ku, eku, dn));
    EXPECT_EQ(511u, dn.size());

    // One more character makes 3 + 509 = 512. The single getter on the next line still returns the
    // whole string; the limit is applied in getFormattedCriteria().
    const CertificateMatch& tooLong = read(rule("", "CN", fits + "b"));
    EXPECT_EQ(512u, tooLong.getFormattedDistinguishedName().size());
    EXPECT_EQ(GLOBAL_ERROR_INSUFFICIENT_BUFFER, tooLong.getFormattedCriteria(ku, eku, dn));
    // `dn` held the 511 characters of the successful call before, so an empty string shows that it
    // was cleared.
    EXPECT_EQ("", dn);
    EXPECT_TRUE(m_log.has("The distinguished name criteria are 512 characters long, more than 511"));

    // Many extended key usages overflow the same way.
    std::string body;
    // Each identifier has a 20-character stem and one or two digits: 10 * 21 + 20 * 22 = 650
    // characters, and 29 commas bring the list to 679, well past the limit.
    for (int i = 0; i < 30; ++i) {
        body += "<CustomExtendedMatchKey>1.3.6.1.4.1.32473.1." + std::to_string(i) + "</CustomExtendedMatchKey>";
    }
    const CertificateMatch& many = read(body + "<MatchKey>CRL_Sign</MatchKey>");
    EXPECT_GT(many.getFormattedExtendedMatchKey().size(), CertificateMatch::MaxCriteriaLength);
    EXPECT_EQ(GLOBAL_ERROR_INSUFFICIENT_BUFFER, many.getFormattedCriteria(ku, eku, dn));
    // The key usage would fit by itself, but one criterion that is too long empties the others as
    // well.
    EXPECT_EQ("", ku);
    EXPECT_TRUE(m_log.has("The extended key usage criteria are"));
}

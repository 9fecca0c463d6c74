// Certificate-enrollment sections read from real profile files: ranges and
// what keeps the earlier value, the key size, subject attributes in order,
// and elements in the wrong place.
#include <gtest/gtest.h>

#include "Api/Preferences/CertificateEnrollment.h"
#include "Api/xml/ProfileFiles.h"
#include "support/CapturedLog.h"
#include "support/TempDir.h"

using profiles::document;
using profiles::Loaded;
using Strings = std::list<std::string>;
using testsupport::CapturedLog;

namespace {

// Checks what the reader keeps from a CertificateEnrollment section. The fixture's read() wraps a
// body in that element, runs it through the real parser and hands back the resulting object, whose
// getters the tests compare, together with the captured log. The fixture owns the loaded profile,
// so the next read() destroys the object behind an earlier reference. The log is emptied at the
// same point, so a log check speaks about the latest read() and has to come before another one.
class EnrollmentProfile : public ::testing::Test {
protected:
    // The body has to be well-formed XML: load() hands over the settings only when the parse
    // status is 0, and the dereference at the end relies on them. The status uses EXPECT because
    // gtest's ASSERT macros need a function returning void.
    const CertificateEnrollment& read(const std::string& body)
    {
        m_log.clear();
        m_profile = profiles::load(
            m_dir.write("p.xml", document("<CertificateEnrollment>" + body + "</CertificateEnrollment>")));
        EXPECT_EQ(0, m_profile->status);
        return *m_profile->settings->getCertificateEnrollment();
    }

    CapturedLog m_log;
    TempDir m_dir;
    std::unique_ptr<Loaded> m_profile;
};

}  // namespace

TEST_F(EnrollmentProfile, EmptySections)
{
    const CertificateEnrollment& empty = read("");
    EXPECT_FALSE(empty.HasSCEPData());
    EXPECT_EQ(0, empty.GetExpirationThreshold());
    EXPECT_EQ(2048, empty.GetKeySize());
    EXPECT_EQ("All", empty.GetCertImportStore());
    EXPECT_FALSE(empty.GetDisplayGetCertButton());
    EXPECT_TRUE(empty.GetDNAttrList().empty());

    // An element without content is enough to set the flag. This read() replaces the profile, so
    // `empty` must not be used from here on.
    EXPECT_TRUE(read("<CertificateSCEP/>").HasSCEPData());
}

TEST_F(EnrollmentProfile, ExpirationThresholdRange)
{
    // Both ends of the range are accepted, and so are a leading blank and text after the digits:
    // "30 days" gives 30.
    const struct {
        const char* text;
        int expected;
        bool logged;
    } cases[] = {
        {"0", 0, false},   {"180", 180, false}, {"30 days", 30, false}, {" 45", 45, false},
        {"181", 7, true},  {"-1", 7, true},     {"abc", 7, true},       {"99999999999999999999", 7, true},
    };
    for (const auto& c : cases) {
        // The first element sets 7 and the second carries the value under test. Starting from 7
        // rather than the default 0 tells an accepted "0" from a refused value.
        const CertificateEnrollment& e =
            read(std::string("<CertificateExpirationThreshold>7</CertificateExpirationThreshold>"
                             "<CertificateExpirationThreshold>") +
                 c.text + "</CertificateExpirationThreshold>");
        EXPECT_EQ(c.expected, e.GetExpirationThreshold()) << c.text;
        EXPECT_EQ(c.logged, m_log.has(std::string("Invalid CertificateEnrollment CertificateExpirationThreshold=\"") +
                                      c.text + "\" specified in profile. Value from 0 to 180 expected."))
            << c.text;
    }
}

TEST_F(EnrollmentProfile, KeySizeIsAtLeast2048)
{
    const struct {
        const char* text;
        int expected;
    } cases[] = {
        {"4096", 4096}, {"4096bits", 4096}, {"+4096", 4096}, {"2048", 2048},
        // Refused keys keep the earlier size: 1024 is too small to request.
        {"1024", 2048}, {"512", 2048}, {"3072", 2048}, {"big", 2048}, {"-2048", 2048},
    };
    for (const auto& c : cases) {
        const CertificateEnrollment& e = read(std::string("<CertificateSCEP><KeySize>") + c.text + "</KeySize></CertificateSCEP>");
        EXPECT_EQ(c.expected, e.GetKeySize()) << c.text;
        // Whether a message is due is derived from the table: a result of 2048 from any other text
        // means a refusal. "1024" must be logged, while "2048" and "4096" must not.
        EXPECT_EQ(c.expected == 2048 && std::string(c.text) != "2048",
                  m_log.has(std::string("Invalid CertificateSCEP KeySize=\"") + c.text +
                            "\" specified in profile. Value 2048, 4096 expected."))
            << c.text;
    }
    // Starting at 4096 shows that a refusal leaves the last good size in place instead of going
    // back to the default 2048.
    EXPECT_EQ(4096, read("<CertificateSCEP><KeySize>4096</KeySize><KeySize>1024</KeySize></CertificateSCEP>")
                        .GetKeySize());
}

TEST_F(EnrollmentProfile, SubjectAttributesInProfileOrder)
{
    const CertificateEnrollment& e =
        read("<CertificateSCEP><Title_T>Engineer</Title_T><Name_CN>%USER%</Name_CN><name_cn>ignored</name_cn>"
             "<Department_OU>Lab</Department_OU><Qualifier_GEN>g</Qualifier_GEN><Name_CN>second</Name_CN>"
             "<CertificateAccessControl>true</CertificateAccessControl>"
             "<DisplayGetCertButton>True</DisplayGetCertButton></CertificateSCEP>");
    // A repeated Name_CN adds a second entry instead of replacing the first, while the lower-case
    // name_cn adds nothing.
    EXPECT_EQ((Strings{"T=Engineer", "CN=%USER%", "OU=Lab", "GENQ=g", "CN=second"}), e.GetDNAttrList());
    EXPECT_TRUE(e.GetCertAccessControl());
    // "True" with a capital does not switch the button on, although "true" switches on the access
    // control above.
    EXPECT_FALSE(e.GetDisplayGetCertButton());
}

TEST_F(EnrollmentProfile, ElementsAndAttributesOutOfPlaceAreIgnored)
{
    const CertificateEnrollment& e =
        read("<CADomain>outside.example.com</CADomain>"
             "<CertificateImportStore>Machine</CertificateImportStore>"
             "<Name_CN>outside</Name_CN>"
             "<CAURL PromptForChallengePW=\"True\" Thumbprint=\"AA:BB\" Colour=\"red\">http://ca.example.com</CAURL>"
             "<CertificateSCEP><CAURL>http://inside</CAURL><CADomain>inside.example.com</CADomain>"
             "<AutomaticSCEPHost>inside</AutomaticSCEPHost><Company_O Thumbprint=\"CC\">Corp</Company_O>"
             "</CertificateSCEP>"
             "<AutomaticSCEPHost>vpn.example.com/enroll</AutomaticSCEPHost>");
    // CADomain counts inside CertificateSCEP, whereas CAURL and AutomaticSCEPHost count directly
    // under CertificateEnrollment. Each is given in both places with different values, so the
    // result shows which one was taken.
    EXPECT_EQ("inside.example.com", e.GetCADomain());
    EXPECT_EQ("All", e.GetCertImportStore());
    EXPECT_EQ("http://ca.example.com", e.GetCAURL());
    EXPECT_FALSE(e.GetPromptForChallengePW());
    EXPECT_EQ("AA:BB", e.GetCAThumbprint());
    EXPECT_EQ("vpn.example.com/enroll", e.GetAutomaticSCEPHost());
    EXPECT_EQ((Strings{"O=Corp"}), e.GetDNAttrList());
    EXPECT_TRUE(m_log.has("Unrecognized attribute name (Colour)."));
    // The attribute is reported, yet the element's text still becomes O=Corp.
    EXPECT_TRUE(m_log.has("Unexpected attribute (name: Thumbprint) (value: CC) received."));

    EXPECT_EQ("UserPEMFile",
              read("<CertificateImportStoreLinux>UserPEMFile</CertificateImportStoreLinux>").GetCertImportStore());
}

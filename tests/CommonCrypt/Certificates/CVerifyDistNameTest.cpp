// Distinguished-name rules against a real certificate: how a filter parses
// (operator precedence, attribute case, blanks, values without a rule), what
// each operator means with two values of one attribute, issuer rules, and a
// filter far larger than any profile writes.
#include "CommonCrypt/Certificates/CVerifyDistName.h"

#include <gtest/gtest.h>
#include <string>

#include "CommonCrypt/Certificates/COpenSSLCertificate.h"
#include "support/TestPki.h"

namespace {

class VerifyDistName : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ca = new testpki::Identity(testpki::makeCa("Example Issuing CA", testpki::KeyKind::Ec));
        testpki::LeafOptions options;
        options.key = testpki::KeyKind::Ec;
        options.commonName = "ALPHA";
        options.extraSubject = {{"OU", "Sales"}, {"OU", "Support"}, {"C", "DE"}};
        leaf = new testpki::Identity(testpki::issue(*ca, options));
    }
    static void TearDownTestSuite()
    {
        delete leaf;
        delete ca;
    }
    static testpki::Identity* ca;
    static testpki::Identity* leaf;
};
testpki::Identity* VerifyDistName::ca = nullptr;
testpki::Identity* VerifyDistName::leaf = nullptr;

TEST_F(VerifyDistName, FiltersAgainstASubjectWithTwoUnits)
{
    // Subject: O=Quillon Test, CN=ALPHA, OU=Sales, OU=Support, C=DE;
    // issuer: O=Quillon Test, CN=Example Issuing CA.
    const long FAILED = CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED;
    const struct {
        const char* filter;
        long expected;
    } cases[] = {
        {"CN=ALPHA", 0},
        {"cn=ALPHA", 0},          // attribute names ignore case
        {"CN=Alpha", FAILED},     // values do not
        {"CN=^alpha", 0},         // unless "^" asks
        {"CN=beta,ALPHA", 0},     // one passing value passes the rule
        {"CN=beta,gamma", FAILED},
        {"CN*LPH", 0},            // contains
        {"CN=*LPH*", FAILED},     // "*" inside a value is a plain character
        {"CN!=x", 0},             // "!" before "=": not equal to "=x"
        {"CN!ALPHA", FAILED},
        {"CN!*LP", FAILED},
        {"CN!*test,LP", 0},       // one value not contained is enough
        {"OU=Support", 0},
        {"OU=Sales", 0},
        {"OU!Sales", FAILED},     // a negative rule fails on any matching unit
        {"OU!Marketing", 0},
        {"OU!*ale", FAILED},
        {"OU!Sales,Marketing", 0},
        {"OU=Support,CN=ALPHA", 0},
        {"OU=Support,CN=BETA", FAILED},
        {"L=Berlin", FAILED},     // an absent attribute fails positive rules
        {"L!Berlin", 0},          // and passes negative ones
        {"L!*Ber", 0},
        {"L*Ber", FAILED},
        {"SP!x", 0},
        {"ISSUER-CN=Example Issuing CA", 0},
        {"ISSUER-CN*Issuing", 0},
        {"ISSUER-OU=Sales", FAILED},
        {"C=DE", 0},
        {"O=A!B", FAILED},        // the name before "!" is "O=A"
        {"CN = ALPHA", FAILED},   // blanks are part of the name
        {"XX=1", FAILED},
        {"", FAILED},
        {"CN=ALPHA,", FAILED},
        {"CN=ALPHA,,OU=Sales", FAILED},
        {"CN=", CERTIFICATE_ERROR_BAD_PARAMETER},
        {"beta", CERTIFICATE_ERROR_NULL_POINTER},
        {"beta,gamma", CERTIFICATE_ERROR_NULL_POINTER},
        {"beta,CN=ALPHA", 0},  // a value before any rule is dropped: the rule after it decides
        {"beta,CN=BETA", FAILED},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, CVerifyDistName::Verify(c.filter, leaf->cert.get())) << "'" << c.filter << "'";
    }
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, CVerifyDistName::Verify(nullptr, leaf->cert.get()));
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, CVerifyDistName::Verify("CN=ALPHA", nullptr));
}

// A value with a NUL inside is unreadable: it fails positive and negative
// rules alike, so no cut reading can make it pass one.
TEST_F(VerifyDistName, AValueWithANulInsideFailsEveryRule)
{
    testpki::LeafOptions options;
    options.key = testpki::KeyKind::Ec;
    options.commonName = std::string("ALPHA\0.evil", 11);
    const testpki::Identity nul = testpki::issue(*ca, options);
    for (const char* filter : {"CN=ALPHA", "CN!=other", "CN!*evil", "CN!BETA", "CN*LPH"}) {
        EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED, CVerifyDistName::Verify(filter, nul.cert.get())) << filter;
    }
    // Other attributes of the same certificate still read.
    EXPECT_EQ(0, CVerifyDistName::Verify("O=Quillon Test", nul.cert.get()));
}

TEST_F(VerifyDistName, CertificateForwardsTheVerdict)
{
    long rc = -1;
    COpenSSLCertificate cert(leaf->cert.get(), rc);
    ASSERT_EQ(0, rc);
    EXPECT_EQ(0, cert.VerifyDistName("OU=Support"));
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED, cert.VerifyDistName("OU=Legal"));
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, cert.VerifyDistName(nullptr));
}

TEST_F(VerifyDistName, HugeFiltersEndWithAStatus)
{
    std::string passing;
    std::string failing;
    for (int i = 0; i < 10000; ++i) {
        passing += (i == 0 ? "" : ",") + std::string("CN!x") + std::to_string(i);
        failing += (i == 0 ? "" : ",") + std::string("CN=x") + std::to_string(i);
    }
    EXPECT_EQ(0, CVerifyDistName::Verify(passing.c_str(), leaf->cert.get()));
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED, CVerifyDistName::Verify(failing.c_str(), leaf->cert.get()));
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED,
              CVerifyDistName::Verify((passing + ",").c_str(), leaf->cert.get()));
}

}  // namespace

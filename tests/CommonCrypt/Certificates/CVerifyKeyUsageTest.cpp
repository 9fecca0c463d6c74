// Key-usage and extended-key-usage requirements against a certificate's
// values: the digit list of key usages (0 is decipherOnly), the all-of and
// any-of checks of extended key usages with names, OIDs and unknown entries,
// and both on real certificates.
#include "CommonCrypt/Certificates/CVerifyKeyUsage.h"

#include <gtest/gtest.h>
#include <list>
#include <string>
#include <vector>

#include "CommonCrypt/Certificates/COpenSSLCertUtils.h"
#include "CommonCrypt/Certificates/CVerifyExtKeyUsage.h"
#include "support/TestPki.h"

namespace {

// Every listed digit must be set in the certificate's bits. Digits 1 to 8 stand for the bit 1 <<
// (digit - 1), so "8,6" needs 0x80 | 0x20 = 0xA0 and fails on 0x80 alone, while "4,3" needs 0x08 |
// 0x04 = 0x0C. Digit 0 breaks the pattern and stands for 0x8000.
TEST(VerifyKeyUsage, RequirementTextAgainstBits)
{
    const long FAILED = CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED;
    const struct {
        const char* requirement;
        // The first byte of the key usage bit string is the low byte here and the second byte sits
        // above it, which is why decipherOnly needs a value wider than 0xFF.
        unsigned long certBits;
        long expected;
    } cases[] = {
        {"8,6", 0xA0, 0},
        {"8,6", 0x80, FAILED},
        {"8", 0x80, 0},
        {"0", 0x8000, 0},  // decipherOnly, the second byte
        {"0", 0x80, FAILED},
        {"1", 0x01, 0},
        {"4,3", 0x0C, 0},
        {"8,", 0xFF, FAILED},   // a trailing comma leaves an empty piece
        {" 8", 0xFF, FAILED},   // no blank is trimmed
        {"8 ", 0xFF, FAILED},
        {"8,,6", 0xFF, FAILED},
        {"9", 0xFFFF, FAILED},
        {"10", 0xFFFF, FAILED},
        {"x", 0xFFFF, FAILED},
        {"8", 0, CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND},
        {"9", 0, CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND},  // no bits is answered first
        {"", 0xFF, CERTIFICATE_ERROR_BAD_PARAMETER},
    };
    for (const auto& c : cases) {
        // The requirement is streamed in quotes so that a failing row with a blank or an empty
        // text stays readable.
        EXPECT_EQ(c.expected, CVerifyKeyUsage::Verify(c.requirement, c.certBits)) << "'" << c.requirement << "'";
    }
}

// Each requirement runs through both checks against the same list, so a row shows where they part.
// Empty pieces are skipped by both: "," asks for nothing, which satisfies all-of but gives any-of
// nothing to match. An OID is compared whole, so a longer one that starts with the serverAuth OID
// does not match, and a blank before an OID makes it a different, unmet entry.
TEST(VerifyExtKeyUsage, AllOfAndAnyOf)
{
    const std::list<std::string> serverAndClient = {"1.3.6.1.5.5.7.3.1", "1.3.6.1.5.5.7.3.2"};
    // The OID that the name ikeIntermediate resolves to; with serverAuth absent, that row passes
    // any-of through this entry alone.
    const std::list<std::string> ikeOnly = {"1.3.6.1.5.5.8.2.2"};
    const long FAILED = CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED;
    const struct {
        const char* requirement;
        // Points at one of the lists above, which must outlive the table.
        const std::list<std::string>* cert;
        long allOf;
        long anyOf;
    } cases[] = {
        {"serverAuth", &serverAndClient, 0, 0},
        {"1.3.6.1.5.5.7.3.1", &serverAndClient, 0, 0},
        {"serverAuth,clientAuth", &serverAndClient, 0, 0},
        {"serverAuth,codeSign", &serverAndClient, FAILED, 0},
        {"codeSign", &serverAndClient, FAILED, FAILED},
        {"ServerAuth", &serverAndClient, 0, FAILED},  // unknown: required by nobody, matched by nothing
        {"serverAuth,,clientAuth", &serverAndClient, 0, 0},
        {"1.3.6.1.5.5.7.3.1, 1.3.6.1.5.5.7.3.2", &serverAndClient, FAILED, 0},
        {",", &serverAndClient, 0, FAILED},
        {"serverAuth,ikeIntermediate", &ikeOnly, FAILED, 0},
        {"1.3.6.1.5.5.7.3.1.5", &serverAndClient, FAILED, FAILED},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.allOf, CVerifyExtKeyUsage::Verify(c.requirement, *c.cert)) << c.requirement;
        EXPECT_EQ(c.anyOf, CVerifyExtKeyUsage::VerifyMatchOne(c.requirement, *c.cert)) << c.requirement;
    }
    const std::list<std::string> none;
    // An empty certificate list is answered before the pieces are weighed: unknown and empty
    // pieces alone would otherwise pass all-of, as "ServerAuth" and "," do above.
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND, CVerifyExtKeyUsage::Verify("bogus,,", none));
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND, CVerifyExtKeyUsage::VerifyMatchOne("serverAuth", none));
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, CVerifyExtKeyUsage::Verify("", serverAndClient));
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, CVerifyExtKeyUsage::VerifyMatchOne("", serverAndClient));
}

// One options object is changed between the issues, so each certificate inherits whatever was not
// reset: the second still carries the extended usages of the first.
TEST(VerifyKeyUsage, OnCertificates)
{
    const testpki::Identity ca = testpki::makeCa("Usage CA", testpki::KeyKind::Ec);
    testpki::LeafOptions options;
    options.key = testpki::KeyKind::Ec;
    options.keyUsage = "critical,digitalSignature,keyEncipherment";
    options.extKeyUsage = "serverAuth,1.3.6.1.5.5.8.2.2";
    const testpki::Identity withUsages = testpki::issue(ca, options);
    options.keyUsage = "critical,digitalSignature,keyEncipherment,decipherOnly";
    const testpki::Identity withDecipher = testpki::issue(ca, options);
    options.keyUsage.clear();
    // Clearing the key usage text drops that extension, but extKeyUsage still holds its earlier
    // value, so this flag is what leaves the extended usages out.
    options.noExtKeyUsage = true;
    const testpki::Identity without = testpki::issue(ca, options);

    unsigned long bits = 0;
    // digitalSignature is 0x80 and keyEncipherment 0x20, together the 0xA0 that "8,6" asks for.
    ASSERT_EQ(0, COpenSSLCertUtils::GetKUFromCert(withUsages.cert.get(), bits));
    EXPECT_EQ(0xA0u, bits);
    ASSERT_EQ(0, COpenSSLCertUtils::GetKUFromCert(withDecipher.cert.get(), bits));
    // decipherOnly adds 0x8000 to the same 0xA0.
    EXPECT_EQ(0x80A0u, bits);
    EXPECT_EQ(CERTIFICATE_ERROR_NO_SUCH_ENTRY, COpenSSLCertUtils::GetKUFromCert(without.cert.get(), bits));

    std::list<std::string> ekus;
    ASSERT_EQ(0, COpenSSLCertUtils::GetEKUFromCert(withUsages.cert.get(), ekus));
    // The values come back as dotted OIDs in certificate order, even for serverAuth, which was
    // given by name.
    EXPECT_EQ((std::list<std::string>{"1.3.6.1.5.5.7.3.1", "1.3.6.1.5.5.8.2.2"}), ekus);

    EXPECT_EQ(0, COpenSSLCertUtils::VerifyKeyUsage(withUsages.cert.get(), "8,6"));
    EXPECT_EQ(0, COpenSSLCertUtils::VerifyKeyUsage(withDecipher.cert.get(), "0"));
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED, COpenSSLCertUtils::VerifyKeyUsage(withUsages.cert.get(), "0"));
    // The reader's "no such entry" for this certificate becomes the key usage "not found" status
    // here.
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND, COpenSSLCertUtils::VerifyKeyUsage(without.cert.get(), "8"));
    // ikeIntermediate is met by the entry that was issued as a plain OID.
    EXPECT_EQ(0, COpenSSLCertUtils::VerifyExtKeyUsage(withUsages.cert.get(), "serverAuth,ikeIntermediate", true));
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED,
              COpenSSLCertUtils::VerifyExtKeyUsage(withUsages.cert.get(), "clientAuth", true));
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND,
              COpenSSLCertUtils::VerifyExtKeyUsage(without.cert.get(), "serverAuth", false));
}

}  // namespace

// Whether a server certificate names the host: exact names before
// wildcards, one trailing dot and letter case ignored, a wildcard only as a
// whole left-most label over one non-empty label, addresses only against
// address entries compared as bytes, the common name only without an
// alternative name (the utility's check: a DNS or an address entry retires
// it) or without a DNS one (the matcher the file store's own check uses).
// The alternative names are read from real certificates.
#include "CommonCrypt/Certificates/CVerifyServerName.h"

#include <gtest/gtest.h>
#include <memory>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <string>
#include <vector>

#include "Common/Logging/CAppLog.h"
#include "CommonCrypt/Certificates/COpenSSLCertUtils.h"
#include "CommonCrypt/Certificates/CSubjectAltNameParser.h"
#include "support/CaptureLogger.h"
#include "support/TestPki.h"

namespace {

CSubjectAltName sanOf(const std::vector<std::string>& dns, const std::vector<std::string>& ips)
{
    CSubjectAltName san;
    for (const std::string& name : dns) {
        san.AddDnsName(name);
    }
    for (const std::string& ip : ips) {
        san.AddIpAddress(ip);
    }
    return san;
}

struct NameCase {
    const char* identity;
    std::vector<std::string> dns;
    std::vector<std::string> ips;
    std::list<std::string> commonNames;
    long expected;
};

TEST(VerifyServerName, IdentityAgainstNames)
{
    const long FAIL = CERTIFICATE_ERROR_VERIFY_NAME_FAILED;
    const std::vector<NameCase> cases = {
        // case folding and one trailing dot on either side
        {"vpn.example.com", {"VPN.Example.COM"}, {}, {}, 0},
        {"vpn.example.com.", {"vpn.example.com"}, {}, {}, 0},
        {"vpn.example.com", {"vpn.example.com."}, {}, {}, 0},
        {"vpn.example.com..", {"vpn.example.com"}, {}, {}, FAIL},
        {"vpn.example.co", {"vpn.example.com"}, {}, {}, FAIL},
        // a wildcard is the whole left-most label and stands for one label
        {"a.example.com", {"*.example.com"}, {}, {}, 0},
        {"A.Example.Com.", {"*.EXAMPLE.com"}, {}, {}, 0},
        {"example.com", {"*.example.com"}, {}, {}, FAIL},
        {"a.b.example.com", {"*.example.com"}, {}, {}, FAIL},
        {".example.com", {"*.example.com"}, {}, {}, FAIL},
        {"vpn.example.com", {"vpn*.example.com"}, {}, {}, FAIL},
        {"vpn2.example.com", {"vpn*.example.com"}, {}, {}, FAIL},
        {"xvpn.example.com", {"*vpn.example.com"}, {}, {}, FAIL},
        {"a.b.example.com", {"a.*.example.com"}, {}, {}, FAIL},
        {"a.b.example.com", {"*.*.example.com"}, {}, {}, FAIL},
        {"example.com", {"*.com"}, {}, {}, FAIL},
        {"a.com", {"*.com"}, {}, {}, FAIL},
        {"a.example..com", {"*.example..com"}, {}, {}, FAIL},
        // exact names are tried before any wildcard, whatever their order
        {"host.example.com", {"*.example.com", "host.example.com"}, {}, {}, 0},
        {"other.test", {"*.example.com", "other.test"}, {}, {}, 0},
        // a DNS alternative name retires the common name; address entries
        // alone leave a host name to the common names
        {"cn.example.com", {"san.example.com"}, {}, {"cn.example.com"}, FAIL},
        {"cn.example.com", {"san.example.com"}, {"10.0.0.1"}, {"cn.example.com"}, FAIL},
        {"cn.example.com", {}, {"10.0.0.1"}, {"cn.example.com"}, 0},
        {"a.example.com", {}, {"10.0.0.1"}, {"*.example.com"}, 0},
        {"cn.example.com", {}, {"10.0.0.1"}, {"other.example.com"}, FAIL},
        {"cn.example.com", {}, {"10.0.0.1"}, {}, FAIL},
        {"10.0.0.1", {}, {"10.0.0.2"}, {"10.0.0.1"}, FAIL},
        {"cn.example.com", {}, {}, {"CN.example.com"}, 0},
        {"a.example.com", {}, {}, {"*.example.com"}, 0},
        // an address matches only address entries, as bytes of its family
        {"10.1.1.1", {}, {"10.1.1.1"}, {}, 0},
        {"10.1.1.1", {"10.1.1.1"}, {}, {}, FAIL},
        {"10.1.1.1", {}, {}, {"10.1.1.1"}, FAIL},
        {"2001:db8::1", {}, {"2001:DB8:0:0:0:0:0:1"}, {}, 0},
        {"2001:DB8:0:0:0:0:0:1", {}, {"2001:DB8:0:0:0:0:0:1"}, {}, 0},
        {"2001:db8::2", {}, {"2001:DB8:0:0:0:0:0:1"}, {}, FAIL},
        {"10.1.2.3", {}, {"A01:203:0:0:0:0:0:0"}, {}, FAIL},
        {"::ffff:10.1.2.3", {}, {"10.1.2.3"}, {}, FAIL},
        {"010.1.1.1", {}, {"10.1.1.1"}, {}, 0},  // the client's decimal reading
        {"10.1.1.1.", {}, {"10.1.1.1"}, {}, FAIL},
        // a name with a NUL inside is refused whole, never read up to the NUL
        {"gateway.test", {}, {}, {std::string("gateway.test\0.evil", 18)}, FAIL},
        {"gateway.test", {}, {}, {std::string("GATEWAY.test\0.evil", 18)}, FAIL},
        {"gateway.test", {}, {}, {std::string("gateway.test\0", 13)}, FAIL},
        {"gateway.test", {std::string("gateway.test\0.evil", 18)}, {}, {}, FAIL},
        {"a.example.com", {std::string("*.example.com\0.evil", 20)}, {}, {}, FAIL},
        {"a.example.com", {}, {}, {std::string("*.example.com\0", 14)}, FAIL},
        {"gateway.test", {}, {}, {std::string("gateway.test\0.evil", 18), "gateway.test"}, 0},
        // bad input
        {"", {"a.example.com"}, {}, {}, CERTIFICATE_ERROR_BAD_PARAMETER},
        {"a.example.com", {}, {}, {}, CERTIFICATE_ERROR_BAD_PARAMETER},
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(c.expected, CVerifyServerName::VerifyCertName(c.identity, sanOf(c.dns, c.ips), c.commonNames))
            << c.identity << " against " << (c.dns.empty() ? "" : c.dns.front());
    }
}

TEST(VerifyServerName, WildcardPatternWithoutStarIsABadParameter)
{
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, CVerifyServerName::compareWildcardCertName("a.b.c", "a.b.c"));
    EXPECT_EQ(0, CVerifyServerName::compareWildcardCertName("A.B.c", "*.b.C"));
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_NAME_FAILED,
              CVerifyServerName::compareWildcardCertName("a.b.c", std::string("*.b.c\0.evil", 11)));
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_NAME_FAILED,
              CVerifyServerName::compareWildcardCertName(std::string("a.b.c\0", 6), "*.b.c"));
}

TEST(VerifyServerName, MismatchIsLoggedWithTheNamesCompared)
{
    auto store = std::make_shared<testsupport::CaptureStore>();
    long logStatus = -1;
    CAppLog log(logStatus, "wrb_vpnapi", new testsupport::CaptureLogger(store));
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_NAME_FAILED,
              CVerifyServerName::VerifyCertName("vpn.test", sanOf({"other.test", "*.else.test"}, {}), {}));
    EXPECT_TRUE(store->has("Server Name:\nvpn.test\nSubject Alternate Name(s):\nother.test, *.else.test"));
}

// The reader of the extension, on certificates made for the purpose.
class SubjectAltNameParser : public ::testing::Test {
protected:
    void SetUp() override { ca = testpki::makeCa("SAN CA", testpki::KeyKind::Ec); }

    testpki::Identity leaf(testpki::LeafOptions options)
    {
        options.key = testpki::KeyKind::Ec;
        return testpki::issue(ca, options);
    }

    testpki::Identity ca;
};

TEST_F(SubjectAltNameParser, ReadsNamesAddressesAndMailInCertificateOrder)
{
    testpki::LeafOptions options;
    options.dnsNames = {"vpn.example.com", "*.example.org"};
    options.ipAddresses = {"192.0.2.7", "2001:db8::1"};
    options.emailNames = {"ops@example.com"};
    const testpki::Identity id = leaf(options);

    CSubjectAltName san;
    san.AddUrl("left over");
    ASSERT_EQ(0, CSubjectAltNameParser<x509_st>::ParseContext(san, id.cert.get()));
    EXPECT_EQ((std::list<std::string>{"vpn.example.com", "*.example.org"}), san.GetDnsName());
    EXPECT_EQ((std::list<std::string>{"192.0.2.7", "2001:DB8:0:0:0:0:0:1"}), san.GetIpAddress());
    EXPECT_EQ((std::list<std::string>{"ops@example.com"}), san.GetEmail());
    EXPECT_TRUE(san.GetUrl().empty());

    EXPECT_EQ(0, COpenSSLCertUtils::VerifyCertName(id.cert.get(), "2001:db8::1"));
    EXPECT_EQ(0, COpenSSLCertUtils::VerifyCertName(id.cert.get(), "x.example.org"));
    // 10.1.2.3 is not the IPv6 entry's first four bytes read as IPv4.
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_NAME_FAILED, COpenSSLCertUtils::VerifyCertName(id.cert.get(), "32.1.13.184"));
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_NAME_FAILED, COpenSSLCertUtils::VerifyCertName(id.cert.get(), "gateway.test"));
}

TEST_F(SubjectAltNameParser, NameWithANulInsideIsSkippedNeverCut)
{
    auto store = std::make_shared<testsupport::CaptureStore>();
    long logStatus = -1;
    CAppLog log(logStatus, "wrb_vpnapi", new testsupport::CaptureLogger(store));
    testpki::LeafOptions options;
    options.rawDnsNames = {std::string("vpn.example.com\0.evil.test", 26), "good.example.com",
                           std::string("trailing.example.com\0", 21)};
    const testpki::Identity id = leaf(options);

    CSubjectAltName san;
    ASSERT_EQ(0, CSubjectAltNameParser<x509_st>::ParseContext(san, id.cert.get()));
    EXPECT_EQ((std::list<std::string>{"good.example.com"}), san.GetDnsName());
    EXPECT_TRUE(store->has("embedded NUL"));
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_NAME_FAILED, COpenSSLCertUtils::VerifyCertName(id.cert.get(), "vpn.example.com"));
}

// The common name as the certificate writes it, through the one reader
// every store uses: a NUL inside refuses the name, it is never cut.
TEST_F(SubjectAltNameParser, CommonNameWithANulInsideNamesNoHost)
{
    auto store = std::make_shared<testsupport::CaptureStore>();
    long logStatus = -1;
    CAppLog log(logStatus, "wrb_vpnapi", new testsupport::CaptureLogger(store));
    testpki::LeafOptions options;
    options.dnsNames.clear();
    options.ipAddresses.clear();
    for (const std::string& cn : {std::string("gateway.test\0.evil", 18), std::string("gateway.test\0", 13)}) {
        options.commonName = cn;
        const testpki::Identity id = leaf(options);
        std::list<std::string> names;
        EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_INVALID_NAME, COpenSSLCertUtils::GetCNList(id.cert.get(), names));
        EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_NAME_FAILED,
                  COpenSSLCertUtils::VerifyCertName(id.cert.get(), "gateway.test"));
    }
    EXPECT_TRUE(store->has("embedded NUL"));
}

TEST_F(SubjectAltNameParser, CertificateWithoutTheExtension)
{
    testpki::LeafOptions options;
    options.commonName = "only.cn.test";
    options.dnsNames.clear();
    options.ipAddresses.clear();
    const testpki::Identity id = leaf(options);
    CSubjectAltName san;
    EXPECT_EQ(0, CSubjectAltNameParser<x509_st>::ParseContext(san, id.cert.get()));
    EXPECT_TRUE(san.GetDnsName().empty() && san.GetIpAddress().empty() && san.GetEmail().empty());
    EXPECT_EQ(0, COpenSSLCertUtils::VerifyCertName(id.cert.get(), "ONLY.cn.test"));
    EXPECT_EQ(SUBJECTALTNAME_ERROR_BAD_PARAMETER, CSubjectAltNameParser<x509_st>::ParseContext(san, nullptr));

    // Neither alternative names nor a common name: the certificate check
    // finds a mismatch (with its warning), the matcher itself has nothing
    // to compare.
    X509* pBare = X509_dup(id.cert.get());
    X509_NAME* pEmpty = X509_NAME_new();
    X509_set_subject_name(pBare, pEmpty);
    X509_NAME_free(pEmpty);
    auto store = std::make_shared<testsupport::CaptureStore>();
    long logStatus = 0;
    CAppLog log(logStatus, "wrb_vpnapi", new testsupport::CaptureLogger(store));
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_NAME_FAILED, COpenSSLCertUtils::VerifyCertName(pBare, "only.cn.test"));
    EXPECT_TRUE(store->has("Common name is not present."));
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, CVerifyServerName::VerifyCertName("only.cn.test", CSubjectAltName(), {}));
    X509_free(pBare);
}

// Two rules for a certificate whose alternative names are addresses only,
// one per layer. The utility's server-name check (COpenSSLCertUtils) hands
// the matcher the common names only when the certificate has neither a DNS
// nor an address entry, so there a host name finds no candidate. The
// matcher itself (CVerifyServerName), which the file store's own check hands
// every common name, lets only a DNS entry retire them, as OpenSSL's host
// check does: for the file store the common name still names the host.
// Address entries vouch for an address identity at both layers.
TEST_F(SubjectAltNameParser, AddressEntriesRetireTheCommonNameInTheUtilityCheckButNotInTheFileStoresMatcher)
{
    testpki::LeafOptions options;
    options.commonName = "cn.gateway.test";
    options.dnsNames.clear();
    options.ipAddresses = {"127.0.0.1"};
    const testpki::Identity id = leaf(options);
    CSubjectAltName san;
    ASSERT_EQ(0, CSubjectAltNameParser<x509_st>::ParseContext(san, id.cert.get()));
    EXPECT_EQ(0, CVerifyServerName::VerifyCertName("cn.gateway.test", san, {"cn.gateway.test"}));
    EXPECT_EQ(0, CVerifyServerName::VerifyCertName("127.0.0.1", san, {"cn.gateway.test"}));
    EXPECT_EQ(1, X509_check_host(id.cert.get(), "cn.gateway.test", 0, 0, nullptr));
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_NAME_FAILED, COpenSSLCertUtils::VerifyCertName(id.cert.get(), "cn.gateway.test"));
    EXPECT_EQ(0, COpenSSLCertUtils::VerifyCertName(id.cert.get(), "127.0.0.1"));
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_NAME_FAILED, COpenSSLCertUtils::VerifyCertName(id.cert.get(), "other.test"));
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_NAME_FAILED, COpenSSLCertUtils::VerifyCertName(id.cert.get(), "127.0.0.2"));

    // Without a common name the host name has no candidate at all.
    options.commonName.clear();
    const testpki::Identity bare = leaf(options);
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_NAME_FAILED, COpenSSLCertUtils::VerifyCertName(bare.cert.get(), "cn.gateway.test"));
    EXPECT_EQ(0, COpenSSLCertUtils::VerifyCertName(bare.cert.get(), "127.0.0.1"));

    // A DNS entry beside the address still retires the common name.
    options.commonName = "cn.gateway.test";
    options.dnsNames = {"san.gateway.test"};
    const testpki::Identity both = leaf(options);
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_NAME_FAILED, COpenSSLCertUtils::VerifyCertName(both.cert.get(), "cn.gateway.test"));
    EXPECT_EQ(0, COpenSSLCertUtils::VerifyCertName(both.cert.get(), "san.gateway.test"));
}

}  // namespace
